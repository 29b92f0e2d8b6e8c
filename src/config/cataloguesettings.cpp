/*
 * Reads and writes the optional Catalogue element. Each attribute is validated before it replaces
 * its config field, and every refusal is logged.
 */
#include "config/cataloguesettings.h"

#include <cstdlib>

#include "core/eventlog.h"

namespace kord {

namespace {

bool acceptable(const std::string& s) {
    if (s.size() > 4096) return false;
    for (unsigned char ch : s)
        if (ch < 0x20 || ch == 0x7F) return false;
    return true;
}

}  // namespace

void readCatalogueSettings(pugi::xml_node root, config& c) {
    pugi::xml_node n = root.child("Catalogue");
    if (!n) return;
    // pugixml gives an empty string for an absent attribute, and an empty string passes
    // acceptable. So an element without Connection or Recorder clears that field.
    const std::string connection = n.attribute("Connection").value();
    const std::string recorder = n.attribute("Recorder").value();
    // The notice for Connection leaves out its text. Recorder's notice quotes at most its first 64
    // bytes.
    if (acceptable(connection))
        c.catalogueConnection = connection;
    else
        logevent("Catalogue setting Connection refused: it holds a control character or is too long");
    if (acceptable(recorder) && recorder.size() <= 200)
        c.catalogueRecorder = recorder;
    else
        logevent("Catalogue setting Recorder refused: \"" + recorder.substr(0, 64) + "\"");
    if (pugi::xml_attribute a = n.attribute("OutboxMB")) {
        const std::string text = a.value();
        char* end = nullptr;
        const long mb = std::strtol(text.c_str(), &end, 10);
        // The whole text must be a base-10 number in 1..65536. An absent OutboxMB keeps the
        // current value.
        if (!text.empty() && end && *end == 0 && mb >= 1 && mb <= 65536)
            c.catalogueOutboxMB = static_cast<int32_t>(mb);
        else
            logevent("Catalogue setting OutboxMB refused: \"" + text.substr(0, 32) + "\" (1 to 65536)");
    }
}

void writeCatalogueSettings(pugi::xml_node root, const config& c) {
    pugi::xml_node n = root.append_child("Catalogue");
    n.append_attribute("Connection") = c.catalogueConnection.c_str();
    n.append_attribute("Recorder") = c.catalogueRecorder.c_str();
    n.append_attribute("OutboxMB") = c.catalogueOutboxMB;
}

}  // namespace kord
