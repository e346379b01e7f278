// Drives one DNS-over-TLS query through the OpenSSL command-line tool (s_client) as a
// child process: writes the length-framed query to its input and reads the framed
// reply from its output. Lives on a QThread of its own; see dotQuery.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

class QTimer;

class DoTOpenSSLWorker : public QObject {
    Q_OBJECT
 public:
    DoTOpenSSLWorker(QString program, QString caFile, QString address, quint16 port, QString serverName,
                     QString txtName, QByteArray framedQuery, int timeoutMs);
    ~DoTOpenSSLWorker() override;

    // Arguments given to the tool: the peer must present a certificate of the CA
    // bundle for the server name, or the tool ends the connection.
    QStringList arguments() const;

 signals:
    void succeeded(QString txt);
    void failed(QString msg);
    void finished();

 public slots:
    void start();
    void cancel();

 private:
    void onStarted();
    void onReadyReadStandardOutput();
    void onReadyReadStandardError();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onErrorOccurred(QProcess::ProcessError error);
    void onTimeout();
    void fail(const QString& message);
    void stopProcess();

    QString program_;
    QString caFile_;
    QString address_;
    quint16 port_;
    QString serverName_;
    QString txtName_;
    QByteArray framedQuery_;
    int timeoutMs_;
    QProcess* process_;
    QTimer* timer_;
    QByteArray output_;
    QByteArray errorOutput_;
    bool done_ = false;
};
