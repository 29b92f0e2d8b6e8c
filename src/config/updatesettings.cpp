#include "config/updatesettings.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/eventlog.h"

namespace kord {

namespace {

// A host name or address with an optional port; the request code checks the
// same again before it connects.
bool acceptableHost(const std::string& h) {
    if (h.empty() || h.size() > 255) return false;
    for (char c : h)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' &&
            c != ']')
            return false;
    return true;
}

bool acceptableText(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return s.size() <= 512;
}

void take(pugi::xml_node n, const char* attr, std::string& field, bool (*ok)(const std::string&)) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return;
    std::string v = a.value();
    if (ok(v)) {
        field = std::move(v);
        return;
    }
    logevent(std::string("Update setting ") + attr + " refused: \"" + v + "\"");
}

void takeBool(pugi::xml_node n, const char* attr, bool& field) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return;
    const char* v = a.value();
    if (std::strcmp(v, "1") == 0 || strcasecmp(v, "true") == 0)
        field = true;
    else if (std::strcmp(v, "0") == 0 || strcasecmp(v, "false") == 0)
        field = false;
    else
        logevent(std::string("Update setting ") + attr + " refused: \"" + v + "\"");
}

}  // namespace

bool acceptableAddress(const std::string& url) {
    return url.rfind("https://", 0) == 0 && url.size() > 8 && url.size() <= 2048 &&
           url.find_first_of(" \t\r\n") == std::string::npos && acceptableText(url.substr(0, 512));
}

void readUpdateSettings(pugi::xml_node root, config& c) {
    pugi::xml_node u = root.child("Update");
    if (!u) return;
    take(u, "Host", c.updatehost, acceptableHost);
    take(u, "VersionFile", c.versionfile, acceptableAddress);
    take(u, "Site", c.sitename, acceptableText);
    take(u, "Download", c.downloadpage, acceptableAddress);
    // The CA file is a path the request reads: an absolute one, or none.
    take(u, "CAFile", c.updatecafile,
         [](const std::string& p) { return p.empty() || (p.front() == '/' && acceptableText(p)); });
    if (pugi::xml_attribute a = u.attribute("Product")) {
        char* end = nullptr;
        long v = std::strtol(a.value(), &end, 10);
        if (end != a.value() && *end == 0 && v >= 0 && v <= INT32_MAX)
            c.productid = static_cast<int32_t>(v);
        else
            logevent(std::string("Update setting Product refused: \"") + a.value() + "\"");
    }
    takeBool(u, "Reports", c.sendreports);
    takeBool(u, "CheckAtStart", c.checkupdates);
}

void writeUpdateSettings(pugi::xml_node root, const config& c) {
    pugi::xml_node u = root.append_child("Update");
    u.append_attribute("Host") = c.updatehost.c_str();
    u.append_attribute("VersionFile") = c.versionfile.c_str();
    u.append_attribute("Site") = c.sitename.c_str();
    u.append_attribute("Download") = c.downloadpage.c_str();
    u.append_attribute("Product") = c.productid;
    u.append_attribute("CAFile") = c.updatecafile.c_str();
    u.append_attribute("Reports") = c.sendreports ? "1" : "0";
    u.append_attribute("CheckAtStart") = c.checkupdates ? "1" : "0";
}

}  // namespace kord
