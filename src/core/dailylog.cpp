#include "core/dailylog.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/notice.h"
#include "core/statuslog.h"
#include "platform/atomicfile.h"
#include "platform/clock.h"

namespace kord {

std::string dailyLogPath(const std::string& logpath, TDateTime when) {
    CalendarTime c = decodeDateTime(when);
    char name[32];
    std::snprintf(name, sizeof name, "%04d-%02d-%02d.log", c.year, c.month, c.day);
    std::string dir = logpath;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + name;
}

void saveDailyLog(const std::string& logpath, const std::vector<std::string>& lines, TDateTime when) {
    std::string path = dailyLogPath(logpath, when);
    std::string content;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream ss;
            ss << in.rdbuf();
            if (in.bad()) throw std::runtime_error("Cannot read " + path);
            content = ss.str();
            if (!content.empty() && content.back() != '\n') content += '\n';
        }
    }
    for (const auto& l : lines) {
        content += l;
        content += '\n';
    }
    try {
        writeFileAtomically(path, std::string_view(content));
    } catch (const std::system_error& e) {
        throw std::runtime_error(e.what());
    }
}

void storeStatusLog(const std::string& logpath) {
    try {
        saveDailyLog(logpath, statusLog().lines(), now());
    } catch (const std::exception& e) {
        showNotice({"Could not save log file", e.what(), NoticeKind::Error});
    }
}

}  // namespace kord
