/*
 * Turns the outcome of an update check into a sentence and shows it in a message box that does not
 * block the program. The wording needs no window. Showing copies the strings into a call queued
 * for the GUI thread, so the box does not exist yet when the request returns. One guarded pointer,
 * read and replaced on that thread, links the box on screen with the lookup for it.
 */
#include "updater_window.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>

namespace winshim {

namespace {

// A case-sensitive prefix test: "ru" and "ru-RU" give Russian, "RU" gives English.
bool russian(const std::string& lang) { return lang.rfind("ru", 0) == 0; }

// The window open now; one at a time. Touched on the GUI thread only.
QPointer<QMessageBox>& openWindow() {
    // QPointer turns null by itself when the box is deleted, so a closed window leaves no dangling
    // pointer.
    static QPointer<QMessageBox> shown;
    return shown;
}

}  // namespace

QWidget* shownUpdateResult() {
    // A closed box can outlive its closing until the event loop deletes it, hence the visibility
    // test.
    QMessageBox* shown = openWindow();
    return shown && shown->isVisible() ? shown : nullptr;
}

std::string updateResultText(const UpdateCheck& check, const std::string& lang, const std::string& appName,
                             const std::string& running) {
    const QString name = QString::fromStdString(appName);
    const QString offered = QString::fromStdString(check.feedVersion);
    const QString current = QString::fromStdString(running);
    QString text;
    // A failed check is handled first, so updateAvailable counts only when ok is set.
    if (!check.ok)
        text = russian(lang) ? QStringLiteral(
                                   "Не удалось получить сведения об обновлениях. Проверьте подключение "
                                   "к интернету и повторите попытку позже.")
                             : QStringLiteral(
                                   "The update information could not be retrieved. Check the "
                                   "Internet connection and try again later.");
    else if (check.updateAvailable)
        text = (russian(lang) ? QStringLiteral("Доступна новая версия: %1 %2.\nУ вас установлена версия %3.")
                              : QStringLiteral("A new version is available: %1 %2.\nYou have version %3."))
                   .arg(name, offered, current);
    else
        text = (russian(lang) ? QStringLiteral("У вас последняя версия: %1 %2.")
                              : QStringLiteral("You have the latest version: %1 %2."))
                   .arg(name, current);
    return text.toStdString();
}

void showUpdateResult(const std::string& title, const std::string& text) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const QString caption = QString::fromStdString(title);
    const QString message = QString::fromStdString(text);
    // Checks end on the library's thread; windows live on the GUI thread.
    QMetaObject::invokeMethod(
        app,
        [caption, message] {
            // One window at a time: a new result replaces the one still open.
            QPointer<QMessageBox>& shown = openWindow();
            if (shown) shown->close();
            auto* box = new QMessageBox(QMessageBox::Information, caption, message, QMessageBox::Ok);
            box->setObjectName(QStringLiteral("updateResult"));
            // The box has no parent to delete it, so closing must free it.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->setModal(false);
            shown = box;
            box->show();
            box->raise();
            box->activateWindow();
        },
        Qt::QueuedConnection);
}

}  // namespace winshim
