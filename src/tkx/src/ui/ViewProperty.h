// The property pattern of the objects QML binds to (the pages' views, the palette): a plain
// member that QML reads and writes, with a change signal carrying the new value, emitted only
// when a write changes the member (an equal write emits nothing). TKX_VIEW_PROPERTY(bool, paid)
// gives paid(), set_paid() and paidChanged(bool); the member starts value-initialised (false,
// 0, empty).
#pragma once

#include <QObject>

#define TKX_VIEW_PROPERTY(Type, name)                                     \
    Q_PROPERTY(Type name READ name WRITE set_##name NOTIFY name##Changed) \
 public:                                                                  \
    Type name() const { return m_##name; }                                \
    void set_##name(const Type& value) {                                  \
        if (m_##name == value) return;                                    \
        m_##name = value;                                                 \
        emit name##Changed(m_##name);                                     \
    }                                                                     \
    Q_SIGNAL void name##Changed(Type value);                              \
                                                                          \
 private:                                                                 \
    Type m_##name{};
