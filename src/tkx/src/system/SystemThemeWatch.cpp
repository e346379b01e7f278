#include "system/SystemThemeWatch.h"

#include <QTimer>
#include <QtDebug>

#include "system/SystemInfo.h"
#include "winshim/eventnotifier.h"
#include "winshim/registry.h"
#include "winshim/synch.h"

namespace {

constexpr int kRetryMs = 5000;

}  // namespace

SystemThemeWatch::SystemThemeWatch(QObject* parent) : QObject(parent), dark_(isSystemDarkTheme()) {
    event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    retry_->setInterval(kRetryMs);
    connect(retry_, &QTimer::timeout, this, [this] { onSignalled(); });
    if (!event_) {
        qWarning() << "SystemThemeWatch: no event for the registry's notifications; the system's look is read once";
        return;
    }
    notifier_ = new QWinEventNotifier(event_, this);
    connect(notifier_, &QWinEventNotifier::activated, this, [this] { onSignalled(); });
    arm();
}

SystemThemeWatch::~SystemThemeWatch() {
    delete notifier_;
    closeKey();
    if (event_) CloseHandle(event_);
}

void SystemThemeWatch::closeKey() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
}

void SystemThemeWatch::arm() {
    closeKey();
    std::wstring path = kPersonalizeKey;
    // The key itself, else the nearest one above it that exists, watched with what is below.
    while (true) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_NOTIFY, &key) == ERROR_SUCCESS) {
            key_ = key;
            break;
        }
        const std::size_t cut = path.rfind(L'\\');
        if (cut == std::wstring::npos) break;
        path.resize(cut);
    }
    const bool whole = path == kPersonalizeKey;
    // Above the key only its making matters: the values written there (the program's own settings
    // among them) wake nothing.
    const DWORD filter = whole ? REG_NOTIFY_CHANGE_LAST_SET : REG_NOTIFY_CHANGE_NAME;
    const LSTATUS rc = key_ ? RegNotifyChangeKeyValue(key_, whole ? FALSE : TRUE, filter, event_, TRUE)
                            : RegNotifyChangeKeyValue(HKEY_CURRENT_USER, TRUE, filter, event_, TRUE);
    if (rc != ERROR_SUCCESS) {
        qWarning() << "SystemThemeWatch: the registry cannot tell changes of the system's look now, error" << rc;
        retry_->start();
    }
}

void SystemThemeWatch::onSignalled() {
    arm();  // first, so that a change while reading is told too
    const bool dark = isSystemDarkTheme();
    if (dark == dark_) return;
    dark_ = dark;
    emit darkChanged(dark);
}
