/*
 * Runs one query as a race between the child's reply, its exit or error, a timeout and a cancel.
 * The first outcome sets done_, stops the timer and the child and emits its signals; later
 * outcomes see done_ and return. `finished` comes last on each of these paths, and dotQuery relies
 * on it to delete the worker and end its thread. The handlers share their state without a lock, so
 * they must all run on the worker's thread.
 */
#include "web/DoTOpenSSLWorker.h"

#include "common/mask_host_names.h"
#include "web/DnsMessages.h"
#include "web/LogMask.h"

#include <spdlog/spdlog.h>
#include <QTimer>

namespace {
constexpr int kMaxReply = 4096;
constexpr int kMaxErrorOutput = 4096;
}  // namespace

// The process and the timer are children of the worker, so moveToThread takes them along and they
// are deleted with it.
DoTOpenSSLWorker::DoTOpenSSLWorker(QString program, QString caFile, QString address, quint16 port, QString serverName,
                                   QString txtName, QByteArray framedQuery, int timeoutMs)
    : program_(std::move(program)),
      caFile_(std::move(caFile)),
      address_(std::move(address)),
      port_(port),
      serverName_(std::move(serverName)),
      txtName_(std::move(txtName)),
      framedQuery_(std::move(framedQuery)),
      timeoutMs_(timeoutMs),
      process_(new QProcess(this)),
      timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &DoTOpenSSLWorker::onTimeout);
    connect(process_, &QProcess::started, this, &DoTOpenSSLWorker::onStarted);
    connect(process_, &QProcess::readyReadStandardError, this, &DoTOpenSSLWorker::onReadyReadStandardError);
    connect(process_, &QProcess::readyReadStandardOutput, this, &DoTOpenSSLWorker::onReadyReadStandardOutput);
    connect(process_, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &DoTOpenSSLWorker::onFinished);
    connect(process_, &QProcess::errorOccurred, this, &DoTOpenSSLWorker::onErrorOccurred);
}

DoTOpenSSLWorker::~DoTOpenSSLWorker() {
    // A worker destroyed while its child still runs must not leave it behind.
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(200);
    }
}

QStringList DoTOpenSSLWorker::arguments() const {
    const QString endpoint = address_ + ":" + QString::number(port_);
    // -quiet keeps session details out of the output, where the reply's length is expected first.
    // -ign_eof keeps the connection open after onStarted closes the input; without it the tool
    // could quit before the reply arrives.
    QStringList args{"s_client", "-connect", endpoint, "-servername", serverName_, "-quiet", "-ign_eof"};
    // Without a bundle of its own the tool verifies against the system's store.
    if (!caFile_.isEmpty()) args << "-CAfile" << caFile_;
    // Verify the peer's chain and name, and end the connection when either fails.
    args << "-verify"
         << "9"
         << "-verify_return_error"
         << "-verify_hostname" << serverName_;
    return args;
}

void DoTOpenSSLWorker::start() {
    // A cancel may be delivered before the start; the child is then not launched.
    if (done_) return;
    const QString endpoint = address_ + ":" + QString::number(port_);
    // The address, server name and record name are configured values: masked in the log.
    spdlog::debug("DoTOpenSSLWorker::start \xE2\x80\x94 {} SNI={}", maskForLog(endpoint.toStdString()),
                  maskHostNames(serverName_.toStdString()));
    spdlog::debug("exec  = {}", program_.toStdString());
    spdlog::debug("cert  = {}", caFile_.toStdString());
    spdlog::debug("qname = {}", maskHostNames(txtName_.toStdString()));
    process_->setProgram(program_);
    process_->setArguments(arguments());
    timer_->setInterval(timeoutMs_);
    // Started before the process, so the limit covers launch, handshake and reply together.
    timer_->start();
    process_->start(QIODevice::ReadWrite);
}

void DoTOpenSSLWorker::cancel() {
    if (done_) return;
    spdlog::debug("DoTOpenSSLWorker::cancel");
    done_ = true;
    timer_->stop();
    stopProcess();
    // Neither `succeeded` nor `failed` is emitted on a cancel, but `finished` must be, or the
    // worker and its thread would stay.
    emit finished();
}

void DoTOpenSSLWorker::onStarted() {
    if (done_) return;
    const qint64 written = process_->write(framedQuery_);
    // The channel closes once the buffered query has been written, so closing it at once loses
    // nothing.
    if (written == framedQuery_.size()) process_->closeWriteChannel();
    else fail("Failed to write full DNS query to openssl stdin");
}

void DoTOpenSSLWorker::onReadyReadStandardOutput() {
    if (done_) return;
    output_.append(process_->readAllStandardOutput());
    // Output arrives in pieces of any size, so this handler gathers them and returns until the
    // frame is whole. A prefix of 0x00 0x1D announces 29 bytes, so parsing waits for 31.
    if (output_.size() < 2) return;
    const int length = (uint8_t(output_[0]) << 8) | uint8_t(output_[1]);
    if (length == 0) return fail("bad response length 0");
    if (length > kMaxReply) return fail("response too big");
    if (output_.size() < length + 2) return;
    const QByteArray reply = output_.mid(2, length);
    QString text;
    try {
        text = parseDotTxtReply(reply);
    } catch (const std::exception& e) {
        return fail(QString("Failed to parse DNS response: %1").arg(QString::fromUtf8(e.what())));
    }
    if (done_) return;
    // Set before stopProcess, whose wait can report the child's exit while still inside it;
    // onFinished must then find done_ set, or it would report a failure as well.
    done_ = true;
    timer_->stop();
    stopProcess();
    emit succeeded(text);
    emit finished();
}

void DoTOpenSSLWorker::onReadyReadStandardError() {
    // Read even when the buffer is full or the outcome is known, so the pipe keeps draining; only
    // the first 4096 bytes are kept.
    const QByteArray chunk = process_->readAllStandardError();
    const int room = kMaxErrorOutput - errorOutput_.size();
    if (room > 0) errorOutput_.append(chunk.left(room));
}

void DoTOpenSSLWorker::onFinished(int exitCode, QProcess::ExitStatus) {
    if (done_) return;
    // Output may still be buffered when the exit is reported.
    onReadyReadStandardError();
    onReadyReadStandardOutput();
    // The output just read may have completed the reply or failed the query, and then the exit
    // code no longer matters.
    if (done_) return;
    if (exitCode != 0) fail(QString("openssl exited with code %1").arg(exitCode));
    else fail("openssl exited before DNS response was read");
}

// A program that cannot be launched is reported here, as QProcess emits no `finished` for it.
void DoTOpenSSLWorker::onErrorOccurred(QProcess::ProcessError error) {
    if (done_) return;
    fail(QString("QProcess error %1: %2").arg(int(error)).arg(process_->errorString()));
}

void DoTOpenSSLWorker::onTimeout() {
    if (done_) return;
    fail("DoT via openssl timeout");
}

void DoTOpenSSLWorker::fail(const QString& message) {
    if (done_) return;
    done_ = true;
    timer_->stop();
    // Stopping comes before the message is built, so error output that arrives during the wait can
    // still be included.
    stopProcess();
    QString text = message;
    if (!errorOutput_.isEmpty()) text += " | stderr: " + QString::fromUtf8(errorOutput_);
    emit failed(text);
    emit finished();
}

// Blocks the worker's thread for up to 200 ms after the polite request and up to 200 ms more after
// the kill.
void DoTOpenSSLWorker::stopProcess() {
    if (process_->state() == QProcess::NotRunning) return;
    process_->terminate();
    if (!process_->waitForFinished(200)) {
        spdlog::warn("DoTOpenSSLWorker: openssl did not finish after terminate, killing");
        process_->kill();
        process_->waitForFinished(200);
    }
}
