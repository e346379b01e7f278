// The log upload through the real web transport: what the archive holds (read back with
// Python's zipfile), how the form is framed (Python's email parser), that every upload has
// an archive of its own that only its user can read and that goes when the upload ends, and
// that a broken archive is never sent.
#include "ChatTestSupport.h"
#include "data/ChatRepository.h"
#include "data/LogsArchive.h"
#include "program/AppVersion.h"
#include "testsupport/Process.h"
#include "testsupport/TempDir.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QRegularExpression>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using namespace chattest;

// A kernel file that not even root may read: opening it fails for any user.
constexpr char kUnreadable[] = "/proc/sys/vm/drop_caches";

// Chains SHA-256 digests, starting from the seed's decimal digits, until there are enough bytes.
// The same seed gives the same bytes, and deflate cannot shrink them, so an archive of them stays
// about as large as its input. Digests are 32 bytes long, so the truncate matters for sizes that
// are not a multiple of 32.
QByteArray noise(int size, int seed) {
    QByteArray bytes;
    QByteArray block = QByteArray::number(seed);
    while (bytes.size() < size) {
        block = QCryptographicHash::hash(block, QCryptographicHash::Sha256);
        bytes.append(block);
    }
    bytes.truncate(size);
    return bytes;
}

// Lowercase hex, the form in which the zip listing's digests are compared.
std::string sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

// The archive folders of uploads in progress.
QStringList archiveFolders() {
    // Lists names sorted, which is Qt's default. A link to a folder counts as a folder here and a
    // plain file does not; the leftovers test below relies on both.
    const QDir data(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    return data.entryList({"logs-upload-*"}, QDir::Dirs | QDir::Hidden);
}

// The script prints the archive's contents as JSON; a tool output that is not JSON throws and
// fails the test.
nlohmann::json inspectZip(const std::string& path) {
    return nlohmann::json::parse(runTool(TKX_PYTHON3, {TKX_CHAT_TEST_DIR "/inspect_zip.py", path}));
}

// Unlike the request tests' fixture this one leaves the conversation cache alone, since uploads
// are judged by the archive and the form.
class ChatUploadTest : public ChatFixture {
 protected:
    void SetUp() override {
        ChatFixture::SetUp();
        repo = std::make_unique<ChatRepository>(executer, logsFolderOfTest());
    }

    // Blocks until the upload ends or 20 seconds pass, so a test can look for leftover folders
    // straight after it.
    Outcome<std::string> upload(const std::string& token = "upload-token") {
        Recorder<std::string> r(repo->sendLogFiles(token));
        return r.wait(20s);
    }

    std::unique_ptr<ChatRepository> repo;
};

TEST_F(ChatUploadTest, ArchiveHoldsEveryLogFileDeflatedAndStampedWhenPacked) {
    const QByteArray small("started\nconnected\n");
    const QByteArray large = noise(1 << 20, 1);
    writeLog("Talvex VPN.log", small);
    writeLog("tkxfb.log", large);
    writeLog("empty.log", "");
    writeLog("notes.txt", "not a log");
    writeLog(".hidden.log", "hidden");
    // A folder whose name ends in .log: the name alone must not get it packed.
    QDir(logsFolder()).mkpath("old.log");
    QDir(logsFolder()).mkpath("sub");
    writeLog("sub/inner.log", "in a sub-folder");
    // The link's name passes as a log but opening it fails. The upload has to go on: the log gets
    // a warning and the archive an entry of size 0.
    ASSERT_EQ(::symlink(kUnreadable, (logsFolder() + "/locked.log").toUtf8().constData()), 0);
    // The entries carry the time of packing, not the files' own.
    struct utimbuf old {
        978307200, 978307200
    };
    ::utime((logsFolder() + "/tkxfb.log").toUtf8().constData(), &old);

    server.reply("POST", "/support-file", {200, {}, "stored"});
    // Zip times have a resolution of two seconds: a file packed at 12:00:05 may read 12:00:04. The
    // window is therefore opened two seconds early and closed one second late.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    const auto o = upload("secret-token-77");
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    ASSERT_TRUE(o.completed) << o.error;
    EXPECT_EQ(o.values, std::vector<std::string>{"stored"});
    EXPECT_TRUE(logContains("sendLogFiles: cannot open log file for reading - " +
                            (logsFolder() + "/locked.log").toStdString()));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, "/support-file");
    EXPECT_EQ(r.header("X-TKX-Token"), "secret-token-77");
    EXPECT_EQ(r.header("X-TKX-Platform"), "win");
    EXPECT_EQ(r.header("X-TKX-Build"), kBuildIdentifier);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{7}$").match(QString::fromStdString(r.header("X-TKX-Build"))).hasMatch());
    EXPECT_EQ(r.header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u) << r.header("Content-Type");
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].name, "file");
    EXPECT_EQ(r.files[0].filename, "logs.zip");
    EXPECT_EQ(r.files[0].contentType, "application/octet-stream");

    tkxtest::TempDir dir;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the script opens it.
    std::ofstream(dir.file("received.zip"), std::ios::binary) << r.files[0].content;
    const auto zip = inspectZip(dir.file("received.zip"));
    EXPECT_TRUE(zip["bad"].is_null());
    EXPECT_EQ(zip["comment"], "");
    // The map sorts by name, capitals first, so the check below does not depend on the order of
    // packing.
    std::map<std::string, nlohmann::json> entries;
    for (const auto& e : zip["entries"]) entries[e["name"]] = e;
    std::vector<std::string> names;
    for (const auto& [name, e] : entries) names.push_back(name);
    // The text file, the hidden log, the folder named like a log and the log in the sub-folder are
    // all absent, while the empty log is present.
    EXPECT_EQ(names, (std::vector<std::string>{"Talvex VPN.log", "empty.log", "locked.log", "tkxfb.log"}));
    EXPECT_EQ(entries["Talvex VPN.log"]["sha256"], sha256(small));
    EXPECT_EQ(entries["tkxfb.log"]["sha256"], sha256(large));
    EXPECT_EQ(entries["tkxfb.log"]["size"], 1 << 20);
    EXPECT_EQ(entries["locked.log"]["size"], 0);
    for (const auto& [name, e] : entries) {
        EXPECT_EQ(e["method"], 8) << name;  // deflate
        EXPECT_EQ(e["extra"], 0) << name;
        EXPECT_EQ(e["comment"], "") << name;
        EXPECT_FALSE(e["encrypted"].get<bool>()) << name;
        const auto t = e["date_time"];
        const QDateTime stamp(QDate(t[0], t[1], t[2]), QTime(t[3], t[4], t[5]));
        EXPECT_TRUE(stamp >= before && stamp <= after)
            << name << ": " << stamp.toString().toStdString() << " not in " << before.toString().toStdString();
    }

    EXPECT_TRUE(archiveFolders().isEmpty()) << archiveFolders().join(",").toStdString();
    // The token travels in its header alone: no log line holds it.
    for (const auto& line : logLines()) EXPECT_EQ(line.find("secret-token-77"), std::string::npos) << line;
}

TEST_F(ChatUploadTest, FormIsOnePartNamedFileWithTheArchive) {
    writeLog("Talvex VPN.log", "one line\n");
    tkxtest::TempDir out;
    tkxtest::ChildProcess peer;
    const auto& ca = tkxtest::TestCa::instance();
    peer.start(TKX_PYTHON3, {TKX_CHAT_TEST_DIR "/upload_peer.py", ca.serverCertPath(), ca.serverKeyPath(), out.path()});
    ASSERT_TRUE(peer.waitForOutput("port ", 20s)) << peer.output();
    // The output can arrive in pieces; without waiting for the line's end the port could be read
    // with digits missing.
    ASSERT_TRUE(spinUntil([&] { return peer.out().find('\n', peer.out().find("port ")) != std::string::npos; }, 5s));
    // The line must come first in the output. In "port 43210" the prefix takes 5 characters and
    // the newline is at 10, so 10 - 5 = 5 digits are taken.
    const std::string port = peer.out().substr(5, peer.out().find('\n') - 5);
    // Sends the upload to the Python peer instead of the fixture's own server.
    executer->setDomain("127.0.0.1:" + port);

    const auto o = upload();
    ASSERT_TRUE(o.completed) << o.error << "\n" << peer.output();
    std::ifstream in(out.file("request-1.json"));
    ASSERT_TRUE(in.good()) << peer.output();
    const auto summary = nlohmann::json::parse(in);
    EXPECT_EQ(summary["path"], "/support-file");
    EXPECT_TRUE(summary["multipart"].get<bool>());
    EXPECT_EQ(summary["subtype"], "multipart/form-data");
    EXPECT_TRUE(summary["defects"].empty()) << summary.dump();
    EXPECT_FALSE(summary["headers"].contains("connection")) << "the client keeps its connections";
    ASSERT_EQ(summary["parts"].size(), 1u) << summary.dump();
    const auto part = summary["parts"][0];
    EXPECT_EQ(part["disposition"], "form-data");
    EXPECT_EQ(part["name"], "file");
    EXPECT_EQ(part["filename"], "logs.zip");
    EXPECT_EQ(part["content_type"], "application/octet-stream");
    const auto zip = inspectZip(out.file("request-1-part-0.bin"));
    ASSERT_EQ(zip["entries"].size(), 1u);
    EXPECT_EQ(zip["entries"][0]["name"], "Talvex VPN.log");
}

TEST_F(ChatUploadTest, UploadsAtTheSameTimeHaveUserOnlyArchivesOfTheirOwn) {
    writeLog("Talvex VPN.log", noise(200000, 2));
    // Guards the count and the text below, which the handler changes for two requests at once.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::string seen;  // the archive folders and their modes while both uploads wait for their reply
    server.handle("POST", "/support-file", [&](const tkxtest::RecordedRequest&) {
        std::unique_lock<std::mutex> lock(m);
        // The first request is held in the wait below, so at the second arrival both archives must
        // still exist, and this is the moment to look at them.
        if (++arrived == 2) {
            for (const QString& name : archiveFolders()) {
                struct stat folder {
                }, file{};
                const QString path = dataFolder() + "/" + name;
                ::stat(path.toUtf8().constData(), &folder);
                ::stat((path + "/logs.zip").toUtf8().constData(), &file);
                // The modes are written in decimal: 0700 gives 448 and 0600 gives 384, so a
                // correct pair reads "448/384 ".
                seen += std::to_string(folder.st_mode & 0777) + "/" + std::to_string(file.st_mode & 0777) + " ";
            }
            cv.notify_all();
        }
        // The second request passes at once, as the count is already 2. The 10 second limit lets a
        // lone request be answered before the 20 second wait of its recorder runs out.
        cv.wait_for(lock, 10s, [&] { return arrived == 2; });
        return tkxtest::ScriptedReply{200, {}, "ok"};
    });
    // Each subscription runs on a thread of its own, so the first upload need not end before the
    // second starts.
    Recorder<std::string> first(repo->sendLogFiles("a").subscribe_on(rx::serialize_new_thread()));
    Recorder<std::string> second(repo->sendLogFiles("b").subscribe_on(rx::serialize_new_thread()));
    const auto o1 = first.wait(20s), o2 = second.wait(20s);
    ASSERT_TRUE(o1.completed) << o1.error;
    ASSERT_TRUE(o2.completed) << o2.error;

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        ASSERT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files[0].filename, "logs.zip");
    }
    // Both were in flight at once, each with its own folder (0700) and archive (0600).
    const std::string both = std::to_string(0700) + "/" + std::to_string(0600) + " ";
    // Read without the lock: both replies have been received, so the handler has finished writing.
    EXPECT_EQ(seen, both + both);
    // Each goes as its subscription ends, right after the reply.
    EXPECT_TRUE(spinUntil([] { return archiveFolders().isEmpty(); }, 5s));
}

TEST_F(ChatUploadTest, ArchiveGoesWhenTheUploadFailsOrIsAbandoned) {
    writeLog("Talvex VPN.log", "x");
    server.reply("POST", "/support-file", {500, {}, "no space"});
    const auto failed = upload();
    EXPECT_TRUE(failed.errored);
    EXPECT_NE(failed.error.find("HTTP 500"), std::string::npos) << failed.error;
    EXPECT_TRUE(archiveFolders().isEmpty());

    // A subscriber that leaves while the server keeps it waiting: the transfer stops and the
    // archive goes, with nothing delivered.
    tkxtest::ScriptedReply hang;
    hang.hang = true;
    server.reply("POST", "/support-file", hang);
    // Handed to the subscription so that this thread can end it while the other one is still
    // inside the upload.
    rx::composite_subscription lifetime;
    // Set by a value or an error alike, and atomic because it is written from another thread than
    // the one that reads it.
    std::atomic<bool> delivered{false};
    std::thread uploader([&] {
        repo->sendLogFiles("t").subscribe(
            lifetime, [&](const std::string&) { delivered = true; }, [&](rx::error_ptr) { delivered = true; });
    });
    // The failed upload above was the first request, so the hanging one is the second.
    ASSERT_TRUE(server.waitForRequests(2, 20s));
    // Shows that the archive exists during the transfer; without it the check after unsubscribing
    // would prove nothing.
    EXPECT_EQ(archiveFolders().size(), 1);
    lifetime.unsubscribe();
    EXPECT_TRUE(spinUntil([] { return archiveFolders().isEmpty(); }, 20s));
    // Joined before the flag is read, so a late delivery cannot be missed.
    uploader.join();
    EXPECT_FALSE(delivered);
}

TEST_F(ChatUploadTest, AnEmptyOrMissingLogsFolderStillUploadsAnEmptyArchive) {
    server.reply("POST", "/support-file", {200, {}, "ok"});
    // Takes away the folder itself, not just its files; packing must treat that as no logs rather
    // than as an error.
    QDir(logsFolder()).removeRecursively();
    ASSERT_TRUE(upload().completed);
    tkxtest::TempDir dir;
    std::ofstream(dir.file("empty.zip"), std::ios::binary) << server.requests().at(0).files.at(0).content;
    EXPECT_TRUE(inspectZip(dir.file("empty.zip"))["entries"].empty());
    EXPECT_TRUE(archiveFolders().isEmpty());
}

// While it lives, no file of the process may grow beyond `bytes`; writes past it fail
// (EFBIG) instead of ending the process.
class FileSizeLimit {
 public:
    // The signal is ignored before the limit drops, so no write can meet the limit with the signal
    // still deadly. Both settings are process-wide and hold for the other threads too.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Lowers the soft limit and keeps the hard one, because an ordinary user could not raise a
        // hard limit again.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undone in reverse: the limit is lifted before the signal's earlier handling returns.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, previous_);
    }

 private:
    rlimit old_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(ChatUploadTest, AnArchiveThatCannotBeWrittenWholeIsNeverSent) {
    // One MiB of noise does not deflate to anything near the 64 KiB limit, so writing the archive
    // is bound to fail.
    writeLog("Talvex VPN.log", noise(1 << 20, 3));
    server.reply("POST", "/support-file", {200, {}, "ok"});
    Outcome<std::string> o;
    {
        // Scoped to the upload alone, so the checks, and the second upload at the end, run without
        // the limit.
        FileSizeLimit limit(64 * 1024);
        o = upload();
    }
    ASSERT_TRUE(o.errored);
    EXPECT_NE(o.error.find("sendLogFiles: "), std::string::npos) << o.error;
    EXPECT_NE(o.error.find("zip error"), std::string::npos) << o.error;
    // The failure has to show before the transfer starts: a cut archive must not reach the server
    // even in part.
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(archiveFolders().isEmpty());
    // The same logs go once the archive can be written.
    EXPECT_TRUE(upload().completed);
}

// A process ended during an upload leaves its archive folder, a copy of all logs, behind: the
// next start removes such folders and nothing else.
TEST_F(ChatUploadTest, FoldersLeftByAnEndedUploadGoAtTheNextStart) {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Two leftovers with six characters after the prefix, each holding an archive so that the
    // removal has to clear a folder that is not empty.
    for (const char* name : {"logs-upload-a1B2c3", "logs-upload-Zz9yX8"}) {
        ASSERT_TRUE(QDir().mkpath(data + "/" + name));
        QFile zip(data + "/" + name + "/logs.zip");
        ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
        zip.write("PK");
    }
    tkxtest::TempDir outside;
    std::ofstream(outside.file("keep.txt")) << "x";
    // "linked" has six characters as well, so being a link is what sets this entry apart from the
    // leftovers.
    ASSERT_EQ(::symlink(outside.path().c_str(), (data + "/logs-upload-linked").toLocal8Bit().constData()), 0);
    std::ofstream((data + "/logs-upload-notes").toStdString()) << "a file, not a folder";
    ASSERT_TRUE(QDir().mkpath(data + "/logs-upload-kept-longer-name"));
    // The two leftovers, the link and the longer name; the plain file is not listed as a folder.
    ASSERT_EQ(archiveFolders().size(), 4);

    LogsArchive::removeLeftovers();
    EXPECT_EQ(archiveFolders(), QStringList({"logs-upload-kept-longer-name", "logs-upload-linked"}));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(outside.file("keep.txt")))) << "a link is not followed";
    EXPECT_TRUE(QFile::exists(data + "/logs-upload-notes"));
    // Cleared by hand, since removeLeftovers keeps these and other tests expect no such folders.
    // Removing the link leaves its target alone.
    QFile::remove(data + "/logs-upload-linked");
    QFile::remove(data + "/logs-upload-notes");
    QDir(data + "/logs-upload-kept-longer-name").removeRecursively();
}

}  // namespace
