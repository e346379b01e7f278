// A QCoreApplication that knows whether another instance of the same program
// runs for the same user, and can pass a message to it.
#pragma once

#include <QCoreApplication>
#include <QString>

class SingleInstance;

class QtSingleCoreApplication : public QCoreApplication {
    Q_OBJECT

 public:
    // Identity: the executable's path.
    QtSingleCoreApplication(int& argc, char** argv);
    QtSingleCoreApplication(const QString& id, int& argc, char** argv);
    ~QtSingleCoreApplication() override;

    bool isRunning();
    QString id() const;

 public slots:
    bool sendMessage(const QString& message, int timeout = 5000);

 signals:
    void messageReceived(const QString& message);

 private:
    SingleInstance* instance_;
};
