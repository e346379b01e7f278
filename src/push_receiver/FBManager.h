// The receiver's orchestrator: opens the link to the GUI, proves itself with
// the per-launch secret, gets the credentials (stored, or by a fresh
// registration), listens, and writes the token and every message text to the
// GUI as frames. Every failure, and the loss of the link, quits the program.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;

class FBManager : public QObject {
    Q_OBJECT

 public:
    // `linkSecret`: the secret the GUI gave this launch; unused when standalone.
    // Throws when the web-push keys cannot be generated.
    FBManager(int guiPort, const QString& settingsIni, bool standalone, const QString& linkSecret,
              QObject* parent = nullptr);
    ~FBManager() override;

    void start();

 private:
    class Impl;
    friend class Impl;

    Impl* impl;
    int guiPort;
    QPointer<QTcpSocket> socket;
    bool standalone;
    QString linkSecret;
};
