// The support chat's heavy paths: sendLogFiles with six 1 MiB logs (zip and upload over
// loopback HTTPS through the web executer), uploading the same archive ready-made with
// requests::postFile, and ChatModel::loadMessages of 2,000 messages.
#include "common/requests.h"
#include "data/ChatRepository.h"
#include "data/LogsArchive.h"
#include "models/ChatModel.h"
#include "rx/rx.h"
#include "settings/ISettingsRepository.h"
#include "settings/ProdSettingsRepository.h"
#include "testsupport/HttpsServer.h"
#include "testsupport/PrivateUserFolders.h"
#include "testsupport/TestCa.h"
#include "web/WebBuildValues.h"
#include "web/WebExecuter.h"
#include "web/WebServices.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <filesystem>

namespace {

// The logs folder the application object would hand the chat: "logs" in the data folder.
QString logsFolder() {
    // The path includes the organisation and application names, so main must set both before the
    // first call.
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs");
}

// The loopback server, the web executer pointed at it and the logs on disk, set up once for both
// upload benchmarks. The members depend on one another in the order they are declared, and they
// are destroyed in reverse, so the server outlives the executer and the repository.
struct Peer {
    Peer() {
        requests::setCaBundlePath(tkxtest::TestCa::instance().caBundlePath());
        https.reply("POST", "/support-file", {200, {}, "{}"});
        settings = std::make_shared<ProdSettingsRepository>();
        WebServices services;
        services.settings = settings;
        // The benchmarks pump no Qt events, so what is meant for the main thread goes to the
        // threads of the rx event loop.
        services.mainThread = rx::observe_on_event_loop();
        services.localeName = [] { return std::string("ru"); };
        services.opensslPath = webconfig::opensslProgram();
        executer = std::make_shared<WebExecuter>(services);
        executer->setDomain("127.0.0.1:" + std::to_string(https.port()));
        // Six logs of 1 MiB each, of text that compresses as real logs do.
        QDir().mkpath(logsFolder());
        QByteArray line;
        for (int i = 0; i < 6; ++i) {
            QFile f(logsFolder() + QString("/part%1.log").arg(i));
            f.open(QIODevice::WriteOnly);
            for (int n = 0; f.size() < (1 << 20); ++n)
                f.write(
                    QString("[2024-05-01 10:%1] [info] connection %2 state %3 %4\n")
                        .arg(n % 60)
                        .arg(n)
                        .arg(QString(
                            QCryptographicHash::hash(QByteArray::number(n * 7 + i), QCryptographicHash::Md5).toHex()))
                        .arg(n % 3 ? "up" : "down")
                        .toUtf8());
            // The last line written usually runs past 1 MiB, so the file is cut back to exactly
            // that size.
            f.resize(1 << 20);
        }
        repository = std::make_unique<ChatRepository>(executer, [] { return logsFolder(); });
    }
    tkxtest::HttpsServer https;
    std::shared_ptr<ProdSettingsRepository> settings;
    std::shared_ptr<WebExecuter> executer;
    std::unique_ptr<ChatRepository> repository;
};

Peer& peer() {
    // Built on the first call, from inside a benchmark, when main has already set the folders, the
    // names and curl. Later calls reuse the same server and logs.
    static Peer instance;
    return instance;
}

void BM_SendLogFiles(benchmark::State& state) {
    auto& p = peer();
    for (auto _ : state) {
        bool ok = false;
        p.repository->sendLogFiles("bench-token")
            .subscribe([&](const std::string&) { ok = true; }, [&](rx::error_ptr) {});
        // The flag is read as soon as subscribe returns, so an upload counts only if its value has
        // arrived by then.
        if (!ok) state.SkipWithError("upload failed");
    }
}
BENCHMARK(BM_SendLogFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PostFileOfAReadyArchive(benchmark::State& state) {
    auto& p = peer();
    LogsArchive archive;
    // Packed once, before the timed loop, so the iterations measure the upload without the zip.
    archive.pack(logsFolder());
    const std::string url = p.https.baseUrl() + "/support-file";
    const auto upload =
        requests::postFile(url, archive.path().toStdString(),
                           {{"Content-Type", "multipart/form-data"}, {"X-TKX-Token", "bench-token"}}, 10000);
    for (auto _ : state) {
        bool ok = false;
        upload.subscribe([&](const std::string&) { ok = true; }, [&](rx::error_ptr) {});
        if (!ok) state.SkipWithError("upload failed");
    }
}
BENCHMARK(BM_PostFileOfAReadyArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadMessages(benchmark::State& state) {
    std::vector<Message> history;
    // Senders alternate, and every fiftieth message, 40 of the 2,000, reads "log sent".
    for (int i = 0; i < 2000; ++i)
        history.push_back(
            {i % 2 ? "user" : "support", i, i % 50 ? "A line of the conversation" : "log sent", 1700000000 + i * 600});
    ChatModel model([] { return QLocale(); });
    for (auto _ : state) {
        // The model is kept between iterations, so each load after the first replaces or meets a
        // history it was already given.
        model.loadMessages(history);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_LoadMessages)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Comes first, so that every folder looked up later is a private one.
    const std::string root = tkxtest::usePrivateUserFolders("tkx-chat-bench-");
    curl_global_init(CURL_GLOBAL_ALL);
    QCoreApplication::setOrganizationName("TalvexVPN");
    QCoreApplication::setApplicationName("Talvex VPN");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deletes the folder only if its path starts with the expected prefix; the error_code overload
    // keeps a failed removal from throwing.
    if (root.rfind("/tmp/tkx-chat-bench-", 0) == 0) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return 0;
}
