/*
 * Turns the conversation into list rows, rebuilding them all on each load. loadMessages() keeps
 * the messages it was given, makes rows from them and from any pending text, sorts by id, then
 * walks the sorted rows to mark where days begin. reload() and setPendingMessage() take the same
 * path with the kept messages, so labels, order and day marks are computed together.
 */
#include "models/ChatModel.h"

#include <QDateTime>
#include <QStandardItem>

#include <cstdint>
#include <limits>
#include <stdexcept>

namespace {

// Reads back the decimal text stored under SecondsRole, so that days can be compared in the sorted
// order of the rows, which may differ from that of the messages.
QDateTime localTimeOf(const QStandardItem* item) {
    return QDateTime::fromSecsSinceEpoch(item->data(ChatModel::SecondsRole).toString().toLongLong());
}

}  // namespace

ChatModel::ChatModel(std::function<QLocale()> locale, QObject* parent)
    : QStandardItemModel(parent), locale_(std::move(locale)) {
    if (!locale_) throw std::invalid_argument("the chat model needs the application's locale");
    setSortRole(IdRole);
}

QHash<int, QByteArray> ChatModel::roleNames() const {
    return {{AuthorRole, "author"},
            {DateTimeRole, "datetime"},
            {MessageTimeRole, "messageTime"},
            {MessageRole, "message"},
            {IdRole, "id"},
            {DateHolderRole, "dateHolder"},
            {LogsRole, "logs"},
            {PendingRole, "pending"}};
}

void ChatModel::reload() {
    // A copy, because loadMessages() assigns loaded_ while its argument is still in use.
    const std::vector<Message> messages = loaded_;
    loadMessages(messages);
}

void ChatModel::setPendingMessage(const QString& text) {
    // The same text again keeps its first sending time and spares a rebuild.
    if (text == pending_) return;
    pending_ = text;
    pendingSince_ = QDateTime::currentSecsSinceEpoch();
    reload();
}

void ChatModel::loadMessages(const std::vector<Message>& messages) {
    loaded_ = messages;
    clear();
    const QLocale locale = locale_();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const Message& m = messages[i];
        auto* item = new QStandardItem;
        item->setData(QString::fromStdString(m.from), AuthorRole);
        const bool logs = m.message == kLogSent || m.message == kLogFilesSent;
        // The service's marker is no text for the user: the row says it in the program's words.
        item->setData(logs ? tr("Logs sent to support") : QString::fromStdString(m.message), MessageRole);
        item->setData(QString::number(m.time), SecondsRole);
        const QDateTime local = QDateTime::fromSecsSinceEpoch(m.time);
        item->setData(locale.toString(local, "dd MMMM yyyy"), DateTimeRole);
        item->setData(locale.toString(local, "hh:mm"), MessageTimeRole);
        item->setData(m.id, IdRole);
        item->setData(false, DateHolderRole);
        item->setData(logs, LogsRole);
        item->setData(false, PendingRole);
        appendRow(item);
        // Two "log sent" in a row show as one.
        if (i + 1 < messages.size() && m.message == kLogSent && messages[i + 1].message == kLogSent) ++i;
    }
    if (!pending_.isEmpty()) {
        // After every message the service numbered: it has not numbered this one yet.
        auto* item = new QStandardItem;
        const QDateTime local = QDateTime::fromSecsSinceEpoch(pendingSince_);
        item->setData(QStringLiteral("user"), AuthorRole);
        item->setData(pending_, MessageRole);
        item->setData(QString::number(pendingSince_), SecondsRole);
        item->setData(locale.toString(local, "dd MMMM yyyy"), DateTimeRole);
        item->setData(tr("Sending…"), MessageTimeRole);
        // The largest id comes first in descending order, which puts this row at the top.
        item->setData(std::numeric_limits<std::int32_t>::max(), IdRole);
        item->setData(false, DateHolderRole);
        item->setData(false, LogsRole);
        item->setData(true, PendingRole);
        appendRow(item);
    }
    sort(0, Qt::DescendingOrder);

    const int rows = rowCount();
    if (rows == 0) return;
    QDateTime previous = localTimeOf(item(0));
    // Rows run from newest to oldest, so a day's first message is the one just before the date
    // drops. With 10 May 09:00, 9 May 23:50 and 9 May 08:00, row 0 is marked because row 1 lies
    // one day earlier; rows 1 and 2 share a day, so row 1 is not.
    for (int r = 1; r < rows; ++r) {
        const QDateTime current = localTimeOf(item(r));
        if (current.daysTo(previous) > 0) item(r - 1)->setData(true, DateHolderRole);
        previous = current;
    }
    // The oldest row has no older one to compare with, so it starts its day by definition; a
    // single row is marked here too.
    item(rows - 1)->setData(true, DateHolderRole);
}
