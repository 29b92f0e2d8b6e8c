#include "app/servicenotify.h"

#include <vector>

#include "engine/engine.h"

namespace kord {

std::string serviceStatusLine(const ChannelCounts& n, int alarms) {
    std::string line = "Recording " + std::to_string(n.writing) + " of " + std::to_string(n.total) +
                       (n.total == 1 ? " channel" : " channels");
    if (n.armed > n.writing) line += "; " + std::to_string(n.armed - n.writing) + " armed, not writing";
    if (n.waiting > 0) line += "; " + std::to_string(n.waiting) + " waiting for their card";
    if (alarms > 0) line += "; " + std::to_string(alarms) + (alarms == 1 ? " alarm" : " alarms");
    return line;
}

ServiceNotify::ServiceNotify(Engine& engine)
    : engine_(engine),
      watchdog_(notifier_.watchdogInterval(), [this] { notifier_.watchdogPing(); }) {}

void ServiceNotify::ready() {
    notifier_.ready();
    tick();
}

void ServiceNotify::tick() {
    if (!notifier_.enabled()) return;
    std::vector<StorageProgress> cards;
    CaptureModule& captures = engine_.captures();
    for (int card = 0; card < captures.cardcount(); ++card) {
        // A card that went away has no storage thread to watch while it is
        // retried (it has its own alarm); a stopped one records nothing.
        const CardHealth h = captures.cardhealth(card);
        if (h.running && h.available) cards.push_back({h.name, h.storagePasses});
    }
    watchdog_.tick(Watchdog::Clock::now(), cards);
    if (!watchdog_.fed()) {
        notifier_.status("Storage thread of card " + *watchdog_.stalled().begin() + " makes no progress");
        return;
    }
    // While a storage thread is busy the status stays as it was: the next
    // call knows.
    const ChannelCounts n = countChannels(engine_, true);
    if (n.writingKnown) notifier_.status(serviceStatusLine(n, static_cast<int>(engine_.alarms().list().size())));
}

}  // namespace kord
