#pragma once
// The compression queue and the cleanup thread, created, fed and stopped at the
// places the engine's start-up and shutdown order gives them.
//
// Threads: main thread only (the engine calls it there).
#include <memory>
#include <string>

#include "engine/engine.h"

namespace kord {

class CleanupThread;
class Event;
class TProcessor;

class EnginePostProcessing : public PostProcessing {
public:
    EnginePostProcessing();
    ~EnginePostProcessing() override;

    void create(const std::string& basepath) override;
    void addFile(const std::string& kordpath) override;
    // Queues what needs conversion; a recording final as it is wakes the
    // cleanup, as a conversion does, so that a recorder whose output needs
    // no conversion keeps to the age limit as promptly.
    void finished(const RecordingFinished& e) override;
    void loadTasks() override;
    void stopCleanup() override;
    void doNotStart() override;
    void destroyQueue() override;
    int queueLength() const override;

private:
    std::shared_ptr<Event> cleanupevent_;
    std::unique_ptr<CleanupThread> cleanup_;
    std::unique_ptr<TProcessor> processor_;
};

}  // namespace kord
