/*
 * Implements the version check's view with Qt: modal message boxes titled with the application
 * name and parented to the stored widget, and pages opened by the desktop's URL handler. Each box
 * runs through showBox, which returns the button that was pressed.
 */
#include "ui/access/versioncheckview.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

namespace kord {

namespace {
int showBox(QWidget* parent, QMessageBox::Icon icon, const std::string& text,
            QMessageBox::StandardButtons b) {
    QMessageBox box(icon, QCoreApplication::applicationName(), QString::fromStdString(text), b, parent);
    return box.exec();
}
}  // namespace

void QtVersionCheckView::errorBox(const std::string& text) {
    showBox(parent_, QMessageBox::Critical, text, QMessageBox::Ok);
}

bool QtVersionCheckView::questionBox(const std::string& text) {
    // Any answer other than Yes counts as no.
    return showBox(parent_, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void QtVersionCheckView::infoBox(const std::string& text) {
    showBox(parent_, QMessageBox::Information, text, QMessageBox::Ok);
}

void QtVersionCheckView::openPage(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

}  // namespace kord
