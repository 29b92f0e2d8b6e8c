#include "recording/descriptorhandlers.h"

#include "core/dispatcher.h"
#include "recording/kordfile.h"

namespace kord {

void installDescriptorHandlers(Dispatcher& d, std::function<void(const std::string&)> addToQueue) {
    d.on(MessageId::CreateKORDFile, [](Message& m) { writekordfile(m.text, recordOf(m)); });
    d.on(MessageId::WriteKORDFile, [queue = std::move(addToQueue)](Message& m) {
        writekordfile(m.text, recordOf(m));
        if (queue) queue(m.text);
    });
    d.on(MessageId::DeleteKORDFile, [](Message& m) { deletekordfile(m.text); });
}

}  // namespace kord
