// The list model behind the support page's message list: one row per message, newest
// (highest id) first, with the date and time labels in the application's locale, the rows
// that start a new local day, and the rows that stand for a log upload (which read in the
// program's own words, in the language of the reload, instead of the service's marker); and
// after them, newest of all, the user's message on its way, if one is, as being sent.
#pragma once

#include "models/Message.h"

#include <QStandardItemModel>
#include <QString>

#include <QLocale>

#include <functional>
#include <vector>

class ChatModel : public QStandardItemModel {
    Q_OBJECT
 public:
    enum Roles {
        AuthorRole = Qt::UserRole + 1,  // "author": `from`
        DateTimeRole,                   // "datetime": local date, "dd MMMM yyyy"
        MessageTimeRole,                // "messageTime": local time of day, "hh:mm"
        SecondsRole,                    // the time in whole seconds, as decimal text
        MessageRole,                    // "message" (a log upload's row: the program's words)
        IdRole,                         // "id": the sort role
        DateHolderRole,                 // "dateHolder": the date label shows above this row
        LogsRole,                       // "logs": a log upload
        PendingRole,                    // "pending": the message on its way (its time: that it is sent)
    };

    // The texts by which the service marks a log upload in the history, compared byte for byte.
    static constexpr char kLogSent[] = "log sent";
    static constexpr char kLogFilesSent[] = "log files sent";

    // `locale` names the application's locale at each reload.
    explicit ChatModel(std::function<QLocale()> locale, QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // Replaces the whole content with `messages` (in the reply's order).
    void loadMessages(const std::vector<Message>& messages);
    // The same messages again, labelled in the locale and language of now (after a switch).
    void reload();
    // The user's message on its way, shown after the messages until it is replaced; empty: none.
    void setPendingMessage(const QString& text);

 private:
    std::function<QLocale()> locale_;
    std::vector<Message> loaded_;
    QString pending_;
    // When the message on its way was sent, in seconds since 1970-01-01 00:00 UTC.
    qint64 pendingSince_ = 0;
};
