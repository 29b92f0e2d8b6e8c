/*
 * Writes an export under a hidden temporary name and renames it over the target at the end. begin
 * picks the writer from the extension, creates the temporary file beside the target and opens the
 * encoder on it. write hands frames on as bytes, and finish completes the encoder and renames. The
 * calls must come in that order, and the destructor deletes the temporary file whenever finish did
 * not get through the rename.
 */
#include "export/encoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "access/version.h"
#include "platform/bwf.h"
#include "recording/encoder.h"

namespace kord {

namespace {

enum class Format { None, Wav, Flac, Mp3, Opus };

// The extension counts only when its dot comes after the last slash, and it is compared in lower
// case: "Take.WAV" is Wav, "/a.b/take" is None.
Format formatOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::None;
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav") return Format::Wav;
    if (ext == ".flac") return Format::Flac;
    if (ext == ".mp3") return Format::Mp3;
    if (ext == ".opus") return Format::Opus;
    return Format::None;
}

}  // namespace

std::string exportFormatProblem(const std::string& path) {
    if (formatOf(path) != Format::None) return "";
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // Same dot and slash rule as formatOf, used to name what was given.
    const std::string ext =
        dot == std::string::npos || (slash != std::string::npos && dot < slash) ? "(none)" : path.substr(dot);
    return "unknown format " + ext + ": use .wav, .flac, .mp3 or .opus";
}

ExportFile::ExportFile(std::string path, ExportFileOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

ExportFile::~ExportFile() {
    // The encoder goes first; then the temporary name is removed unless the rename succeeded.
    encoder_.reset();
    if (!finished_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void ExportFile::fail(const std::string& why) const { throw std::runtime_error(path_ + ": " + why); }

void ExportFile::begin(int rate, int channels) {
    const Format format = formatOf(path_);
    if (format == Format::None) fail(exportFormatProblem(path_));
    // A name of our own beside the file: the file keeps its name until the
    // new one is whole.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    // Same folder as the target, so the final rename stays on one file system; mkostemp fills in
    // the six X's and opens the file close-on-exec.
    std::string temp = folder + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot write there: ") + std::strerror(errno));
    // Set only once the file exists, so the destructor never removes a name it did not create.
    temp_ = temp;
    // The finished file gets the rights any new file of the user gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    channels_ = channels;
    const ExportFileOptions& o = options_;
    switch (format) {
    case Format::Wav: {
        BextInfo bext;
        bext.description = o.description;
        bext.originator = productName();
        bext.originatorReference = productName() + " " + fileVersion();
        bext.date = o.date;
        bext.time = o.time;
        bext.timeReference = o.timeReference;
        fWaveFormat same;
        pcmformat(rate, channels, 16, same);
        encoder_ = makeWaveEncoder(path_, fd, pcmformat(rate, channels, 16), same, &bext);
        break;
    }
    case Format::Mp3:
        // With the header frame that states its length: decoders then give
        // back exactly the stretch.
        encoder_ = makeMp3Encoder(path_, fd, channels, rate, o.mp3, {}, o.timeReference, true);
        break;
    case Format::Flac:
    // For Opus the time reference is scaled to 48 kHz, multiplying before dividing: 441000 frames
    // at 44100 Hz give 480000.
    case Format::Opus: {
        // An Opus file's reference counts the 48 kHz frames it decodes to.
        const uint64_t ref = format == Format::Opus
                                 ? o.timeReference * 48000 / static_cast<uint64_t>(std::max(rate, 1))
                                 : o.timeReference;
        encoder_ = makeFileEncoder(fd, format == Format::Flac ? codecs::FileFormat::Flac : codecs::FileFormat::Opus,
                                   channels, rate, o.flacopus, {{kTimeReferenceKey, std::to_string(ref)}});
        break;
    }
    case Format::None:
        break;
    }
    // Uses the encoder's own error text when there is an encoder.
    if (!encoder_ || !encoder_->ready()) fail(encoder_ ? encoder_->error() : "no encoder");
}

void ExportFile::write(const int16_t* frames, int count) {
    if (!encoder_) fail("written before it began");
    if (count <= 0) return;
    // Bytes of 16-bit samples: 1024 stereo frames are 4096 bytes.
    if (!encoder_->write(frames, static_cast<uint32_t>(count * channels_ * 2))) fail(encoder_->error());
}

void ExportFile::finish() {
    if (!encoder_) fail("nothing was written");
    if (!encoder_->finish()) fail(encoder_->error());
    // A failed rename leaves finished_ false, so the destructor removes the temporary file.
    if (::rename(temp_.c_str(), path_.c_str()) != 0) fail(std::string("cannot name it: ") + std::strerror(errno));
    finished_ = true;
}

}  // namespace kord
