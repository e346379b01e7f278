// The program's icon in the notification area: a popup menu on a right click, the window
// brought forward on a double click, and desktop toasts whose activation is reported.
// There is one per process: the hidden window's procedure reaches its state directly.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>

class WinEventFilter;

class TrayIcon : public QObject {
    Q_OBJECT

 public:
    // `raiseWindow`: what a double click on the icon does (the application object's raise).
    explicit TrayIcon(QObject* parent = nullptr, std::function<void()> raiseWindow = {});
    ~TrayIcon() override;

    // Shows the picture at `path` (an SVG resource, say) as the icon.
    void setIcon(const QString& path);
    // The popup menu's list, made anew by clearing it and adding the entries in order. A choice
    // from a menu opened before the list was made anew runs nothing.
    void clearMenu();
    void addMenuAction(const QString& text, std::function<void()> action);
    // A desktop toast with the title and text; `icon` is not used: toasts show the logo.
    void showMessage(const QString& title, const QString& text, const QIcon& icon);

 signals:
    void messageClicked();

 private:
    WinEventFilter* filter = nullptr;
};
