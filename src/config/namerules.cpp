#include "config/namerules.h"

#include "platform/safepath.h"

namespace kord {

bool leavesFolder(const std::string& relative) { return hasParentStep(relative) || startsAtRoot(relative); }

MaskProblem validateMask(const std::string& mask) {
    for (char bad : kIllegalNameChars)
        if (mask.find(bad) != std::string::npos) return MaskProblem::IllegalCharacter;
    if (leavesFolder(mask)) return MaskProblem::IllegalCharacter;
    if (mask.find("%name%") == std::string::npos) return MaskProblem::NoChannelName;
    return MaskProblem::None;
}

const char* maskProblemText(MaskProblem p) {
    switch (p) {
        case MaskProblem::IllegalCharacter:
            return "File name contain one of illegal symbols: /,:,*,?,\",<,>,|. Please correct your input.";
        case MaskProblem::NoChannelName:
            return "Naming rule should contain at least channel name %name% variable. Please correct your "
                   "input.";
        case MaskProblem::None:
            break;
    }
    return "";
}

}  // namespace kord
