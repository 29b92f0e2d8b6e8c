#include "ui/settings/attach.h"

#include <QListWidget>

#include "ui/core/mainform.h"

namespace kord {

SettingsHost settingsHost(TMainForm& form) {
    return SettingsHost{[&form] { form.ArrangeChannels(); }, [&form](bool on) { form.setStayOnTop(on); },
                        [&form](const QString& c) { form.setWindowTitle(c); },
                        [&form](const std::string& t) { form.showHelpWindow(t); }};
}

void attachSettings(TMainForm& form, Tsettings& settings) {
    auto raise = [&settings] {
        settings.show();
        settings.raise();
        settings.activateWindow();
    };
    // With the password asked first the settings open without blocking,
    // otherwise modally; always on the "General" page.
    form.attachWindow(TMainForm::Window::Settings, [&settings, raise](bool afterPassword) {
        settings.showPage(Tsettings::General);
        if (afterPassword || settings.isVisible())
            raise();
        else
            settings.exec();
    });
    form.attachWindow(TMainForm::Window::About, [&settings, raise](bool) {
        settings.showPage(Tsettings::About);
        raise();
    });
    form.attachWindow(TMainForm::Window::AddChannel, [&settings](bool) { settings.AddButtonClick(); });
    form.setChannelDialog([&settings](int i) { settings.openChannel(i); });
    // Once the recorder has shut down nothing may reach the engine any more.
    QObject::connect(&form, &TMainForm::shutdownFinished, &settings, [&form] {
        for (auto w : {TMainForm::Window::Settings, TMainForm::Window::About, TMainForm::Window::AddChannel})
            form.attachWindow(w, nullptr);
        form.setChannelDialog(nullptr);
    });
}

}  // namespace kord
