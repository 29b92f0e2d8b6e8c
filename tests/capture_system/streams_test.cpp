// The system-audio capture's arithmetic, without a device: block sizes, the
// split into left, right and mix with their peaks, the automatic gain step and
// the volume scale, the inputs a card offers, and which mixer a PCM has.
#include <gtest/gtest.h>

#include <vector>

#include "capture_system/agc.h"
#include "capture_system/pcmdevices.h"
#include "capture_system/stereosplit.h"
#include "capture_system/wcapture.h"
#include "capture_system/wdmcaptures.h"

using namespace kord;
using namespace kord::wdm;

TEST(WdmBlocks, AreAWholeNumberOfFramesOfATwelfthOfASecond) {
    const std::pair<int, int> cases[] = {{11025, 3672}, {44100, 14700}, {48000, 16000},
                                         {8000, 2664},  {22050, 7348},  {16000, 5332}};
    for (auto [rate, bytes] : cases) {
        // The expected sizes are rate/12 frames rounded down, at four bytes a frame: 11025/12 is
        // 918.75, so 918 frames make 3672 bytes, while 48000/12 is exactly 4000 frames, or 16000
        // bytes.
        EXPECT_EQ(TSCapture::blockBytesFor(rate), bytes) << rate;
        // A size that is a multiple of four never ends partway through a frame.
        EXPECT_EQ(bytes % 4, 0);
    }
}

// The expected mix halves each side toward zero and then adds the halves, rather than halving the
// sum: frame (3, 5) gives 1 + 2 = 3, not 4, and (32767, 32767) gives 16383 + 16383 = 32766, which
// cannot leave the 16-bit range.
TEST(WdmSplit, GivesLeftRightAndTheMixWithTheirPeaks) {
    struct Case {
        const char* what;
        std::vector<int16_t> frames;  // interleaved, left first
        std::vector<int16_t> mix;
        // Each expected peak is the largest magnitude in that stream: in the first case the left
        // samples 1000 and 3 give 1000, the right samples -2000 and 5 give 2000, and the mix
        // values -500 and 3 give 500.
        StereoPeaks peaks;
    };
    const Case cases[] = {
        {"sides kept apart", {1000, -2000, 3, 5}, {-500, 3}, {1000, 2000, 500}},
        {"halves toward zero", {-3, -3, 3, 3, -1, 0}, {-2, 2, 0}, {3, 3, 2}},
        {"full scale does not overflow", {32767, 32767}, {32766}, {32767, 32767, 32766}},
        // A negative mix that is the largest in magnitude is a positive peak.
        {"negative mix", {-30000, -20000, 100, 100}, {-25000, 100}, {30000, 20000, 25000}},
        // -32768 has no magnitude on 0..32767: it does not count.
        {"-32768 does not count", {-32768, 7, 5, -32768}, {-16381, -16382}, {5, 7, 16382}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two interleaved samples make one frame, and every case has an even number of samples.
        const size_t n = c.frames.size() / 2;
        // The caller owns the three output buffers, and each holds one sample per frame.
        std::vector<int16_t> l(n), r(n), m(n);
        // splitStereo fills the buffers and returns the three peaks of this block.
        const StereoPeaks p = splitStereo(c.frames.data(), n, l.data(), r.data(), m.data());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(l[i], c.frames[2 * i]);
            EXPECT_EQ(r[i], c.frames[2 * i + 1]);
        }
        // The mix is checked as a whole vector, so its length must match as well as its values.
        EXPECT_EQ(m, c.mix);
        EXPECT_EQ(p.left, c.peaks.left);
        EXPECT_EQ(p.right, c.peaks.right);
        EXPECT_EQ(p.mix, c.peaks.mix);
    }
}

// These cases pin the thresholds: a peak above 25000 lowers that side by 300, and a peak above 100
// but below 20000 raises it by 300. A peak from 20000 to 25000, or one of 100 or less, leaves the
// side alone. A volume of 65000 or more is never raised and one of 300 or less is never lowered,
// but a volume just inside either limit takes the full step, so 64999 becomes 65299 and 301
// becomes 1.
TEST(WdmAgc, StepsTheVolumesByTheLastBlocksPeaks) {
    struct Case {
        const char* what;
        LineVolumes before;
        int leftpeak, rightpeak;
        LineVolumes after;
    };
    const Case cases[] = {
        {"both loud", {10000, 10000}, 26000, 30000, {9700, 9700}},
        {"exactly 25000 is not loud", {10000, 10000}, 25000, 25000, {10000, 10000}},
        {"exactly 20000 is not quiet", {10000, 10000}, 20000, 20000, {10000, 10000}},
        {"exactly 100 is silence", {10000, 10000}, 100, 100, {10000, 10000}},
        {"both quiet", {10000, 10000}, 101, 19999, {10300, 10300}},
        {"between 20000 and 25000 stays", {10000, 10000}, 22000, 24000, {10000, 10000}},
        {"65000 is not raised", {10000, 65000}, 5000, 5000, {10300, 65000}},
        {"just below 65000 is", {64999, 10000}, 5000, 30000, {65299, 9700}},
        {"300 is not lowered", {300, 10000}, 30000, 30000, {300, 9700}},
        {"just above 300 is", {301, 301}, 30000, 30000, {1, 1}},
        {"each side on its own", {10000, 10000}, 30000, 5000, {9700, 10300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // LineVolumes is compared whole, so both sides are checked together.
        EXPECT_EQ(agcstep(c.before, c.leftpeak, c.rightpeak), c.after);
    }
}

// The cases map a volume on 0..65535 linearly onto min..max, rounded to the nearest step and
// clamped: 32768 on 0..31 gives 32768 × 31 / 65535 ≈ 15.5, which rounds to 16. 70000 clamps to the
// top, -5 clamps to the bottom, and a range with one value always yields that value.
TEST(WdmAgc, VolumesMapOntoTheControlsRange) {
    struct Case {
        int volume;
        long min, max, raw;
    };
    const Case cases[] = {
        {0, 0, 65536, 0},   {65535, 0, 65536, 65536}, {9700, 0, 65536, 9700}, {32768, 0, 31, 16},
        {65535, 0, 31, 31}, {0, -4, 27, -4},          {65535, -4, 27, 27},    {70000, 0, 100, 100},
        {-5, 0, 100, 0},    {500, 7, 7, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.volume) + " on " + std::to_string(c.min) + ".." +
                     std::to_string(c.max));
        EXPECT_EQ(volumeToRaw(c.volume, c.min, c.max), c.raw);
    }
    // On a range at least as fine as 0..65535 every volume comes back as written.
    for (int v : {0, 1, 300, 9700, 10000, 30001, 65000, 65535})
        EXPECT_EQ(rawToVolume(volumeToRaw(v, 0, 65536), 0, 65536), v);
    // The top of the raw range reads back as the full volume.
    EXPECT_EQ(rawToVolume(31, 0, 31), 65535);
    EXPECT_EQ(rawToVolume(99, 0, 31), 65535);  // out of range: clamped
    // A range with no width reads back as volume 0 instead of dividing by zero.
    EXPECT_EQ(rawToVolume(3, 3, 3), 0);
}

// The null PCM gives a real device with no hardware behind it; in mono mode it offers three
// inputs, in stereo mode one, and without a device none.
TEST(WdmInputs, ThreeMonoInputsOrTheStereoStream) {
    WdmCaptures cards;
    TSCapture null("null", "null", 8000, 0);
    TCaptureDevice* device = &null;
    EXPECT_EQ(cards.inputcount(device, false), 3);
    EXPECT_EQ(cards.inputcount(device, true), 1);
    EXPECT_EQ(cards.inputcount(nullptr, false), 0);
    const std::pair<int, const char*> mono[] = {
        {0, "Left Channel"}, {1, "Right Channel"}, {2, "Both Channels as Mono"}, {3, ""}};
    // Asking for an input past the last one gives an empty name, not an error.
    for (auto [input, name] : mono) EXPECT_EQ(cards.inputname(device, input, false), name);
    // The stereo stream's only input has one combined name.
    EXPECT_EQ(cards.inputname(device, 0, true), "Left + Right");

    // Rows are judged without their card; the older layout's stereo input 3 stays.
    struct Row {
        int chnum;
        bool stereo;
        bool valid;
        const char* name;
    };
    const Row rows[] = {{0, false, true, "Left Channel"},
                        {2, false, true, "Both Channels as Mono"},
                        {3, false, false, ""},
                        {0, true, true, "Left + Right"},
                        {3, true, true, "Left + Right"},
                        {1, true, false, "Left + Right"}};
    for (const Row& r : rows) {
        // Each row is built without a card, so only chnum and stereo can decide the answers.
        channel row;
        row.card = 5;  // no such card: not consulted
        row.chnum = r.chnum;
        row.stereo = r.stereo;
        SCOPED_TRACE(std::to_string(r.chnum) + (r.stereo ? " stereo" : " mono"));
        // A row is valid when its chnum falls below the count that rowinputcount gives for it. For
        // stereo rows, chnum 0 and 3 must pass while 1 must fail, so the count depends on the row
        // itself and is above 3 when chnum is 3.
        EXPECT_EQ(r.chnum < cards.rowinputcount(row), r.valid);
        // A stereo row keeps the stereo name even when it is invalid, while an invalid mono row
        // gets an empty name.
        EXPECT_EQ(cards.rowinputname(row), r.name);
    }
}

// A hw, plughw or sysdefault name maps to the hw control of the same card, whether the card is
// given by name or number. A plain name is kept as it is, while a pulse PCM that has an argument
// gets no mixer at all.
TEST(WdmPcmNames, APcmsMixerIsItsCardsControlDevice) {
    const std::pair<const char*, const char*> cases[] = {
        {"hw:CARD=PCH,DEV=0", "hw:CARD=PCH"},
        {"plughw:CARD=USB,DEV=1", "hw:CARD=USB"},
        {"sysdefault:CARD=Intel", "hw:CARD=Intel"},
        {"hw:1,0", "hw:1"},
        {"plughw:2", "hw:2"},
        {"pulse", "pulse"},
        {"pulse:nullsink.monitor", ""},
        {"default", "default"},
        {"null", "null"},
    };
    for (auto [pcm, ctl] : cases) EXPECT_EQ(mixerNameFor(pcm), ctl) << pcm;
}

// The card order of what ALSA lists: a desktop with PipeWire (and PulseAudio's
// plug-in installed beside it), one with PulseAudio, and one with neither
// running. The sound server ALSA's default device goes to is card 0, the
// hardware follows, and whatever produces nothing of its own comes last.
TEST(WdmPcmNames, TheDefaultServerComesFirstAndPcmsThatProduceNothingLast) {
    // As `arecord -L` lists them on such a machine.
    const std::vector<std::string> listed = {"null",
                                             "samplerate",
                                             "speexrate_best",
                                             "lavrate",
                                             "jack",
                                             "oss",
                                             "pipewire",
                                             "pulse",
                                             "speex",
                                             "upmix",
                                             "vdownmix",
                                             "samplerate_order",
                                             "lavrate_fast",
                                             "sysdefault:CARD=PCH",
                                             "front:CARD=PCH,DEV=0",
                                             "dsnoop:CARD=PCH,DEV=0",
                                             "hw:CARD=PCH,DEV=0",
                                             "plughw:CARD=USB,DEV=0"};
    // The hardware PCMs are expected in the same order that ALSA listed them.
    const std::vector<std::string> hardware = {"sysdefault:CARD=PCH", "front:CARD=PCH,DEV=0",
                                               "dsnoop:CARD=PCH,DEV=0", "hw:CARD=PCH,DEV=0",
                                               "plughw:CARD=USB,DEV=0"};
    // The PCMs that produce nothing also keep their listed order and come last.
    const std::vector<std::string> nothing = {
        "null",  "samplerate", "speexrate_best",   "lavrate",     "speex",
        "upmix", "vdownmix",   "samplerate_order", "lavrate_fast"};
    struct Case {
        const char* defaultType;
        std::vector<std::string> first;  // before the hardware
    };
    const Case cases[] = {
        {"pipewire", {"pipewire", "pulse"}},
        {"pulse", {"pulse", "pipewire"}},
        {"hw", {"pipewire", "pulse"}},  // neither is the default: ALSA's order
        {"", {"pipewire", "pulse"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.defaultType);
        std::vector<PcmDevice> devices;
        // Each device gets a name derived from its id, so the check below can show that names move
        // with their ids while sorting.
        for (const std::string& id : listed) devices.push_back({"described " + id, id});
        // orderCaptureDevices reorders the vector in place, using the default device's type.
        orderCaptureDevices(devices, c.defaultType);
        std::vector<std::string> expected = c.first;
        expected.insert(expected.end(), hardware.begin(), hardware.end());
        // jack and oss are neither a default server nor listed as producing nothing, so they sit
        // between the hardware and the rest.
        expected.insert(expected.end(), {"jack", "oss"});
        expected.insert(expected.end(), nothing.begin(), nothing.end());
        std::vector<std::string> got;
        for (const PcmDevice& d : devices) {
            got.push_back(d.id);
            EXPECT_EQ(d.name, "described " + d.id);
        }
        EXPECT_EQ(got, expected);
    }
    // The second argument is the default device's type, so pulse belongs to the DefaultServer
    // group only when it is the default.
    EXPECT_EQ(deviceGroup("pulse", "pulse"), DeviceGroup::DefaultServer);
    EXPECT_EQ(deviceGroup("null", "pulse"), DeviceGroup::ProducesNothing);
    // Any card name in the CARD= form counts as hardware, including a loopback card.
    EXPECT_EQ(deviceGroup("hw:CARD=Loopback,DEV=1", "pulse"), DeviceGroup::Hardware);
}
