/*
 * Turns a signalled event handle into the Qt signal activated: a socket notifier watches the
 * event's descriptor, and its wake-up goes through take(), so the signal is emitted only when this
 * object got the event.
 */
#include "winshim/eventnotifier.h"

#include "event_object.h"

QWinEventNotifier::QWinEventNotifier(QObject* parent) : QObject(parent) {}

QWinEventNotifier::QWinEventNotifier(HANDLE hEvent, QObject* parent) : QObject(parent) { setHandle(hEvent); }

QWinEventNotifier::~QWinEventNotifier() = default;

void QWinEventNotifier::setHandle(HANDLE hEvent) {
    // The notifier goes before the event reference, because dropping the last reference closes the
    // descriptor it watches.
    delete readable_;
    readable_ = nullptr;
    event_.reset();
    handle_ = hEvent;
    const auto event = winshim::detail::eventOf(hEvent);
    if (!event) return;
    event_ = event;
    readable_ = new QSocketNotifier(event->descriptor(), QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, [this] { onReadable(); });
}

bool QWinEventNotifier::isEnabled() const { return readable_ && readable_->isEnabled(); }

void QWinEventNotifier::setEnabled(bool enable) {
    if (readable_) readable_->setEnabled(enable);
}

void QWinEventNotifier::onReadable() {
    auto* event = static_cast<winshim::detail::EventObject*>(event_.get());
    // Another waiter may have taken the signal first.
    if (event && event->take()) emit activated(handle_, QPrivateSignal());
}
