#pragma once
// Desktop helpers of the settings: starting with the user's session (an XDG
// autostart entry) and opening the help pages installed beside the program.
#include <string>

namespace kord {

// True when the autostart entry exists and names a program.
bool isautorun();
// Writes the entry for the running program, or removes it. Throws
// std::runtime_error when the entry cannot be written.
void setautorun(bool on);
// The autostart entry's path ($XDG_CONFIG_HOME/autostart/kord.desktop).
std::string autorunEntryPath();
// A path as the one argument of a desktop entry's Exec key, escaped so that
// the launcher reads back exactly that path.
std::string desktopExecArgument(const std::string& path);

// Opens the help in the desktop's browser: <program folder>/help/index.html
// (or, installed, <program folder>/../share/kord/help/index.html), or the page
// named `topic` (<topic>.html there). A missing page gives the notice
// "Unable to open help file :" + its full path.
void showhelp(const std::string& topic = {});
std::string helpPagePath(const std::string& topic = {});

}  // namespace kord
