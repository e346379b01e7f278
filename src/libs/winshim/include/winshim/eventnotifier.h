// Qt's notifier of a signalled event object (QWinEventNotifier of Qt Core on Windows): while
// enabled, it emits activated() on its thread's event loop each time the event is signalled,
// taking the signal as a wait does (an auto-reset event is reset; a manual-reset one stays
// signalled, and the notifier fires again until it is reset). Here the loop waits for the
// event's descriptor (winshim/synch.h).
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

#include "winshim/synch.h"

class QWinEventNotifier : public QObject {
    Q_OBJECT

 public:
    explicit QWinEventNotifier(QObject* parent = nullptr);
    explicit QWinEventNotifier(HANDLE hEvent, QObject* parent = nullptr);
    ~QWinEventNotifier() override;

    // Enabled when the handle is an event; the notifier keeps the event while it watches it,
    // also after its handle was closed.
    void setHandle(HANDLE hEvent);
    HANDLE handle() const { return handle_; }
    bool isEnabled() const;

 public slots:
    void setEnabled(bool enable);

 signals:
    void activated(HANDLE hEvent, QPrivateSignal);

 private:
    void onReadable();

    HANDLE handle_ = nullptr;
    std::shared_ptr<void> event_;  // the event object, held while watched
    QSocketNotifier* readable_ = nullptr;
};
