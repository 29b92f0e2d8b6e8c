/*
 * Walks the engine's channels once: a channel waiting for its card or input is counted only as
 * waiting, armed or not, and every other armed one is counted as armed. For armed channels it can
 * also ask whether a file is open, and it gathers the card names and the first armed channel's
 * folder.
 */
#include "app/channelcounts.h"

#include <mutex>

#include "config/config.h"
#include "engine/engine.h"
#include "recording/channel.h"

namespace kord {

ChannelCounts countChannels(Engine& engine, bool files) {
    ChannelCounts n;
    n.total = engine.channelCount();
    for (int i = 0; i < n.total; ++i) {
        TChannel& ch = engine.channelAt(i);
        if (!ch.waitingFor.empty()) {
            ++n.waiting;
            n.waitingArmed += ch.recording;
            continue;
        }
        if (!ch.recording) continue;
        ++n.armed;
        if (files && ch.owner) {
            std::unique_lock busy(ch.owner->listLock(), std::try_to_lock);
            if (busy.owns_lock())
                n.writing += ch.fileOpen();
            else
                n.writingKnown = false;
        }
        const std::string card = engine.captures().cardname(cfg.channels[i].card);
        // This is a substring test, so a card whose name appears inside a name already listed is
        // not added a second time.
        if (n.cards.find(card) == std::string::npos) n.cards += (n.cards.empty() ? "" : ", ") + card;
        if (n.folder.empty()) n.folder = ch.mypath;
    }
    return n;
}

}  // namespace kord
