#pragma once
// How much room is left on the file system of a folder, behind an interface
// so that the retention rules can be driven with any figures in tests (a
// real disk is never nearly full on demand).
#include <cstdint>
#include <optional>
#include <string>

namespace kord {

class FreeSpace {
public:
    virtual ~FreeSpace() = default;
    // Bytes an unprivileged writer may still use on the file system holding
    // `folder`; nothing when it cannot be asked (the folder is missing).
    virtual std::optional<uint64_t> available(const std::string& folder) const = 0;
};

// statvfs(): the blocks available to the user, not those kept for root.
class SystemFreeSpace final : public FreeSpace {
public:
    std::optional<uint64_t> available(const std::string& folder) const override;
};

}  // namespace kord
