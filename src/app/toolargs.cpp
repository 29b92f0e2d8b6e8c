/*
 * Parses the arguments of the tools the recorders hand over to into strings the caller supplies,
 * and picks whose settings a tool reads from the name it was started by.
 */
#include "app/toolargs.h"

#include <cstring>

namespace kord {

std::string programBaseName(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

bool takeToolOptions(int argc, char** argv, const char* handover, const std::map<std::string, std::string*>& values,
                     bool& help, std::string& error) {
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The handover flag is skipped wherever it stands. A repeated option keeps its last value.
        if (a == handover) continue;
        if (a == "--help" || a == "-h") {
            help = true;
            continue;
        }
        const auto v = values.find(a);
        if (v == values.end()) {
            error = "unknown option " + a;
            return false;
        }
        // An option given as the last argument fails here instead of reading past the end of argv.
        if (i + 1 >= argc) {
            error = a + " needs a value";
            return false;
        }
        *v->second = argv[++i];
    }
    return true;
}

std::vector<Edition> editionsFor(const std::string& programName) {
    if (programName == "kordasio") return {Edition::Asio};
    if (programName == "kordwdm") return {Edition::Wdm};
    return {Edition::Asio, Edition::Wdm};
}

}  // namespace kord
