#include "recording/acmwriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "platform/folderfd.h"
#include "platform/paths.h"

namespace kord {

namespace {

constexpr auto kHeaderUpdateInterval = std::chrono::seconds(1);
// Audio reaches the kernel once a second per file, in one writev of what the
// second gathered (see RiffWriter): with hundreds of files recording, 100 ms
// appends cost the kernel about three times as much. Audio the capture side
// keeps in place is not copied; the rest (the header, interleaved stereo,
// converted audio) gathers in this buffer, which flushes when full.
constexpr size_t kWriteBehind = 64 * 1024;

// The largest "JUNK" chunk alignDataTo writes: one alignment unit, at most a page.
constexpr size_t kJunkMax = 4096;

constexpr const char* kNoStream =
    "Can not open conversion stream. Current codec support only one channel. Please select another codec at "
    "control panel";

[[noreturn]] void raise(const char* text) { throw EMakerError(text, -1); }

}  // namespace

TACMWriter::TACMWriter(const WAVEFORMATEX& fPCM, const fWaveFormat& fmt) : PCM(fPCM), DstFmt(fmt) {
    destIsPcm_ = DstFmt.fx.wFormatTag == WAVE_FORMAT_PCM;
    bypass_ = PCM.wFormatTag == DstFmt.fx.wFormatTag && PCM.nChannels == DstFmt.fx.nChannels &&
              PCM.wBitsPerSample == DstFmt.fx.wBitsPerSample &&
              PCM.nSamplesPerSec == DstFmt.fx.nSamplesPerSec;
}

TACMWriter::~TACMWriter() {
    if (recordnow_) updateHeader();
    release();
}

void TACMWriter::release() {
    codecs::streamClose(stream);
    stream = nullptr;
    wfile.close();
    SrcBuffer.reset();
    DstBuffer.reset();
}

void TACMWriter::StartRecord(const std::string& fname, int fd, int dir, const BextInfo* bext) {
    UniqueFd file(fd);
    if (recordnow_) return;
    bext_ = bext ? encodeBext(*bext) : std::vector<uint8_t>{};
    dir_.reset(dir >= 0 ? fcntl(dir, F_DUPFD_CLOEXEC, 0) : -1);
    fileDev_ = 0;
    fileIno_ = 0;
    starttime_ = now();
    myname_ = fname;
    temp_ = fname;
    SrcBytes = 0;
    ConvertedSamples_ = 0;
    ConvertFlags = codecs::kConvertStart | codecs::kConvertBlockAlign;
    try {
        if (codecs::streamOpen(stream, codecs::bytesOf(PCM), codecs::bytesOf(DstFmt), codecs::kOpenNonRealtime) !=
            codecs::Result::ok)
            raise(kNoStream);

        // 100 ms of source frames, rounded to the nearest frame.
        const uint64_t frames = std::max<uint64_t>(1, (uint64_t{PCM.nSamplesPerSec} * 100 + 500) / 1000);
        const uint64_t srcSize = frames * PCM.nBlockAlign;
        if (srcSize > UINT32_MAX) raise("Not enougth memory for source buffer");
        SrcBufferSize_ = static_cast<uint32_t>(srcSize);
        SrcBuffer.reset(new (std::nothrow) uint8_t[SrcBufferSize_]);
        if (!SrcBuffer) raise("Not enougth memory for source buffer");

        if (codecs::streamSize(stream, SrcBufferSize_, DstBufferSize_) != codecs::Result::ok)
            raise("Can not get size of destination buffer");
        if (DstBufferSize_ == 0) raise("Source buffer to small for conversion");
        DstBuffer.reset(new (std::nothrow) uint8_t[DstBufferSize_]);
        if (!DstBuffer) raise("Not enougth memory for destination buffer");

        OpenWaveFile(fname, file.release());
    } catch (...) {
        release();
        throw;
    }
    lastHeaderUpdate_ = sysNow();
    recordnow_ = true;
}

void TACMWriter::OpenWaveFile(const std::string& fname, int fd) {
    UniqueFd file(fd);
    codecs::FormatTagDetails tag;
    if (codecs::formatTagDetails(DstFmt.fx.wFormatTag, tag) != codecs::Result::ok)
        raise("Unable to get size of format description");
    const bool adopted = file.valid();
    if (adopted ? !wfile.adopt(file.release(), kWriteBehind) : !wfile.create(fname, kWriteBehind))
        raise("Can not open file");
    if (struct stat st{}; wfile.stat(st)) {
        fileDev_ = st.st_dev;
        fileIno_ = st.st_ino;
    }

    RiffWriter::Chunk fmtChunk;
    const uint32_t F = std::min<uint32_t>(tag.formatSize, sizeof DstFmt);
    bool ok = wfile.createRiff(RiffChunk, "WAVE") && wfile.createChunk(fmtChunk, "fmt ") &&
              wfile.write(&DstFmt, F) && wfile.ascend(fmtChunk);
    if (ok && !destIsPcm_) {
        const uint8_t zero[4] = {};
        ok =
            wfile.createChunk(FactChunk, "fact") && wfile.write(zero, sizeof zero) && wfile.ascend(FactChunk);
    }
    if (ok && !bext_.empty()) {
        // Fixed once written: the header updates never touch it, and the
        // "JUNK" chunk that may come later goes after it, before "data".
        RiffWriter::Chunk bextChunk;
        ok = wfile.createChunk(bextChunk, "bext") && wfile.write(bext_.data(), bext_.size()) &&
             wfile.ascend(bextChunk);
    }
    ok = ok && wfile.createChunk(DataChunk, "data") && updateHeader();
    // Unchanged PCM from the capture side is written around the page cache
    // where the file system allows it (see alignDataTo).
    if (ok && destIsPcm_ && bypass_) wfile.openDirect();
    if (!ok) {
        // A file without a complete header is of no use to anyone.
        wfile.close();
        if (!adopted) std::remove(fname.c_str());
        raise("Can not create file header");
    }
}

int32_t TACMWriter::Write(const void* data, uint32_t size, HeldAudio* hold) {
    if (!recordnow_) return returnsize;
    returnsize = 0;
    auto p = static_cast<const uint8_t*>(data);
    if (bypass_ && SrcBytes == 0 && size % PCM.nBlockAlign == 0) {
        // Unchanged whole frames go straight to the file's write-behind, in
        // place when they are held there: no copy at all.
        if (hold && dataBytes() == 0) alignDataTo(p);
        if (!wfile.writeHeld(p, size, hold)) raise("Failed to write data to file");
        returnsize += static_cast<int32_t>(size);
        ConvertedSamples_ += size / PCM.nBlockAlign;
        size = 0;
    }
    while (size > 0) {
        const uint32_t n = std::min(size, SrcBufferSize_ - SrcBytes);
        std::memcpy(SrcBuffer.get() + SrcBytes, p, n);
        SrcBytes += n;
        p += n;
        size -= n;
        if (SrcBytes == SrcBufferSize_) {
            if (bypass_)
                CopyBuffer();
            else
                ConvertBuffer(false);
            // A stream that takes nothing from a full buffer would never
            // take anything.
            if (SrcBytes == SrcBufferSize_) raise("Destination buffer to small for conversion");
        }
    }
    // Once a second what waits goes to the kernel and the header describes
    // it: a crash loses at most the last second. When what waits cannot get
    // out, it is lost, and that is a failed write.
    const SysTime t = sysNow();
    if (t - lastHeaderUpdate_ >= kHeaderUpdateInterval || t < lastHeaderUpdate_) {
        lastHeaderUpdate_ = t;
        if (destIsPcm_) {
            if (!wfile.flushAligned()) raise("Failed to write data to file");
            describeInFile();  // a failure here is retried a second later
        } else {
            if (!wfile.flush()) raise("Failed to write data to file");
            updateHeader();  // a failure here is retried a second later
        }
    }
    return returnsize;
}

void TACMWriter::ConvertBuffer(bool final) {
    codecs::StreamHeader h;
    h.source = SrcBuffer.get();
    h.sourceLength = SrcBytes;
    h.dest = DstBuffer.get();
    h.destLength = DstBufferSize_;
    if (codecs::streamPrepareHeader(stream, h) != codecs::Result::ok) raise("Can not preapre stream header");

    uint32_t flags = ConvertFlags;
    if (final) flags = (flags & ~codecs::kConvertBlockAlign) | codecs::kConvertEnd;
    const codecs::Result r = codecs::streamConvert(stream, h, flags);
    ConvertFlags &= ~codecs::kConvertStart;
    if (r != codecs::Result::ok) {
        codecs::streamUnprepareHeader(stream, h);
        raise("Can not convert data");
    }
    // Nothing in and nothing out while whole frames were waiting: the
    // destination buffer cannot hold even one block.
    if (h.sourceLengthUsed == 0 && h.destLengthUsed == 0 && SrcBytes >= PCM.nBlockAlign) {
        codecs::streamUnprepareHeader(stream, h);
        raise("Destination buffer to small for conversion");
    }
    codecs::streamUnprepareHeader(stream, h);
    ConvertedSamples_ += h.sourceLengthUsed / PCM.nBlockAlign;

    // The used source is gone into the stream whatever the file write does
    // next: move it out first, so it is never converted twice.
    const uint32_t left = SrcBytes - h.sourceLengthUsed;
    std::memmove(SrcBuffer.get(), SrcBuffer.get() + h.sourceLengthUsed, left);
    SrcBytes = left;
    if (h.destLengthUsed > 0) WriteToFile(DstBuffer.get(), h.destLengthUsed);
}

void TACMWriter::CopyBuffer() {
    // Whole frames only; at the end of a file a torn last frame is dropped.
    const uint32_t bytes = SrcBytes - SrcBytes % PCM.nBlockAlign;
    WriteToFile(SrcBuffer.get(), bytes);
    ConvertedSamples_ += bytes / PCM.nBlockAlign;
    std::memmove(SrcBuffer.get(), SrcBuffer.get() + bytes, SrcBytes - bytes);
    SrcBytes -= bytes;
}

void TACMWriter::WriteToFile(const uint8_t* data, uint32_t size) {
    if (!wfile.write(data, size)) raise("Failed to write data to file");
    returnsize += static_cast<int32_t>(size);
}

uint32_t TACMWriter::factValue() const {
    // Readers take the fact value as the number of samples at the file's
    // rate; when the stream resamples, the source frame count is scaled.
    const uint64_t srcRate = std::max<uint32_t>(PCM.nSamplesPerSec, 1);
    const uint64_t v =
        (static_cast<uint64_t>(ConvertedSamples_) * DstFmt.fx.nSamplesPerSec + srcRate / 2) / srcRate;
    return static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
}

bool TACMWriter::updateHeader() {
    // RIFF and fact first: the data size, which readers go by, is written last.
    bool ok = wfile.updateSize(RiffChunk);
    if (!destIsPcm_) ok = wfile.patch32(FactChunk.start + 4, factValue()) && ok;
    return wfile.updateSize(DataChunk) && ok;
}

int64_t TACMWriter::dataBytes() const {
    return DataChunk.start < 0 ? 0 : std::max<int64_t>(0, wfile.position() - DataChunk.start - 4);
}

int64_t TACMWriter::dataBytesInFile() const {
    return DataChunk.start < 0 ? 0 : std::max<int64_t>(0, wfile.wholeInFile() - DataChunk.start - 4);
}

bool TACMWriter::describeInFile() {
    const int64_t dataStart = DataChunk.start + 4;
    int64_t data = std::max<int64_t>(0, wfile.wholeInFile() - dataStart);
    data -= data % std::max<int64_t>(1, DstFmt.fx.nBlockAlign);
    const bool ok =
        wfile.patch32(RiffChunk.start, static_cast<uint32_t>(dataStart + data - RiffChunk.start - 4));
    return wfile.patch32(DataChunk.start, static_cast<uint32_t>(data)) && ok;
}

void TACMWriter::alignDataTo(const uint8_t* first) {
    // Direct writes need the file offset and the memory address of the audio
    // to agree modulo the alignment: the audio starts where its first byte's
    // address says, after a "JUNK" chunk that every reader skips. Nothing of
    // it reaches the file before the audio itself does, so a file killed in
    // between still has the header it was created with.
    const size_t align = wfile.directAlign();
    const int64_t dataStart = DataChunk.start + 4;
    if (align == 0) return;
    const auto want = static_cast<int64_t>(reinterpret_cast<uintptr_t>(first) % align);
    if (dataStart % static_cast<int64_t>(align) == want) return;
    const int64_t at = DataChunk.start - 4;  // where the "data" chunk begins
    const auto a = static_cast<int64_t>(align);
    const int64_t pad = ((want - (at + 16)) % a + a) % a;  // JUNK head, pad, data head
    if (pad % 2 != 0 || !wfile.rewindTo(at)) return;
    static const uint8_t zeros[kJunkMax] = {};
    uint8_t head[8] = {'J', 'U', 'N', 'K'};
    for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(pad >> (8 * i));
    if (!wfile.write(head, sizeof head) || !wfile.write(zeros, static_cast<size_t>(pad)) ||
        !wfile.createChunk(DataChunk, "data"))
        raise("Failed to write data to file");
}

void TACMWriter::removeFile() {
    if (!dir_) {
        std::remove(myname_.c_str());
        return;
    }
    const std::string name = fileNameOf(myname_);
    struct stat st {};
    if (fileIno_ != 0 && fstatat(dir_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_dev == fileDev_ && st.st_ino == fileIno_)
        unlinkat(dir_.get(), name.c_str(), 0);
}

void TACMWriter::StopRecord() {
    if (!recordnow_) return;
    recordnow_ = false;
    // Less than 100 ms may still wait: write it rather than drop it, so a
    // recording split every minute loses nothing at the splits.
    std::exception_ptr writeError;
    try {
        if (bypass_)
            CopyBuffer();
        else
            ConvertBuffer(true);
    } catch (const EMakerError&) {
        writeError = std::current_exception();
    }
    if (!wfile.flush() && !writeError)
        writeError = std::make_exception_ptr(EMakerError("Failed to write data to file", -1));
    // Every size is written even when one step fails.
    bool ok = wfile.ascend(DataChunk);
    ok = wfile.ascend(RiffChunk) && ok;
    if (!destIsPcm_) ok = wfile.patch32(FactChunk.start + 4, factValue()) && ok;
    ok = wfile.close() && ok;
    release();
    if (writeError) std::rethrow_exception(writeError);
    if (!ok) raise("Can not correct file header");
}

}  // namespace kord
