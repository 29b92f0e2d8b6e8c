/*
 * Runs the commands that record nothing: choosing a data folder, listing the cards and checking
 * the settings. listCards and checkSettings route notices through a temporary sink, which is
 * cleared again once card start-up or loading is done. checkSettings also reads the status log
 * lines written during its load, by noting the log's length beforehand. Notices, log lines and
 * recording folders that cannot be written all make its exit code 1.
 */
#include "app/tools.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <vector>

#include "capture/cardtable.h"
#include "config/config.h"
#include "core/dispatcher.h"
#include "core/notice.h"
#include "core/statuslog.h"

namespace kord {

namespace {
// The status log's texts from line `from` on, without their date and time.
std::vector<std::string> logTexts(size_t from) {
    // Queued messages are processed first, so lines still waiting in the dispatcher reach the log
    // before it is read.
    dispatcher().processMessages();
    std::vector<std::string> out;
    const auto& lines = statusLog().lines();
    for (size_t i = from; i < lines.size(); ++i) {
        // A line without "; " is kept whole. Otherwise everything up to and including the
        // separator is dropped, so "stamp; Loading settings..." gives "Loading settings...".
        const size_t at = lines[i].find("; ");
        out.push_back(at == std::string::npos ? lines[i] : lines[i].substr(at + 2));
    }
    return out;
}
}  // namespace

bool useDataDir(const std::string& dir, std::string& why) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(dir, ec);
    // An existing folder passes. A path that is something else is rejected by the error or by the
    // is_directory test.
    if (!ec) std::filesystem::create_directories(p, ec);
    if (ec || !std::filesystem::is_directory(p)) {
        why = "cannot use " + dir + " as the data folder: " + (ec ? ec.message() : "not a folder");
        return false;
    }
    // Overwrite is 1, so any inherited XDG_DATA_HOME is replaced for this process and what it
    // starts.
    setenv("XDG_DATA_HOME", p.c_str(), 1);
    return true;
}

int listCards(CardTable& cards, const std::function<void(CardTable&, int)>& listCard) {
    loadconfig(cfg);
    // Notices raised while the cards start are printed as they come, and the sink is reset before
    // the cards are listed.
    setNoticeSink([](const Notice& n) { std::printf("%s: %s\n", n.caption.c_str(), n.text.c_str()); });
    cards.startsoundcards();
    setNoticeSink(nullptr);
    for (int card = 0; card < cards.cardcount(); ++card) listCard(cards, card);
    // Drivers that did not start, with what they said.
    for (const CardTable::Failure& f : cards.failures()) {
        std::printf("not started: %s, %s", f.name.c_str(), f.error.c_str());
        if (!f.reason.empty()) std::printf(" (%s)", f.reason.c_str());
        std::printf("\n");
    }
    cards.closesoundcards();
    return 0;
}

int checkSettings() {
    // The log's length before loading marks where this load's lines begin.
    const size_t from = statusLog().lines().size();
    std::vector<Notice> notices;
    setNoticeSink([&](const Notice& n) { notices.push_back(n); });
    config c;
    loadconfig(c);
    setNoticeSink(nullptr);
    std::vector<std::string> problems;
    for (const std::string& t : logTexts(from))
        if (t != "Loading settings...") problems.push_back(t);
    std::printf("settings: %s\n", c.basepath.c_str());
    std::error_code ec;
    for (const std::string& f : {settingsFileName(), std::string("format.dat")})
        if (!std::filesystem::exists(c.basepath + f, ec))
            std::printf("  %s not found: the defaults apply until the settings are saved\n", f.c_str());
    std::printf("  %d channel(s), auto-start %s\n", c.chcount, c.autostart ? "on" : "off");
    // Every folder recordings go to must be one the recorder can write in.
    std::set<std::string> folders{c.outpath};
    // Only the configured channels count, capped at kMaxChannels; the set removes folders named
    // twice.
    for (int i = 0; i < c.chcount && i < kMaxChannels; ++i) folders.insert(c.channels[i].folder);
    for (const std::string& f : folders) {
        // The nearest part of the path that exists must be a folder we may
        // write in (the recorder makes the rest).
        std::string existing = f;
        // Walks up to the nearest ancestor that exists: for /a/b/c with only /a present, /a is
        // checked. A relative path can shrink to empty, which is_directory then rejects.
        while (!existing.empty() && existing != "/" && !std::filesystem::exists(existing, ec))
            existing = std::filesystem::path(existing).parent_path().string();
        // The folder needs both write and search permission, since the recorder must create
        // entries inside it.
        if (!std::filesystem::is_directory(existing, ec) || access(existing.c_str(), W_OK | X_OK) != 0)
            problems.push_back("Recording folder " + f + " cannot be written (" + existing +
                               " is not a folder KORD may write in)");
    }
    for (const Notice& n : notices) std::printf("problem: %s: %s\n", n.caption.c_str(), n.text.c_str());
    for (const std::string& p : problems) std::printf("problem: %s\n", p.c_str());
    if (notices.empty() && problems.empty()) std::printf("nothing to repair\n");
    return notices.empty() && problems.empty() ? 0 : 1;
}

}  // namespace kord
