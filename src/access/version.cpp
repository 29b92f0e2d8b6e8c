/*
 * Gives the build's version and the fixed product name and description as strings.
 */
#include "access/version.h"

#include "kordversion.h"

namespace kord {

// Each string is built on first call and lives until exit, so returned references stay valid.
const std::string& fileVersion() {
    static const std::string v = KORD_FILE_VERSION;
    return v;
}

const std::string& productName() {
    static const std::string n = "KORD";
    return n;
}

const std::string& productDescription() {
    static const std::string d = "Multi-channel audio recorder";
    return d;
}

}  // namespace kord
