// Follows the system's choice of a light or a dark look for programs (the "AppsUseLightTheme"
// value of the user's Personalize key): reads it once, then again only when the registry tells
// that the key changed, and says so when the choice did. Nothing wakes while the choice stays.
#pragma once

#include <QObject>

class QTimer;
class QWinEventNotifier;
struct HKEY__;

class SystemThemeWatch : public QObject {
    Q_OBJECT

 public:
    explicit SystemThemeWatch(QObject* parent = nullptr);
    ~SystemThemeWatch() override;
    SystemThemeWatch(const SystemThemeWatch&) = delete;
    SystemThemeWatch& operator=(const SystemThemeWatch&) = delete;

    // The choice as last read: true for dark.
    bool dark() const { return dark_; }

 signals:
    void darkChanged(bool dark);

 private:
    // Asks the registry to tell the next change of the Personalize key, or, while that key does
    // not exist, of the nearest key above it that does (then the key is looked for again).
    void arm();
    void onSignalled();
    void closeKey();

    bool dark_ = false;
    HKEY__* key_ = nullptr;
    void* event_ = nullptr;
    QWinEventNotifier* notifier_ = nullptr;
    // Another try when the registry could not be asked (it could not be reached).
    QTimer* retry_ = nullptr;
};
