#include "config/updatesettings.h"

#include <sodium.h>

#include <algorithm>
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
    // Empty is always accepted: the value is not set.
    if (v.empty() || ok(v)) {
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

// The update server that earlier versions filled in by themselves: a host of
// a vendor this project does not run, so a settings file that still holds it
// must not make the recorder contact it. It is known here only by the SHA-256
// of its host name, so that the program carries no such address at all.
constexpr char kFormerDefaultHost[] = "12e4d56a29f5d40152cb4a4f8e60ca4eb77de1fb8a6af415529f93652f77eba1";

// The host name in a Host value ("name", "name:port") or an address
// ("https://name:port/path"), lower-cased.
std::string hostName(std::string v) {
    if (v.rfind("https://", 0) == 0) v.erase(0, 8);
    v = v.substr(0, v.find_first_of("/?#"));
    if (const size_t at = v.rfind('@'); at != std::string::npos) v.erase(0, at + 1);
    if (v.empty() || v.front() == '[') return v;  // an IPv6 address is no host name
    v = v.substr(0, v.find(':'));
    while (!v.empty() && v.back() == '.') v.pop_back();
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return v;
}

bool isFormerDefault(const std::string& value) {
    const std::string host = hostName(value);
    if (host.empty() || sodium_init() < 0) return false;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(host.data()), host.size());
    char hex[sizeof digest * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return std::strcmp(hex, kFormerDefaultHost) == 0;
}

// Earlier versions saved their built-in server into every settings file: such
// values are dropped (and saved empty from now on), and the log says why.
void dropFormerDefaults(config& c) {
    const bool host = isFormerDefault(c.updatehost);
    bool any = host;
    if (host) c.updatehost.clear();
    for (std::string* f : {&c.versionfile, &c.sitename, &c.downloadpage})
        if (isFormerDefault(*f)) {
            f->clear();
            any = true;
        }
    // The product number was that vendor's too.
    if (host) c.productid = 0;
    if (any)
        logevent(
            "Update settings: the former default update server is not used; the update check is off until an "
            "update address is set");
}

}  // namespace

bool updateAddressSet(const config& c) { return !c.updatehost.empty() && !c.versionfile.empty(); }

std::string noUpdateAddressText() {
    return "No update address is set, so KORD does not check for updates.\nTo check, set Host (the update "
           "server) and VersionFile (the address of its version file) of the Update element in " +
           settingsFileName() + ".";
}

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
    dropFormerDefaults(c);
}

void writeUpdateSettings(pugi::xml_node root, const config& c) {
    // The file is where this setting is made (no dialog has it), so the file
    // says what an empty address means.
    root.append_child(pugi::node_comment)
        .set_value(
            " The update check asks Host (the update server: name or name:port) for the version named by "
            "VersionFile (an https address). With either empty, as by default, KORD never checks for "
            "updates; "
            "error reports (Reports=\"1\") also go to Host only. ");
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
