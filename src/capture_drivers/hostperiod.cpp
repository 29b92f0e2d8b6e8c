// The host's part on the driver's thread: one period from the driver's
// buffers to the handler. No allocation, no lock, no system call: what it
// reads (converters, buffers, the handler) changes only while the driver is
// stopped, and a stopped driver calls no more.
#include "capture_drivers/asiohost.h"

namespace kord {

void TAsioHost::onPeriod(void* owner, const void* const* inputs, int32_t frames) {
    static_cast<TAsioHost*>(owner)->period(inputs, frames);
}

void TAsioHost::period(const void* const* inputs, int32_t frames) {
    handledPeriods_.fetch_add(1, std::memory_order_relaxed);
    // A period of another size than the buffers': the driver asks for a
    // reopen, which the owner sees through its notice.
    if (!FOnBufferSwitch32 || frames != FBufferSize) return;
    for (size_t i = 0; i < converters_.size(); ++i) {
        if (converters_[i])
            converters_[i](inputs[i], floats_[i].data(), frames);
        else
            inputs_[i] = static_cast<const float*>(inputs[i]);
    }
    FOnBufferSwitch32(*this, inputs_.data());
}

}  // namespace kord
