/*
 * Gives setrate a default that refuses any rate change by raising std::runtime_error, for capture
 * editions that do not override it.
 */
#include "recording/capturemodule.h"

#include <stdexcept>

namespace kord {

void CaptureModule::setrate(int /*card*/, int /*rate*/) {
    throw std::runtime_error("This capture edition cannot change the sample rate of a running card");
}

}  // namespace kord
