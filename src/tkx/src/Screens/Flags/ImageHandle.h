// One location's flag as QML sees it: the address of its picture, the application logo until
// the flag's file is in the cache. Made and owned by FlagsProvider, never by the QML engine.
#pragma once

#include <QObject>
#include <QString>

class ImageHandle : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString url READ url NOTIFY urlChanged)
 public:
    explicit ImageHandle(QObject* parent = nullptr) : QObject(parent) {}

    QString url() const { return value; }
    void setUrl(const QString& url) {
        if (value == url) return;
        value = url;
        emit urlChanged();
    }

 signals:
    void urlChanged();

 private:
    QString value;
};
