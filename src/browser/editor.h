#pragma once
// The external audio editor: a command from the settings, started without a
// shell. The command is split into words at spaces (double quotes keep a word
// together); a word "%f" is replaced by the recording's path, and without one
// the path is added as the last word. The default is the desktop's opener,
// which hands audio files to the user's preferred program.
#include <string>
#include <vector>

namespace kord {

constexpr const char* kDefaultEditorCommand = "xdg-open";

// The program's arguments for `command` and `path` (empty when the command
// has no program word).
std::vector<std::string> editorArguments(const std::string& command, const std::string& path);
// Starts the editor; "" on success, else why it could not be started. The
// child is reaped when it ends.
std::string launchEditor(const std::string& command, const std::string& path);

}  // namespace kord
