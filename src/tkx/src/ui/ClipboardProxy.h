// Lets QML put text on the system clipboard (QML type Clipboard).
#pragma once

#include <QObject>
#include <QString>

class ClipboardProxy : public QObject {
    Q_OBJECT
 public:
    explicit ClipboardProxy(QObject* parent = nullptr);
    Q_INVOKABLE void setText(const QString& text);
};
