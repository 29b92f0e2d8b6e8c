// Opening a driver and building its buffers: the host's part that runs with
// the driver stopped, under the host's lock.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "capture_asio/asiohost.h"

namespace kord {

// The name is turned into a list index and handed to SetDriverIndex, which takes lock_ again on
// the same thread; the methods here relock like this throughout, so lock_ must allow nested
// locking by one thread.
void TCustomAsioHostBasic::SetDriverName(const std::string& name) {
    std::lock_guard g(lock_);
    SetDriverIndex(FAsioDriverList.DriverNumberByName(name));
}

// Switches drivers with the host stopped and restarts it afterwards only if it was running. Asking
// for the current index does nothing. Any index outside -1..Count()-1 is treated as -1, so with
// three drivers an index of 5 closes the driver and clears the values.
void TCustomAsioHostBasic::SetDriverIndex(int value) {
    std::lock_guard g(lock_);
    if (value == FDriverIndex) return;
    bool wasActive = FActive;
    SetActive(false);
    if (value < -1 || value >= FAsioDriverList.Count()) value = -1;
    FDriverIndex = value;
    auto clearValues = [this] {
        FDriverName.clear();
        FInputLatency = FOutputLatency = 0;
        FInputChannelCount = FOutputChannelCount = 0;
        FBufferSize = 0;
    };
    if (value == -1) {
        clearValues();
        CloseDriver();
    } else {
        // Drops the old driver and its buffers before the new name is set, so OpenDriver starts
        // from no driver.
        CloseDriver();
        FDriverName = FAsioDriverList.GetItem(value).Name();
        try {
            OpenDriver();
        } catch (...) {
            // Index -1, the values cleared, the error passed on; the half-opened
            // driver is closed too, so index -1 always means no driver.
            FDriverIndex = -1;
            // An error while closing is dropped so that the rethrow below passes on the error from
            // OpenDriver.
            try {
                CloseDriver();
            } catch (...) {
            }
            clearValues();
            throw;
        }
        // The array has one spare zeroed byte, and the terminator is forced at the last position
        // of the driver's field, so the copied name stays bounded even when the driver fills the
        // whole field without one.
        char name[kAsioDriverNameSize + 1] = {};
        FDriver->GetDriverName(name);
        name[kAsioDriverNameSize - 1] = 0;
        // An empty name from the driver keeps the name taken from the driver list.
        if (name[0]) FDriverName = name;
        FDriverVersion = FDriver->GetDriverVersion();
        FAsioCanDos = 0;
        // The flags sit in the same order as the selectors from kAsioCanTimeInfo to
        // kAsioCanOutputMeter, and sel - kAsioCanTimeInfo indexes them. A selector added to that
        // range needs its flag here at the matching place.
        static const uint32_t flags[] = {acdTimeInfo,   acdTimeCode,   acdTransport,  acdInputGain,
                                         acdInputMeter, acdOutputGain, acdOutputMeter};
        for (int32_t sel = kAsioCanTimeInfo; sel <= kAsioCanOutputMeter; ++sel)
            if (FDriver->Future(sel, nullptr) == ASE_SUCCESS) FAsioCanDos |= flags[sel - kAsioCanTimeInfo];
        // numClocks goes in as the room in the array (4), and the driver may lower it to the count
        // it filled.
        TAsioClockSource clocks[4] = {};
        int32_t numClocks = 4;
        FDriver->GetClockSources(clocks, &numClocks);  // read, not kept
    }
    // Reached after a successful switch and after index -1, but not when opening threw.
    if (OnDriverChanged) OnDriverChanged(*this);
    SetActive(wasActive);
}

// Any open driver is stopped and closed first, and errors from closing are dropped. Every failure
// below leaves FDriver empty and, where a text is known, stores it in lastDriverError_; the throws
// at the end then turn that state into EAsioError.
void TCustomAsioHostBasic::OpenDriver() {
    std::lock_guard g(lock_);
    bool wasActive = FActive;
    if (FDriver) {
        try {
            SetActive(false);
            CloseDriver();
        } catch (...) {
        }
    }
    lastDriverError_.clear();
    if (FDriverIndex >= 0) {
        try {
            std::string err;
            if (!CreateAsioDriver(FAsioDriverList.GetItem(FDriverIndex), FDriver, &err)) {
                FDriver.reset();
                lastDriverError_ = err;
            } else {
                AsioBool r = FDriver->Init(this);
                // Init counts as failed in two cases. An answer of 0 makes the driver's own
                // message be read. An answer in the ASE_NotPresent..ASE_NoMemory range is reported
                // by its number.
                if (r == 0 || (r >= ASE_NotPresent && r <= ASE_NoMemory)) {
                    if (r == 0) {
                        char msg[kAsioErrorMessageSize + 1] = {};
                        FDriver->GetErrorMessage(msg);
                        msg[kAsioErrorMessageSize - 1] = 0;
                        lastDriverError_ = msg;
                    } else {
                        lastDriverError_ = "Init answered " + std::to_string(r);
                    }
                    FDriver.reset();
                }
            }
        } catch (const std::exception& e) {
            lastDriverError_ = e.what();
            FDriver.reset();
        } catch (...) {
            // An exception of unknown type leaves lastDriverError_ empty.
            FDriver.reset();
        }
    }
    // Index -1 also ends here, since no driver was created.
    if (!FDriver) throw EAsioError("Asio driver failed!");
    if (!BuildBuffers()) throw EAsioError("Asio buffers could not be created!");
    // The previous running state is restored only once buffers exist.
    if (FBuffersCreated) SetActive(wasActive);
}

void TCustomAsioHostBasic::DetectBufferSize() {
    FDriver->GetBufferSize(&FMin, &FMax, &FPref, &FGran);
    // A driver with a single size, say min = max = 256, gets that size whatever preferred size it
    // reported.
    if (FMin == FMax) FPref = FMin;
    if (FPref < 1) throw EAsioError("Prefered buffer size invalid!");
    FBufferSize = FPref;
}

bool TCustomAsioHostBasic::BuildBuffers() {
    std::lock_guard g(lock_);
    if (!FDriver) return false;
    // A rebuild disposes the previous buffers first.
    if (FBuffersCreated) ReleaseBuffers();

    DetectBufferSize();

    double rate = FSampleRate;
    // If the driver cannot report its rate, the host keeps its current FSampleRate.
    if (FDriver->GetSampleRate(&rate) == ASE_OK) FSampleRate = rate;
    FAsioTime.SetSampleRate(FSampleRate);

    FInputChannelCount = FOutputChannelCount = 0;
    FDriver->GetChannels(&FInputChannelCount, &FOutputChannelCount);
    // Negative counts from the driver become zero so the size computed below cannot wrap.
    if (FInputChannelCount < 0) FInputChannelCount = 0;
    if (FOutputChannelCount < 0) FOutputChannelCount = 0;
    const size_t total = static_cast<size_t>(FInputChannelCount + FOutputChannelCount);

    // One array for all inputs and outputs, on a 16-byte boundary, inputs first.
    bufferInfoStore_.assign(total * sizeof(TAsioBufferInfo) + 15, 0);
    auto addr = reinterpret_cast<uintptr_t>(bufferInfoStore_.data());
    // Rounds the address up to the next multiple of 16, e.g. 0x1004 becomes 0x1010; the 15 extra
    // bytes allocated leave room for that shift. The records point into bufferInfoStore_, so that
    // vector must not be reassigned while they are in use.
    auto* infos = reinterpret_cast<TAsioBufferInfo*>((addr + 15) & ~uintptr_t(15));
    FInputBuffers = infos;
    // Outputs follow the inputs directly, so FInputBuffers[i] taken over all channels reaches the
    // outputs too; zeroDriverBuffers relies on this.
    FOutputBuffers = infos + FInputChannelCount;

    FInputChannelInfos.assign(static_cast<size_t>(FInputChannelCount), TAsioChannelInfo{});
    FOutputChannelInfos.assign(static_cast<size_t>(FOutputChannelCount), TAsioChannelInfo{});
    FInConverters.assign(static_cast<size_t>(FInputChannelCount), TInConverter{});
    FOutConverters.assign(static_cast<size_t>(FOutputChannelCount), TOutConverter{});
    // Inputs and outputs alike: the driver's description of each channel, its
    // converter, and a buffer record with both halves still empty.
    auto describe = [&](int i, bool input) {
        TAsioChannelInfo& ci =
            input ? FInputChannelInfos[static_cast<size_t>(i)] : FOutputChannelInfos[static_cast<size_t>(i)];
        ci.channel = i;
        ci.isInput = input ? 1 : 0;
        FDriver->GetChannelInfo(&ci);
        ci.name[sizeof ci.name - 1] = 0;
        if (input)
            FInConverters[static_cast<size_t>(i)] = inputConverter(ci.type);
        else
            FOutConverters[static_cast<size_t>(i)] = outputConverter(ci.type);
        TAsioBufferInfo& b = input ? FInputBuffers[i] : FOutputBuffers[i];
        b.isInput = ci.isInput;
        b.channelNum = i;
        b.buffers[0] = b.buffers[1] = nullptr;
    };
    for (int i = 0; i < FInputChannelCount; ++i) describe(i, true);
    for (int i = 0; i < FOutputChannelCount; ++i) describe(i, false);

    // On failure FBuffersCreated stays false and no handler is told; OpenDriver then throws.
    if (FDriver->CreateBuffers(infos, static_cast<int32_t>(total), FBufferSize, &FCallbacks) != ASE_OK)
        return false;
    FBuffersCreated = true;
    // Drivers that can hand their inputs over where they lie save the driver's
    // thread a copy of every sample.
    inPlace_ = nullptr;
    // A failed query clears anything the driver may have written, so the period path reads the
    // driver's half buffers instead.
    if (FDriver->Future(kKordInputsInPlace, &inPlace_) != ASE_SUCCESS) inPlace_ = nullptr;

    if (OnBuffersCreate) OnBuffersCreate(*this);
    FDriver->GetLatencies(&FInputLatency, &FOutputLatency);
    if (OnLatencyChanged) OnLatencyChanged(*this);
    // The seed is made odd so it is never zero; a zero xorshift state would stay zero forever.
    randomState_ = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) | 1u;
    return true;
}

void TCustomAsioHostBasic::ReleaseBuffers() {
    std::lock_guard g(lock_);
    if (!FDriver || !FBuffersCreated) return;
    if (FActive) SetActive(false);  // a running driver would still fill the buffers
    // The handler hears of disposal while the buffers still exist.
    if (OnBuffersDispose) OnBuffersDispose(*this);
    try {
        FDriver->DisposeBuffers();
    } catch (...) {
    }
    // Pointers are dropped only after the driver has disposed its buffers. Errors from
    // DisposeBuffers are ignored so this reset happens either way.
    bufferInfoStore_.clear();
    inPlace_ = nullptr;
    FInputBuffers = FOutputBuffers = nullptr;
    FBuffersCreated = false;
    FInputChannelInfos.clear();
    FOutputChannelInfos.clear();
}

void TCustomAsioHostBasic::CloseDriver() {
    std::lock_guard g(lock_);
    if (!FDriver) return;
    try {
        // Errors from releasing buffers are ignored so the driver below is still dropped.
        ReleaseBuffers();
    } catch (...) {
    }
    // FActive is set false directly. The latencies and channel counts are zeroed, while the driver
    // name and index are left to the caller.
    FActive = false;
    FDriver.reset();
    FInputLatency = FOutputLatency = 0;
    FInputChannelCount = FOutputChannelCount = 0;
}

void TCustomAsioHostBasic::zeroDriverBuffers() {
    if (!FBuffersCreated || !FInputBuffers) return;
    for (int i = 0; i < FInputChannelCount + FOutputChannelCount; ++i) {
        const TAsioChannelInfo& ci = i < FInputChannelCount
                                         ? FInputChannelInfos[static_cast<size_t>(i)]
                                         : FOutputChannelInfos[static_cast<size_t>(i - FInputChannelCount)];
        // The byte count per half is the buffer size times the sample width, e.g. 256 samples of a
        // 3-byte type give 768 bytes. Both halves are cleared, skipping any the driver left null.
        size_t bytes = static_cast<size_t>(FBufferSize) * static_cast<size_t>(sampleTypeWidth(ci.type));
        for (void* b : FInputBuffers[i].buffers)
            if (b) std::memset(b, 0, bytes);
    }
}

// ---------------------------------------------------------------------------
// TCustomAsioHost

void TCustomAsioHost::DetectBufferSize() { TCustomAsioHostBasic::DetectBufferSize(); }

bool TCustomAsioHost::BuildBuffers() {
    std::lock_guard g(Lock());
    // Lock() is held across the base build and the allocation, so the volumes and convert buffers
    // are sized together with the new buffers.
    bool ok = TCustomAsioHostBasic::BuildBuffers();
    if (ok) {
        // Every output volume restarts at 1.0 on each rebuild.
        FOutputVolume.assign(static_cast<size_t>(FOutputChannelCount), 1.0f);
        AllocateConvertBuffers();
    }
    return ok;
}

namespace {
// One buffer of `n` samples per input and per output, and the pointer arrays
// handed to the switch events; zero counts free them.
template <typename T>
void allocateBuffers(size_t ins, size_t outs, size_t n, std::vector<std::vector<T>>& inBuf,
                     std::vector<std::vector<T>>& outBuf, std::vector<T*>& in, std::vector<T*>& out) {
    inBuf.assign(ins, std::vector<T>(n, T{}));
    outBuf.assign(outs, std::vector<T>(n, T{}));
    in.resize(ins);
    out.resize(outs);
    // The pointers are taken after the assigns above, which replace every inner vector, so
    // pointers taken earlier no longer apply.
    for (size_t i = 0; i < ins; ++i) in[i] = inBuf[i].data();
    for (size_t i = 0; i < outs; ++i) out[i] = outBuf[i].data();
}
}  // namespace

void TCustomAsioHost::AllocateConvertBuffers() {
    std::lock_guard g(Lock());
    // A negative buffer size is treated as 0.
    const size_t n = static_cast<size_t>(std::max(FBufferSize, 0));
    const bool single = FConvertMethod == TConvertMethod::cm32, dbl = FConvertMethod == TConvertMethod::cm64;
    // Only the method in use gets buffers; the other method's vectors are emptied. With cm32, 2
    // inputs, 4 outputs and 256 samples, this gives six float vectors of 256 and no double ones.
    // switchPeriod skips any period whose pointer counts differ from the channel counts.
    allocateBuffers(single ? static_cast<size_t>(FInputChannelCount) : 0,
                    single ? static_cast<size_t>(FOutputChannelCount) : 0, n, FSingleInBuffer,
                    FSingleOutBuffer, singleIn_, singleOut_);
    allocateBuffers(dbl ? static_cast<size_t>(FInputChannelCount) : 0,
                    dbl ? static_cast<size_t>(FOutputChannelCount) : 0, n, FDoubleInBuffer, FDoubleOutBuffer,
                    doubleIn_, doubleOut_);
}

}  // namespace kord
