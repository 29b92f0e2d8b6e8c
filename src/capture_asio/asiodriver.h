#pragma once
// The driver interface of KORD's driver model: the records, codes and the
// abstract driver class that every driver shared object implements, plus the
// one factory function each such object exports.
//
// This project's own interface: the operations are the driver interface's
// slots 3 to 23 (Init ... OutputReady) and the host's callback record. Numbers
// are 32-bit; records of a fixed
// size there (the 148-byte time record) keep that size.
//
// Threads: the host calls every operation from one thread at a time (the thread
// that opens the driver or the host's own thread); the driver calls the callbacks
// from threads of its own. A driver never calls a callback after Stop() or
// DisposeBuffers() has returned.
#include <cstdint>
#include <cstring>

namespace kord {

using AsioError = int32_t;
using AsioBool = int32_t;
using AsioSampleRate = double;

// Error codes of the driver interface.
enum : AsioError {
    ASE_OK = 0,
    ASE_SUCCESS = 0x3F4847A0,  // answer of Future() to a capability query it supports
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

// Sample type codes.
enum TAsioSampleType : int32_t {
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
};

// Selectors of the host's message callback.
enum : int32_t {
    kAsioSelectorSupported = 1,
    kAsioEngineVersion = 2,
    kAsioResetRequest = 3,
    kAsioBufferSizeChange = 4,
    kAsioResyncRequest = 5,
    kAsioLatenciesChanged = 6,
    kAsioSupportsTimeInfo = 7,
    kAsioSupportsTimeCode = 8,
    kAsioSupportsInputMonitor = 9,
};

// Selectors of the driver's Future() operation.
enum : int32_t {
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead = 2,
    kAsioSetInputMonitor = 3,
    kAsioTransport = 4,
    kAsioSetInputGain = 5,
    kAsioGetInputMeter = 6,
    kAsioSetOutputGain = 7,
    kAsioGetOutputMeter = 8,
    kAsioCanInputMonitor = 9,
    kAsioCanTimeInfo = 10,
    kAsioCanTimeCode = 11,
    kAsioCanTransport = 12,
    kAsioCanInputGain = 13,
    kAsioCanInputMeter = 14,
    kAsioCanOutputGain = 15,
    kAsioCanOutputMeter = 16,
    // KORD's own: inputs handed over in place. `opt` points to a
    // `const void* const*`, where the driver stores the address of an array
    // with one entry per buffer record of CreateBuffers, in its order. During
    // each buffer switch an input's entry holds the address of its samples for
    // that period, to be read instead of buffers[index] (the driver then skips
    // copying its own buffers into the halves); outputs' entries stay null.
    // The array lives until DisposeBuffers. Asked after CreateBuffers; a
    // driver that answers ASE_SUCCESS delivers every active input this way
    // from then on.
    kKordInputsInPlace = 0x4B4F0001,
};

// Flags of the time info part of the time record.
enum : uint32_t {
    kSystemTimeValid = 1,
    kSamplePositionValid = 2,
    kSampleRateValid = 4,
    kSpeedValid = 8,
    kSampleRateChanged = 16,
    kClockSourceChanged = 32,
};

#pragma pack(push, 4)

// A 64-bit value as two 32-bit halves, high half first.
struct TAsioInt64 {
    uint32_t hi = 0;
    uint32_t lo = 0;
    int64_t value() const { return static_cast<int64_t>((static_cast<uint64_t>(hi) << 32) | lo); }
    static TAsioInt64 from(int64_t v) {
        TAsioInt64 r;
        r.hi = static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
        r.lo = static_cast<uint32_t>(static_cast<uint64_t>(v));
        return r;
    }
};
using TAsioSamples = TAsioInt64;
using TAsioTimeStamp = TAsioInt64;  // nanoseconds of the system's monotonic clock

struct TAsioClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    AsioBool isCurrentSource;
    char name[32];
};

struct TAsioChannelInfo {
    int32_t channel;   // filled in by the host
    AsioBool isInput;  // filled in by the host
    AsioBool isActive;
    int32_t channelGroup;
    int32_t type;  // TAsioSampleType
    char name[32];
};

// One channel's double buffer. On a 64-bit system the record is 24 bytes (two
// pointers); the host keeps the array on a 16-byte boundary as specified.
struct TAsioBufferInfo {
    AsioBool isInput;
    int32_t channelNum;
    void* buffers[2];
};

struct TAsioTimeInfo {
    double speed;
    TAsioTimeStamp systemTime;
    TAsioSamples samplePosition;
    AsioSampleRate sampleRate;
    uint32_t flags;
    char reserved[12];
};

struct TAsioTimeCode {
    double speed;
    TAsioSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct TAsioTime {
    int32_t reserved[4];
    TAsioTimeInfo timeInfo;
    TAsioTimeCode timeCode;
};

// Record of Future() selectors 5 to 8 (gains and meters).
struct TAsioChannelControls {
    int32_t channel;
    AsioBool isInput;
    int32_t gain;  // or meter
    char future[32];
};

#pragma pack(pop)

static_assert(sizeof(TAsioTime) == 148, "the time record is 148 bytes");
static_assert(sizeof(TAsioChannelInfo) == 52);
static_assert(sizeof(TAsioClockSource) == 48);

// The callback record the host hands to CreateBuffers. The entry points carry
// no context: each host binds its own set.
struct TAsioCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, AsioBool directProcess);
    void (*sampleRateDidChange)(AsioSampleRate sRate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    TAsioTime* (*bufferSwitchTimeInfo)(TAsioTime* params, int32_t doubleBufferIndex, AsioBool directProcess);
};

// Buffer sizes for names the host hands the driver.
constexpr int kAsioDriverNameSize = 256;    // GetDriverName: at most 255 characters and a zero
constexpr int kAsioErrorMessageSize = 124;  // GetErrorMessage: at most 123 characters and a zero

// The driver interface. Slots 0 to 2 (reference counting) are
// Release() here; the host owns the object through its adapter (TStdCallAsio) and
// releases it exactly once.
class IAsioDriver {
public:
    virtual void Release() = 0;                                                                // 0-2
    virtual AsioBool Init(void* sysHandle) = 0;                                                // 3
    virtual void GetDriverName(char* name) = 0;                                                // 4
    virtual int32_t GetDriverVersion() = 0;                                                    // 5
    virtual void GetErrorMessage(char* string) = 0;                                            // 6
    virtual AsioError Start() = 0;                                                             // 7
    virtual AsioError Stop() = 0;                                                              // 8
    virtual AsioError GetChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;  // 9
    virtual AsioError GetLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;         // 10
    virtual AsioError GetBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;                             // 11
    virtual AsioError CanSampleRate(AsioSampleRate sampleRate) = 0;                        // 12
    virtual AsioError GetSampleRate(AsioSampleRate* sampleRate) = 0;                       // 13
    virtual AsioError SetSampleRate(AsioSampleRate sampleRate) = 0;                        // 14
    virtual AsioError GetClockSources(TAsioClockSource* clocks, int32_t* numSources) = 0;  // 15
    virtual AsioError SetClockSource(int32_t reference) = 0;                               // 16
    virtual AsioError GetSamplePosition(TAsioSamples* sPos, TAsioTimeStamp* tStamp) = 0;   // 17
    virtual AsioError GetChannelInfo(TAsioChannelInfo* info) = 0;                          // 18
    virtual AsioError CreateBuffers(TAsioBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                                    const TAsioCallbacks* callbacks) = 0;  // 19
    virtual AsioError DisposeBuffers() = 0;                                // 20
    virtual AsioError ControlPanel() = 0;                                  // 21
    virtual AsioError Future(int32_t selector, void* opt) = 0;             // 22
    virtual AsioError OutputReady() = 0;                                   // 23

protected:
    ~IAsioDriver() = default;  // only Release() ends a driver
};

// The ABI revision of this interface; a driver built for another one refuses.
constexpr int kAsioDriverAbiVersion = 1;

}  // namespace kord

// Every driver shared object exports exactly this function (C linkage):
//   abiVersion   kAsioDriverAbiVersion of the host
//   clsid        the class identifier of the registry entry, "{xxxxxxxx-xxxx-...}"
//   registryFile full path of the registry entry, from which the driver reads its
//                own settings (device names, channel counts, signals ...)
// It returns a new driver object, or nullptr when it cannot make one.
#define KORD_ASIO_FACTORY_SYMBOL "kord_asio_create_driver"
extern "C" {
typedef kord::IAsioDriver* (*KordAsioCreateDriverFn)(int abiVersion, const char* clsid,
                                                     const char* registryFile);
}
