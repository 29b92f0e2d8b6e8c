/*
 * Reads and writes the Alarms and Metrics elements of the settings XML with pugixml. Each
 * attribute goes through a helper that parses and checks it and assigns it only when it passes;
 * otherwise the refused text is logged. One bad attribute therefore keeps its field's current
 * value while the others are still read. Writing appends an explanatory comment node, then both
 * elements with every value, empty strings included.
 */
#include "config/alarmsettings.h"

#include <cstdlib>

#include "core/eventlog.h"

namespace kord {

namespace {

// Refuses text longer than max bytes or holding any ASCII control byte or DEL. Bytes of 0x80 and
// above pass, so UTF-8 text is allowed.
bool plainText(const std::string& s, size_t max) {
    if (s.size() > max) return false;
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

void refused(const char* element, const char* attr, const char* value) {
    logevent(std::string(element) + " setting " + attr + " refused: \"" + value + "\"; the default stays");
}

// An absent attribute leaves the field alone. A present one must parse wholly as a base-10 number
// within [min, max], so "", "12s" and a SilenceDbfs of "-61" are all refused and logged.
void takeInt(pugi::xml_node n, const char* attr, int32_t& field, long min, long max) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return;
    char* end = nullptr;
    const long v = std::strtol(a.value(), &end, 10);
    if (end != a.value() && *end == 0 && v >= min && v <= max)
        field = static_cast<int32_t>(v);
    else
        refused("Alarm", attr, a.value());
}

// An empty value is always taken and clears the field; only a non-empty value goes through the
// check.
void takeText(pugi::xml_node n, const char* element, const char* attr, std::string& field,
              bool (*ok)(const std::string&)) {
    pugi::xml_attribute a = n.attribute(attr);
    if (!a) return;
    const std::string v = a.value();
    if (v.empty() || ok(v))
        field = v;
    else
        refused(element, attr, a.value());
}

}  // namespace

bool acceptableWebhook(const std::string& url) {
    const bool scheme = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
    return scheme && url.find_first_of(" \t") == std::string::npos && plainText(url, 2048) &&
           url.size() > url.find("//") + 2;
}

bool acceptableListen(const std::string& s) {
    const size_t colon = s.rfind(':');
    if (s.empty() || s.size() > 300 || !plainText(s, 300)) return false;
    const std::string port = colon == std::string::npos ? s : s.substr(colon + 1);
    char* end = nullptr;
    const long p = std::strtol(port.c_str(), &end, 10);
    // Space, tab and slash are refused anywhere in the string, not only in the port.
    return !port.empty() && *end == 0 && p > 0 && p < 65536 && s.find_first_of(" \t/") == std::string::npos;
}

void readAlarmSettings(pugi::xml_node root, config& c) {
    // A missing Alarms or Metrics element leaves every field it would set unchanged.
    if (pugi::xml_node a = root.child("Alarms")) {
        alarmsettings& s = c.alarms;
        takeInt(a, "SilenceSeconds", s.silenceSeconds, 0, 7 * 86400);
        takeInt(a, "SilenceDbfs", s.silenceDbfs, -96, -1);
        takeInt(a, "ClipSeconds", s.clipSeconds, 0, 86400);
        takeInt(a, "DiskFreeMB", s.diskFreeMB, 0, 1L << 30);
        takeText(a, "Alarm", "Command", s.command, [](const std::string& v) { return plainText(v, 4096); });
        takeText(a, "Alarm", "Webhook", s.webhook, acceptableWebhook);
    }
    if (pugi::xml_node m = root.child("Metrics")) takeText(m, "Metrics", "Listen", c.metricslisten, acceptableListen);
}

void writeAlarmSettings(pugi::xml_node root, const config& c) {
    root.append_child(pugi::node_comment)
        .set_value(
            " Alarms: 0 turns a threshold's alarm off. Command is started without a shell on every alarm "
            "raised or cleared (KORD_ALARM_KIND, KORD_ALARM_STATE, KORD_ALARM_SUBJECT, KORD_ALARM_TEXT in its "
            "environment); Webhook (http or https) gets the same as a JSON POST. Metrics Listen "
            "(address:port, e.g. 127.0.0.1:9464) serves /metrics in the Prometheus text format; empty: off. ");
    pugi::xml_node a = root.append_child("Alarms");
    a.append_attribute("SilenceSeconds") = c.alarms.silenceSeconds;
    a.append_attribute("SilenceDbfs") = c.alarms.silenceDbfs;
    a.append_attribute("ClipSeconds") = c.alarms.clipSeconds;
    a.append_attribute("DiskFreeMB") = c.alarms.diskFreeMB;
    a.append_attribute("Command") = c.alarms.command.c_str();
    a.append_attribute("Webhook") = c.alarms.webhook.c_str();
    root.append_child("Metrics").append_attribute("Listen") = c.metricslisten.c_str();
}

}  // namespace kord
