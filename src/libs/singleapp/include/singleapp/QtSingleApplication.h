// A QApplication that knows whether another instance of the same program runs
// for the same user, and can pass a message to it.
#pragma once

#include <QApplication>
#include <QString>

class SingleInstance;

class QtSingleApplication : public QApplication {
    Q_OBJECT

 public:
    // Identity: the executable's path.
    QtSingleApplication(int& argc, char** argv, bool GUIenabled = true);
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    bool isRunning();
    QString id() const;

 public slots:
    bool sendMessage(const QString& message, int timeout = 5000);

 signals:
    void messageReceived(const QString& message);

 private:
    SingleInstance* instance_;
};
