// FLAC and Opus files as other programs see them: the comments given to the
// writer (the time reference that places a file on a timeline among them),
// and the clear refusals of what cannot be written.
#include "codecs/filewriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "process.h"
#include "testsupport.h"

namespace kord::codecs {
namespace {

// Builds interleaved frames of a 440 Hz sine. `i / channels` is the frame number, so every channel
// of a frame gets the same value. For example, with 2 channels, samples 4 and 5 both belong to
// frame 2. The amplitude of 9000 keeps each value well inside int16_t.
std::vector<int16_t> tone(int rate, int channels, int frames) {
    std::vector<int16_t> v(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i / channels) / rate));
    return v;
}

// O_EXCL makes the open fail if the path already exists, so each test must use a fresh path. On
// failure it returns -1, the same descriptor the "no file" case passes on purpose.
int createFile(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }

TEST(FileWriter, CommentsGoIntoTheFile) {
    test::TempDir dir;
    for (FileFormat format : {FileFormat::Flac, FileFormat::Opus}) {
        // Adding fileExtension(format) gives each format its own file in the shared temporary
        // directory.
        const std::string path = dir / (std::string("tagged") + fileExtension(format));
        SCOPED_TRACE(path);
        FileOptions o;
        o.format = format;
        o.channels = 2;
        o.rate = 44100;
        // The title holds a non-ASCII dash, so the check also shows that UTF-8 text reaches the
        // file unchanged.
        o.tags = {{"TIME_REFERENCE", "158760000"}, {"TITLE", "Studio 2 — Mic"}};
        FileWriter w(createFile(path), o);
        ASSERT_TRUE(w.ok()) << w.error();
        // 22050 frames of stereo at 44100 Hz is half a second, or 44100 interleaved samples.
        const std::vector<int16_t> pcm = tone(44100, 2, 22050);
        EXPECT_TRUE(w.write(pcm.data(), 22050)) << w.error();
        EXPECT_TRUE(w.finish()) << w.error();
        std::string out;
        // Both format and stream tags are requested, so the same TAG: search works at whichever
        // level ffprobe reports a container's comments.
        ASSERT_EQ(test::run({"ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags", "-of",
                             "default=noprint_wrappers=1", path},
                            &out),
                  0);
        EXPECT_NE(out.find("TAG:TIME_REFERENCE=158760000"), std::string::npos) << out;
        EXPECT_NE(out.find("TAG:TITLE=Studio 2 — Mic"), std::string::npos) << out;
    }
}

TEST(FileWriter, WhatCannotBeWrittenIsRefusedWithItsReason) {
    test::TempDir dir;
    struct Case {
        const char* name;
        FileFormat format;
        int channels, rate;
        bool openFile;
        std::string error;
    } cases[] = {
        {"three channels", FileFormat::Flac, 3, 44100, true, "FLAC encoder: 3 channels at 44100 Hz cannot be encoded"},
        {"no rate", FileFormat::Opus, 1, 0, true, "Opus encoder: 1 channels at 0 Hz cannot be encoded"},
        {"no file", FileFormat::Flac, 1, 8000, false, "Can not open file: Bad file descriptor"},
        {"rate FLAC cannot hold", FileFormat::Flac, 1, 1000000, true, "FLAC encoder: "},
    };
    // Every case must fail at construction, and after that write and finish must also refuse, with
    // no crash.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileOptions o;
        o.format = c.format;
        o.channels = c.channels;
        o.rate = c.rate;
        // -1 stands for a descriptor that was never opened; the writer reports it as the system's
        // bad-descriptor error.
        FileWriter w(c.openFile ? createFile(dir / c.name) : -1, o);
        EXPECT_FALSE(w.ok());
        // Only a prefix is compared. For the rate case the encoder's own reason follows "FLAC
        // encoder: " and is not pinned.
        EXPECT_EQ(w.error().substr(0, c.error.size()), c.error);
        const std::vector<int16_t> pcm(16);
        EXPECT_FALSE(w.write(pcm.data(), 8));
        EXPECT_FALSE(w.finish());
    }
}

}  // namespace
}  // namespace kord::codecs
