/*
 * Checks how a finished recording is classified and then delivered. finishedRecording takes a
 * descriptor, a summary of its audio, the normalise flag and a short-recording rule, and returns
 * an outcome with an updated descriptor; the first test walks a table of such inputs. The second
 * test installs the descriptor handlers and two subscribers on the process-wide dispatcher, posts
 * each outcome, runs processMessages, and checks the file on disk, what each subscriber heard and
 * what was queued. It also shows that one subscriber raising does not keep the other from hearing.
 * Because the dispatcher and finishedRecordings are shared, that test removes what it installed
 * before it returns.
 */
#include "recording/finished.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dispatcher.h"
#include "core/eventlog.h"
#include "recording/descriptorhandlers.h"
#include "recording/kordfile.h"
#include "testsupport.h"

using namespace kord;
namespace fs = std::filesystem;

namespace {

// A descriptor as it was while recording mono 16-bit PCM at 8000 Hz into
// `codec`.
KORDdata recordingInto(Codec codec) {
    // Starting from a zeroed record with equal start and stop times means the stop time in a
    // result measures only the audio length.
    KORDdata d{};
    d.KORDdataversion = 2;
    d.started = d.stopped = encodeDateTime({2024, 5, 1, 10, 0, 0, 0});
    d.status = kStatusRecording;
    d.format = codec;
    d.samplerate = 8000;
    setChannelName(d, "Channel1");
    setFilePath(d, "/rec/2024-05-01-10-00-00-Channel1.wav");
    pcmformat(8000, 1, 16, d.waveformat);
    return d;
}

FinishedAudio audioOf(int64_t ms) {
    FinishedAudio a;
    a.ms = ms;
    // Zero milliseconds marks the audio as empty, which stands for a recording in which no frame
    // was written.
    a.empty = ms == 0;
    a.rate = 8000;
    a.channels = 1;
    return a;
}

}  // namespace

// How a recording ended follows from its audio, its target and the channel's
// minimum length; the stop time follows the audio, never the clock.
TEST(RecordingFinished, OutcomeFollowsTheAudioTheTargetAndTheMinimumLength) {
    // The hold, and any pre-roll, is taken off the audio length, and what remains must exceed the
    // minimum: 5000 - 2000 = 3000 ms is too short, while 5001 - 2000 = 3001 ms passes. With 1000
    // ms of pre-roll the edge moves to 6000 and 6001 ms.
    const ShortRecordingRule vox3{3, 2};            // 3 s minimum, 2 s hold
    const ShortRecordingRule vox3lead{3, 2, 1000};  // and a file that starts with 1 s of pre-roll
    const struct Case {
        const char* what;
        Codec codec;
        FinishedAudio audio;
        bool normalize;
        ShortRecordingRule rule;
        FinishOutcome outcome;
        int32_t status;
    } cases[] = {
        {"PCM as recorded", Codec::Wav, audioOf(7000), false, {}, FinishOutcome::Final, kStatusFinal},
        {"to MP3", Codec::Mp3, audioOf(7000), false, {}, FinishOutcome::NeedsConversion, kStatusFinished},
        {"normalised", Codec::Wav, audioOf(7000), true, {}, FinishOutcome::NeedsConversion, kStatusFinished},
        {"no frame, to MP3", Codec::Mp3, audioOf(0), false, {}, FinishOutcome::Final, kStatusFinal},
        {"5 s with a 2 s hold, minimum 3", Codec::Wav, audioOf(5000), false, vox3, FinishOutcome::TooShort,
         kStatusFinished},
        {"5.001 s with a 2 s hold, minimum 3", Codec::Wav, audioOf(5001), false, vox3, FinishOutcome::Final,
         kStatusFinal},
        {"no minimum", Codec::Wav, audioOf(500), false, {0, 2}, FinishOutcome::Final, kStatusFinal},
        {"6 s with a 2 s hold and 1 s of pre-roll, minimum 3", Codec::Wav, audioOf(6000), false, vox3lead,
         FinishOutcome::TooShort, kStatusFinished},
        {"6.001 s with a 2 s hold and 1 s of pre-roll", Codec::Wav, audioOf(6001), false, vox3lead,
         FinishOutcome::Final, kStatusFinal},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const KORDdata d = recordingInto(k.codec);
        // Only the Final outcome gives kStatusFinal; every other outcome in the table gives
        // kStatusFinished.
        const RecordingFinished e = finishedRecording("/data/x.kord", d, k.audio, k.normalize, k.rule);
        EXPECT_EQ(e.outcome, k.outcome);
        EXPECT_EQ(e.descriptor, "/data/x.kord");
        EXPECT_EQ(e.data.status, k.status);
        EXPECT_EQ(millisecondsBetween(d.started, e.data.stopped), k.audio.ms);
    }
    // A vanished file is withdrawn even though it has audio and a target that needs no conversion;
    // the rule is left to its default.
    FinishedAudio gone = audioOf(7000);
    gone.vanished = true;
    EXPECT_EQ(finishedRecording("/data/x.kord", recordingInto(Codec::Wav), gone, false).outcome,
              FinishOutcome::Withdrawn);
}

// Once posted, each finished recording has its descriptor written
// (or deleted) and then reaches every subscriber exactly once, the
// compression queue only when it needs conversion; a subscriber that raises
// keeps no other from hearing.
TEST(RecordingFinished, EachOutcomeReachesEverySubscriberOnce) {
    test::AppDataSandbox sandbox;
    const std::string folder = sandbox.root() + "/data";
    fs::create_directories(folder);
    std::vector<std::string> queued;
    std::vector<RecordingFinished> heardA, heardB;
    // Collects each descriptor path sent for compression, so the test can count what was queued.
    installDescriptorHandlers(dispatcher(), [&](const std::string& p) { queued.push_back(p); });
    // Subscriber a records and then throws. This shows that b still hears and that the exception
    // goes to onError.
    finishedRecordings().subscribe("a", [&](const RecordingFinished& e) {
        heardA.push_back(e);
        throw std::runtime_error("subscriber failed");
    });
    finishedRecordings().subscribe("b", [&](const RecordingFinished& e) { heardB.push_back(e); });
    std::vector<std::string> errors;
    dispatcher().onError([&](const std::exception& e) { errors.push_back(e.what()); });

    const struct Case {
        FinishOutcome outcome;
        bool kept;  // the descriptor is on disk afterwards
        size_t queued;
    } cases[] = {
        {FinishOutcome::Final, true, 0},
        {FinishOutcome::NeedsConversion, true, 1},
        {FinishOutcome::TooShort, false, 0},
        {FinishOutcome::Withdrawn, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.outcome));
        queued.clear();
        heardA.clear();
        heardB.clear();
        errors.clear();
        // Each outcome gets its own file, named by the enum's integer value, so a file deleted in
        // one case cannot affect another.
        const std::string kord = folder + "/x" + std::to_string(static_cast<int>(k.outcome)) + ".kord";
        KORDdata d = recordingInto(Codec::Wav);
        // Its first form, written when the recording started.
        postkordfile(kord, d, MessageId::CreateKORDFile);
        // Gives the record the status finishedRecording would set, so reading the file back shows
        // whether the handlers rewrote it.
        d.status = k.outcome == FinishOutcome::Final ? kStatusFinal : kStatusFinished;
        postFinished({kord, d, k.outcome});
        // Delivers both posts in order: the create writes the descriptor, then the finished
        // message writes or deletes it and reaches the subscribers.
        dispatcher().processMessages();

        EXPECT_EQ(fs::exists(kord), k.kept);
        if (k.kept) {
            KORDdata back{};
            ASSERT_TRUE(readkordfile(kord, back));
            EXPECT_EQ(back.status, d.status);
        }
        ASSERT_EQ(heardA.size(), 1u);
        ASSERT_EQ(heardB.size(), 1u);
        for (const auto* heard : {&heardA, &heardB}) {
            EXPECT_EQ(heard->front().outcome, k.outcome);
            EXPECT_EQ(heard->front().descriptor, kord);
            EXPECT_EQ(heard->front().data.status, d.status);
        }
        EXPECT_EQ(queued.size(), k.queued);
        // One error per case: a's throw, reported once.
        EXPECT_EQ(errors, std::vector<std::string>{"subscriber failed"});
    }
    // Passing nullptr removes a subscriber. All the globals are reset because the lambdas capture
    // this test's locals by reference.
    finishedRecordings().subscribe("a", nullptr);
    finishedRecordings().subscribe("b", nullptr);
    dispatcher().onError(
        [](const std::exception& e) { logevent(std::string("Exception detected: ") + e.what()); });
    installDescriptorHandlers(dispatcher(), nullptr);
}
