/*
 * Reads and writes the scheduler's XML file with pugixml, moving schedules between it and a
 * TScheduler. Loading checks the document's shape and its Count first: a file that fails there is
 * copied beside itself as ".bad" through keepAside and the load throws. A single unreadable
 * schedule is only logged and skipped. Each good schedule is appended with addscheduleex, its row
 * remapped through `ids` when it carries a ChannelId, and rebuild runs once at the end. Saving
 * builds the whole document in memory from getschedule and hands its text to writeFileAtomically.
 */
#include "scheduler/schedulerfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "config/config.h"
#include "core/eventlog.h"
#include "platform/atomicfile.h"
#include "platform/folderfd.h"
#include "platform/paths.h"
#include "scheduler/timeofday.h"

namespace kord {

namespace {

constexpr int kMaxSchedules = 100000;  // far beyond any timetable; bounds a corrupt Count

// True only when the attribute exists and its whole text is one integer: "12" gives 12, while
// "12x" stops with 2 of 3 characters used and fails. Empty text and text beyond long long also
// fail.
bool readInt(pugi::xml_node n, const char* attr, long long& out) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return false;
    const std::string text = a.value();
    if (text.empty()) return false;
    size_t used = 0;
    try {
        out = std::stoll(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

// Copies `name` in `folder` to `name` + ".bad" beside it, through the folder's
// descriptor: neither file is opened through a link, so a link planted at
// the copy's name never gets the bytes. "" or why the copy was not made.
std::string keepAside(const std::string& folder, const std::string& name) {
    int err = 0;
    UniqueFd dir = openUserFolder(folder, false, err);
    UniqueFd in, out;
    if (dir) in = openForReading(dir.get(), name, err);
    if (in) out = createFresh(dir.get(), name + ".bad", 0666, err);
    char buf[65536];
    // Runs only once all three opens gave descriptors. Otherwise the result comes from err as the
    // failed open left it.
    while (out) {
        const ssize_t n = read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes is the end of the file and ends the copy with err 0. A read error
        // keeps errno.
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        // Short writes go on from where they stopped. A write returning 0 is taken as ENOSPC, so
        // the loop ends instead of retrying without progress.
        for (ssize_t done = 0; done < n && err == 0;) {
            const ssize_t w = write(out.get(), buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) err = w < 0 ? errno : ENOSPC;
            done += std::max<ssize_t>(w, 0);
        }
        if (err != 0) break;
    }
    // A partial copy is removed, so a ".bad" file is never left holding only part of the original.
    if (err != 0 && out) removeIfOurs(dir.get(), name + ".bad", out.get());
    return err == 0 ? std::string() : std::strerror(err);
}

}  // namespace

std::string schedulerFileName() { return edition() == Edition::Asio ? "scheduler.xml" : "schedulerds.xml"; }

SchedulerFileContents loadSchedulerFile(const std::string& folder, TScheduler& sc,
                                        const std::vector<int32_t>& ids) {
    namespace fs = std::filesystem;
    SchedulerFileContents out;
    const std::string path = folder + schedulerFileName();
    std::error_code ec;
    // A failed existence check (ec set) also counts as no file: found stays false and nothing is
    // loaded.
    if (!fs::exists(path, ec)) return out;
    out.found = true;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    pugi::xml_node root = doc.child("Scheduler");
    pugi::xml_node head = root.child("Scheduler");
    long long count = 0;
    std::string why;
    // The first failing check gives the reason. `head` is the settings element nested inside the
    // root element of the same name.
    if (!parsed)
        why = parsed.description();
    else if (!root)
        why = "no Scheduler element";
    else if (!head)
        why = "no Scheduler settings element";
    else if (!readInt(head, "Count", count) || count < 0 || count > kMaxSchedules)
        why = "no valid Count";
    if (!why.empty()) {
        // The path is split into folder and name because the copy is made through the folder's
        // descriptor.
        const std::string notKept = keepAside(folderOf(path), fileNameOf(path));
        throw std::runtime_error("Scheduler file " + path + " cannot be read (" + why + "); " +
                                 (notKept.empty()
                                      ? "kept as " + path + ".bad"
                                      : "it could not be kept as " + path + ".bad (" + notKept + ")"));
    }
    const std::string en = head.attribute("Enabled").value();
    // A missing attribute reads as empty text and so as off.
    out.enabled = en == "1" || en == "true" || en == "True" || en == "-1";
    // The schedules by name, each the first element of its name, found in one
    // pass: looking each one up from the start of the document made a long
    // timetable cost the square of its length.
    std::unordered_map<std::string_view, pugi::xml_node> byName;
    // The string_view keys point into the document's node names and stay valid only while `doc`
    // lives.
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element) byName.try_emplace(n.name(), n);
    // Only Schedule0 to Schedule<Count-1> are read. Other elements are ignored, and a gap in the
    // numbering logs "missing".
    for (long long i = 0; i < count; ++i) {
        const std::string name = "Schedule" + std::to_string(i);
        const auto found = byName.find(name);
        pugi::xml_node n = found == byName.end() ? pugi::xml_node() : found->second;
        long long ch = -1;
        std::optional<double> start, stop;
        if (n) {
            start = parseTimeOfDay(n.attribute("Start").value());
            stop = parseTimeOfDay(n.attribute("Stop").value());
        }
        // The saved row must lie in [0, kMaxChannels) even when a ChannelId will replace it.
        if (!n || !readInt(n, "Channel", ch) || ch < 0 || ch >= kMaxChannels || !start || !stop) {
            std::string detail = !n ? "missing"
                                    : std::string("Channel \"") + n.attribute("Channel").value() +
                                          "\", Start \"" + n.attribute("Start").value() + "\", Stop \"" +
                                          n.attribute("Stop").value() + "\"";
            logevent("Scheduler: " + name + " skipped, it cannot be read: " + detail);
            continue;
        }
        long long id = 0;
        // A ChannelId counts only when `ids` is non-empty and the attribute reads as an integer;
        // otherwise the saved row stands. With ids {7, 3, 9}, ChannelId 3 and Channel 2, the match
        // is at offset 1, so the schedule goes to row 1.
        if (!ids.empty() && readInt(n, "ChannelId", id)) {
            auto at = std::find(ids.begin(), ids.end(), id);
            if (at == ids.end()) {
                logevent("Scheduler: " + name + " skipped, its channel (identity " + std::to_string(id) +
                         ", row " + std::to_string(ch) + " when saved) no longer exists");
                continue;
            }
            ch = at - ids.begin();
        }
        // addscheduleex neither cancels the timer nor checks windows; the single rebuild below
        // sorts all events and re-arms if the scheduler is on.
        sc.addscheduleex(static_cast<int>(ch), *start, *stop);
    }
    sc.rebuild();
    return out;
}

void saveSchedulerFile(const std::string& folder, const TScheduler& sc, const std::vector<int32_t>& ids) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Scheduler");
    root.append_attribute("Version") = "3";
    pugi::xml_node head = root.append_child("Scheduler");
    head.append_attribute("Enabled") = sc.enabled() ? "1" : "0";
    head.append_attribute("Count") = sc.getcount();
    for (int i = 0; i < sc.getcount(); ++i) {
        const TSchedule s = sc.getschedule(i);
        pugi::xml_node n = root.append_child(("Schedule" + std::to_string(i)).c_str());
        n.append_attribute("Channel") = s.channel;
        // Channel is always written, so a file read without `ids` still places the schedule.
        // ChannelId is added only for a row that has an identity.
        if (s.channel >= 0 && static_cast<size_t>(s.channel) < ids.size())
            n.append_attribute("ChannelId") = ids[static_cast<size_t>(s.channel)];
        n.append_attribute("Start") = formatTimeOfDay(s.start).c_str();
        n.append_attribute("Stop") = formatTimeOfDay(s.stop).c_str();
    }
    std::ostringstream text;
    doc.save(text, "  ");
    writeFileAtomically(folder + schedulerFileName(), text.str());
}

}  // namespace kord
