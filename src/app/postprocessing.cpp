/*
 * Owns the cleanup thread and the conversion queue behind the engine's PostProcessing interface.
 * create starts the cleanup thread first and then builds the processor on the same shared event,
 * so a conversion or a final recording can wake the cleanup. The processor's two callbacks are
 * passed on to the converted and convertedRecording hooks only when those are set. The queue calls
 * do nothing while there is no processor, and the destructor stops the cleanup before it destroys
 * the queue.
 */
#include "app/postprocessing.h"

#include "platform/clock.h"
#include "platform/event.h"
#include "processing/cleanup.h"
#include "processing/mainthread.h"
#include "processing/processor.h"

namespace kord {

EnginePostProcessing::EnginePostProcessing() = default;

EnginePostProcessing::~EnginePostProcessing() {
    stopCleanup();
    destroyQueue();
}

void EnginePostProcessing::create(const std::string& basepath) {
    installMainThreadCalls();
    cleanupevent_ = std::make_shared<Event>(false);
    cleanup_ = std::make_unique<CleanupThread>(cleanupevent_);
    // A day ago: the first conversion (or the first daily check) cleans at once.
    cleanup_->SetLastCleanup(now() - 1.0);
    cleanup_->Start();
    processor_ = std::make_unique<TProcessor>(basepath, cleanupevent_);
    processor_->onResult = [this](const std::string& audio, bool ok, const std::string& why) {
        if (converted) converted(audio, ok, why);
    };
    processor_->onConverted = [this](const std::string& descriptor, const std::string& audio) {
        if (convertedRecording) convertedRecording(descriptor, audio);
    };
}

int EnginePostProcessing::queueLength() const {
    return processor_ ? static_cast<int>(processor_->files().size()) : 0;
}

void EnginePostProcessing::addFile(const std::string& kordpath) {
    if (processor_) processor_->AddFile(kordpath);
}

void EnginePostProcessing::finished(const RecordingFinished& e) {
    PostProcessing::finished(e);
    // A pass still runs at most once a day (see cleanup.h).
    if (e.outcome == FinishOutcome::Final && cleanupevent_) cleanupevent_->set();
}

void EnginePostProcessing::loadTasks() {
    if (processor_) processor_->LoadTasks();
}

void EnginePostProcessing::stopCleanup() {
    if (!cleanup_) return;
    cleanup_->Terminate();
    // The event is set after Terminate so that a thread waiting on it wakes and sees the request
    // before WaitFor joins it.
    cleanupevent_->set();
    cleanup_->WaitFor();
    cleanup_.reset();
}

void EnginePostProcessing::doNotStart() {
    if (processor_) processor_->DoNotStart();
}

void EnginePostProcessing::destroyQueue() {
    if (!processor_) return;
    processor_->Destroy();
    processor_.reset();
}

}  // namespace kord
