#pragma once
// An ALSA call that failed: which call, ALSA's error code and its text.
#include <stdexcept>
#include <string>

namespace kord::alsacapture {

class EPcmError : public std::runtime_error {
public:
    EPcmError(const std::string& call, int code);
    EPcmError(const std::string& text) : std::runtime_error(text), code_(0) {}
    int code() const { return code_; }

private:
    int code_;
};

// Raises EPcmError when `code` is negative; returns it otherwise.
int pcmcheck(int code, const char* call);

}  // namespace kord::alsacapture
