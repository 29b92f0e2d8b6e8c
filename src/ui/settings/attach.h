#pragma once
// How the settings dialog joins the main window: "Control Panel...", "About",
// "Add channel..." and the panels' "Options" links open it, and it lays the
// panels out, sets the window's caption and stay-on-top, and shows help
// through the main window.
#include "ui/settings/settingsform.h"

namespace kord {

class TMainForm;

SettingsHost settingsHost(TMainForm& form);
// Attaches the dialog to the main window's actions and panels; after the
// shutdown they are detached again, so nothing reaches the engine any more.
void attachSettings(TMainForm& form, Tsettings& settings);

}  // namespace kord
