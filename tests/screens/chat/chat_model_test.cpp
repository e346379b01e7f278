// The chat model's rows for tables of histories, in fixed time zones and locales: order,
// date and time labels, the rows that start a day, and the log-upload rows (in the program's
// words, not the service's marker); and the rule that finds a message whose send was cut.
#include "models/ChatModel.h"
#include "models/SentMessage.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

// Changes the zone of the whole process, not of one model: setenv replaces any earlier value and
// tzset makes the C library take it up. The zone then holds until the next call, so call this
// before loading the messages whose labels are checked.
void useTimeZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

class ChatModelTest : public ::testing::Test {
 protected:
    // Runs before each test of the fixture, so a zone set inside one test does not carry over into
    // the next.
    void SetUp() override {
        useTimeZone("Europe/Moscow");  // UTC+3, no daylight saving time since 2014
    }

    // One line per row: id, author, message, datetime, messageTime, dateHolder, logs.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (int r = 0; r < model.rowCount(); ++r) {
            const QModelIndex i = model.index(r, 0);
            auto s = [&](int role) { return i.data(role).toString().toStdString(); };
            // The flags add a word only when true, so a plain row ends with its time: "2 c 'z' 15
            // November 2023 01:13". PendingRole is not part of the line; tests that care about it
            // must ask for the role itself.
            out.push_back(s(ChatModel::IdRole) + " " + s(ChatModel::AuthorRole) + " '" + s(ChatModel::MessageRole) +
                          "' " + s(ChatModel::DateTimeRole) + " " + s(ChatModel::MessageTimeRole) +
                          (i.data(ChatModel::DateHolderRole).toBool() ? " date" : "") +
                          (i.data(ChatModel::LogsRole).toBool() ? " logs" : ""));
        }
        return out;
    }

    QLocale locale{QLocale::English, QLocale::UnitedStates};
    // The model is given a function, not a locale, so a test can assign to the locale member and
    // the next load uses it. The member is declared first because the function reads it: it is
    // then built before the model and destroyed after it.
    ChatModel model{[this] { return locale; }};
};

// 2023-11-14 22:13:20 UTC = 2023-11-15 01:13:20 in Moscow.
constexpr std::int64_t kT = 1700000000;

TEST_F(ChatModelTest, RolesAndTheirNames) {
    const auto names = model.roleNames();
    // Eight names in all, together with the eight matches below, leave no room for another, so
    // role 260 has no name although it has data: the time as the plain number of seconds.
    EXPECT_EQ(names.size(), 8);
    const std::map<int, QByteArray> expected = {{257, "author"},  {258, "datetime"}, {259, "messageTime"},
                                                {261, "message"}, {262, "id"},       {263, "dateHolder"},
                                                {264, "logs"},    {265, "pending"}};
    for (const auto& [role, name] : expected) EXPECT_EQ(names.value(role), name) << role;
    EXPECT_EQ(model.sortRole(), 262);

    model.loadMessages({{"support", 5, "hi", kT}});
    EXPECT_EQ(model.index(0, 0).data(260).toString(), "1700000000");
    // The id is also the sort role, so its type matters: as text, "10" would sort below "9".
    EXPECT_EQ(model.index(0, 0).data(262).type(), QVariant::Int);
    model.loadMessages({});
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ChatModelTest, RowsForHistories) {
    struct Case {
        const char* name;
        std::vector<Message> history;
        std::vector<std::string> rows;
    };
    // Rows are listed from the top, highest id first, so the date flag falls on the lowest line of
    // each day. In the third case kT is 01:13 in Moscow and kT - 3600 is 00:13 of the same day, so
    // id 2 carries the date and id 3 does not. In the log cases a "log sent" right after a shown
    // one is dropped and the next is shown again, so ids 1, 2, 3 give rows 1 and 3. "log files
    // sent" is never merged, and the marker must match exactly, in case and spaces.
    const std::vector<Case> cases = {
        {"one message", {{"user", 1, "hello", kT}}, {"1 user 'hello' 15 November 2023 01:13 date"}},
        {"highest id first, equal ids keep the reply's order",
         {{"a", 3, "x", kT}, {"b", 1, "y", kT}, {"c", 2, "z", kT}, {"d", 2, "w", kT}},
         {"3 a 'x' 15 November 2023 01:13", "2 c 'z' 15 November 2023 01:13", "2 d 'w' 15 November 2023 01:13",
          "1 b 'y' 15 November 2023 01:13 date"}},
        {"the date shows above the first message of each day",
         {{"user", 1, "a", kT - 86400},
          {"support", 2, "b", kT - 3600},
          {"user", 3, "c", kT + 60},
          {"support", 4, "d", kT + 86400 * 3}},
         {"4 support 'd' 18 November 2023 01:13 date", "3 user 'c' 15 November 2023 01:14",
          "2 support 'b' 15 November 2023 00:13 date", "1 user 'a' 14 November 2023 01:13 date"}},
        // 20:55 and 21:05 UTC straddle midnight in Moscow.
        {"a few minutes across local midnight are two days",
         {{"user", 1, "before", 1700081700}, {"user", 2, "after", 1700082300}},
         {"2 user 'after' 16 November 2023 00:05 date", "1 user 'before' 15 November 2023 23:55 date"}},
        {"time 0", {{"user", 1, "epoch", 0}}, {"1 user 'epoch' 01 January 1970 03:00 date"}},
        {"log uploads, and two \"log sent\" in a row show once",
         {{"user", 1, "log sent", kT},
          {"user", 2, "log sent", kT},
          {"user", 3, "hello", kT},
          {"user", 4, "log files sent", kT},
          {"user", 5, "log files sent", kT},
          {"user", 6, "Log sent", kT},
          {"user", 7, "log sent ", kT}},
         {"7 user 'log sent ' 15 November 2023 01:13", "6 user 'Log sent' 15 November 2023 01:13",
          "5 user 'Logs sent to support' 15 November 2023 01:13 logs",
          "4 user 'Logs sent to support' 15 November 2023 01:13 logs", "3 user 'hello' 15 November 2023 01:13",
          "1 user 'Logs sent to support' 15 November 2023 01:13 date logs"}},
        {"three \"log sent\" give two rows",
         {{"user", 1, "log sent", kT}, {"user", 2, "log sent", kT}, {"user", 3, "log sent", kT}},
         {"3 user 'Logs sent to support' 15 November 2023 01:13 logs",
          "1 user 'Logs sent to support' 15 November 2023 01:13 date logs"}},
    };
    for (const auto& c : cases) {
        // All cases share one model, so each load has to replace the rows of the case before it
        // completely.
        model.loadMessages(c.history);
        EXPECT_EQ(rows(), c.rows) << c.name;
    }
}

// The user's message on its way comes after every message of the service's, the newest row, as
// the user's, said to be sent (and in the user's words: a text like the marker of a log upload is
// what was typed); it stays through every load until it is taken away.
TEST_F(ChatModelTest, TheMessageOnItsWayIsTheNewestRowUntilTakenAway) {
    const std::vector<Message> history = {{"support", 7, "hi", kT}, {"user", 8, "hello", kT}};
    model.loadMessages(history);
    model.setPendingMessage("log sent");
    ASSERT_EQ(model.rowCount(), 3);
    const QModelIndex pending = model.index(0, 0);
    EXPECT_EQ(pending.data(ChatModel::AuthorRole).toString(), "user");
    EXPECT_EQ(pending.data(ChatModel::MessageRole).toString(), "log sent");
    EXPECT_EQ(pending.data(ChatModel::MessageTimeRole).toString(), QString::fromUtf8("Sending…"));
    EXPECT_TRUE(pending.data(ChatModel::PendingRole).toBool());
    EXPECT_FALSE(pending.data(ChatModel::LogsRole).toBool());
    EXPECT_EQ(pending.data(ChatModel::DateTimeRole).toString(),
              locale.toString(QDateTime::currentDateTime(), "dd MMMM yyyy"));
    EXPECT_FALSE(model.index(1, 0).data(ChatModel::PendingRole).toBool());
    EXPECT_TRUE(model.index(0, 0).data(ChatModel::DateHolderRole).toBool()) << "today, after a day long past";

    model.loadMessages({{"support", 9, "newer", kT}});
    // One loaded message replaces the two earlier ones, and the pending row is counted on top of
    // it.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.index(0, 0).data(ChatModel::PendingRole).toBool()) << "above a message numbered since";
    model.reload();
    EXPECT_TRUE(model.index(0, 0).data(ChatModel::PendingRole).toBool());

    // An empty text is the signal to take the pending message away; the loaded history must be
    // left as it was.
    model.setPendingMessage("");
    EXPECT_EQ(rows(), std::vector<std::string>{"9 support 'newer' 15 November 2023 01:13 date"});
}

TEST_F(ChatModelTest, DaysFollowTheTimeZoneAndNamesTheLocaleOfEachReload) {
    const std::vector<Message> history = {{"user", 1, "before", 1700081700}, {"user", 2, "after", 1700082300}};
    // The two times are 20:55 and 21:05 UTC, which is one day here but two in Moscow, so only the
    // older row carries the date.
    useTimeZone("UTC");
    model.loadMessages(history);
    EXPECT_EQ(rows(), (std::vector<std::string>{"2 user 'after' 15 November 2023 21:05",
                                                "1 user 'before' 15 November 2023 20:55 date"}));
    // Eight hours behind UTC, time 0 still belongs to the last day of 1969.
    useTimeZone("America/Los_Angeles");
    model.loadMessages({{"user", 1, "epoch", 0}});
    EXPECT_EQ(rows(), std::vector<std::string>{"1 user 'epoch' 31 December 1969 16:00 date"});

    // Only the fixture's member changes; the model was built with the English locale and has to
    // ask again to give the Russian month name.
    locale = QLocale(QLocale::Russian, QLocale::Russia);
    useTimeZone("Europe/Moscow");
    model.loadMessages({{"user", 1, "a", kT}});
    EXPECT_EQ(model.index(0, 0).data(ChatModel::DateTimeRole).toString(), QString::fromUtf8("15 ноября 2023"));
    EXPECT_EQ(model.index(0, 0).data(ChatModel::MessageTimeRole).toString(), "01:13");
}

TEST_F(ChatModelTest, TimesBeyondTheCalendarLeaveEmptyLabels) {
    // INT64_MAX seconds lies beyond what QDateTime can represent, as it counts milliseconds in 64
    // bits. The higher id puts this message in row 0, so the checks below fall on its neighbour,
    // which must keep its text and its date flag.
    model.loadMessages({{"user", 2, "far", INT64_MAX}, {"user", 1, "near", kT}});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.index(1, 0).data(ChatModel::MessageRole).toString(), "near");
    EXPECT_TRUE(model.index(1, 0).data(ChatModel::DateHolderRole).toBool());
}

// A message whose send was cut is the user's, with the same text, numbered above the newest
// message read before the send went out, whatever its time. The same words sent before (a minute
// ago or long ago), the support team's words and another text are not it.
TEST(SentMessageTest, ACutMessageIsFoundOnlyWhenStoredSinceTheSendBegan) {
    constexpr std::int64_t now = 1700000000;
    const std::vector<Message> before = {{"support", 4, "Hello", now - 100}, {"user", 5, "Are you there?", now - 50}};
    // Works on a copy of the earlier conversation, so the rows of the table do not add to each
    // other.
    const auto with = [&](Message m) {
        std::vector<Message> h = before;
        h.push_back(std::move(m));
        return h;
    };
    const struct {
        const char* name;
        std::vector<Message> history;
        // The highest id read before the send; a match must be strictly above it. The same message
        // with id 6 is found against 5 but not against 6. With nothing read it is the smallest
        // 32-bit value, so that even id 1 counts as new.
        std::int32_t newestBefore;
        bool found;
    } cases[] = {
        {"stored after the newest read", with({"user", 6, "Are you there?", now + 1}), 5, true},
        {"stored, the service's clock behind", with({"user", 6, "Are you there?", now - 3600}), 5, true},
        {"only the same words sent a minute before", before, 5, false},
        {"the same words sent before, read since", with({"user", 6, "Are you there?", now - 10}), 6, false},
        {"the support team's words", with({"support", 6, "Are you there?", now + 1}), 5, false},
        {"another text", with({"user", 6, "Are you there? ", now + 1}), 5, false},
        {"into an empty conversation",
         {{"user", 1, "Are you there?", now}},
         std::numeric_limits<std::int32_t>::min(),
         true},
        {"nothing in the conversation", {}, std::numeric_limits<std::int32_t>::min(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(holdsSentMessage(c.history, "Are you there?", c.newestBefore), c.found) << c.name;
    // This is the value that holdsSentMessage takes as its lower bound: the highest of ids 4 and
    // 5, or for an empty list the same minimum that the table uses for an empty conversation.
    EXPECT_EQ(newestIdOf(before), 5);
    EXPECT_EQ(newestIdOf({}), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
