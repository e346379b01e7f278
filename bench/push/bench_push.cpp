// Throughput of the stream parser (without its pause between passes) and the
// cost of decrypting a 4 KiB push message, next to the bare OpenSSL ECDH and
// AES-128-GCM it is made of. Messages come from the independent sender script.
#include "Base64Url.h"
#include "IPersistentIdsStorage.h"
#include "McsFraming.h"
#include "Parser.h"
#include "WebPush.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace {

// Feeds prepared byte streams to a new Parser in each iteration, and times decryptMessage beside
// the two OpenSSL operations on their own. The data messages come from one shared Fixture, which
// generates keys, has an external script encrypt a text for them and checks that the result
// decrypts before anything is timed. The storage here remembers nothing, so parser runs leave no
// state behind for each other. The ping and OpenSSL benchmarks make their own input and don't need
// the script.
class NullStorage : public IPersistentIdsStorage {
 public:
    void add(const std::string&) override {}
    // The 64 messages of the stream share the id 0:1, so a storage that kept ids would report the
    // repeats as known.
    bool contains(const std::string&) override { return false; }
    std::vector<std::string> all() override { return {}; }
    void clear() override {}
};

// Building this is slow, as it runs a Python process, so the benchmarks share one instance through
// fixture(). The keys are initialised first because the job for the script is made from them.
struct Fixture {
    WebPushKeys keys;
    mcs_proto::DataMessageStanza stanza;  // one 4 KiB message
    std::string stream;                   // the version byte and 64 such data messages

    Fixture() : keys(generateKeys()) {
        QJsonObject job{{"receiverPublicKey", QString::fromStdString(base64UrlEncode(keys.publicKey))},
                        {"authSecret", QString::fromStdString(base64UrlEncode(keys.authSecret))},
                        {"plaintext", QString::fromStdString(base64UrlEncode(std::string(4096, 'm')))},
                        {"rs", 4096},
                        {"padding", QJsonArray{0}}};
        QTemporaryDir dir;
        const std::string input = dir.filePath("jobs.json").toStdString();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the script opens it.
        std::ofstream(input) << QJsonDocument(QJsonArray{job}).toJson(QJsonDocument::Compact).toStdString();
        // PUSH_PEER_SCRIPT must be a string literal, since it is joined to its neighbours at
        // compile time. The pipe is declared after the directory and so is closed first: pclose
        // waits for the script to end before its input is deleted.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen(("/usr/bin/python3 '" PUSH_PEER_SCRIPT "' < '" + input + "'").c_str(), "r"), pclose);
        if (!pipe) throw std::runtime_error("cannot run the sender script");
        std::string output;
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
        const QJsonObject result = QJsonDocument::fromJson(QByteArray::fromStdString(output)).array()[0].toObject();

        stanza.set_persistent_id("0:1");
        auto* key = stanza.add_app_data();
        key->set_key("crypto-key");
        key->set_value("dh=" + result["dh"].toString().toStdString());
        auto* enc = stanza.add_app_data();
        enc->set_key("encryption");
        enc->set_value("salt=" + result["salt"].toString().toStdString());
        // A ciphertext that can't be decoded becomes an empty payload, which can't give the 4096
        // bytes required below.
        stanza.set_payload(base64UrlDecode(result["ciphertext"].toString().toStdString(), Base64UrlPadding::Optional)
                               .value_or(std::string()));
        // Stops the run here, so that the benchmarks never time a failing decryption.
        if (decryptMessage(stanza, keys).size() != 4096) throw std::runtime_error("the sample does not decrypt");

        // The version byte comes once, at the head of the stream; the 64 framed copies follow
        // without it.
        stream.assign(1, char(mcs::kVersion));
        for (int i = 0; i < 64; ++i) stream += mcs::frame(mcs::DataMessageStanzaTag, stanza);
    }
};

const Fixture& fixture() {
    // Built at the first call. The callers fetch it before their timed loop, so the script's run
    // isn't measured.
    static const Fixture f;
    return f;
}

void BM_ParserDataMessages(benchmark::State& state) {
    const Fixture& f = fixture();
    const QByteArray stream = QByteArray::fromStdString(f.stream);
    const int chunk = static_cast<int>(state.range(0));
    Credentials credentials{f.keys.privateKey, f.keys.publicKey, f.keys.authSecret, "1", "1", "t"};
    std::size_t messages = 0;
    for (auto _ : state) {
        // The stream opens with the version byte, so each pass needs a parser that has read
        // nothing yet.
        Parser parser(std::make_shared<NullStorage>(), credentials);
        parser.setPassPause(std::chrono::milliseconds(0));
        QObject::connect(&parser, &Parser::messageReceived, [&](const QString&) { ++messages; });
        // mid() shortens the last piece to what is left, so the stream's length needn't be a
        // multiple of the chunk.
        for (int i = 0; i < stream.size(); i += chunk) parser.receiveData(stream.mid(i, chunk));
    }
    // Each iteration must deliver all 64 messages before its parser is destroyed; otherwise the
    // rate would count work that wasn't done.
    if (messages != 64 * std::size_t(state.iterations())) state.SkipWithError("messages lost");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
    state.SetItemsProcessed(std::int64_t(messages));
}
// The argument is the number of bytes handed to each receiveData call.
BENCHMARK(BM_ParserDataMessages)->Arg(1400)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_ParserPingsOnly(benchmark::State& state) {
    mcs_proto::HeartbeatPing ping;
    ping.set_stream_id(1);
    std::string s(1, char(mcs::kVersion));
    for (int i = 0; i < 10000; ++i) s += mcs::frame(mcs::HeartbeatPingTag, ping);
    const QByteArray stream = QByteArray::fromStdString(s);
    for (auto _ : state) {
        // Empty credentials are enough, as the stream holds no data message to decrypt.
        Parser parser(std::make_shared<NullStorage>(), Credentials{});
        parser.setPassPause(std::chrono::milliseconds(0));
        for (int i = 0; i < stream.size(); i += 1400) parser.receiveData(stream.mid(i, 1400));
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * 10000);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * stream.size());
}
BENCHMARK(BM_ParserPingsOnly)->Unit(benchmark::kMillisecond);

void BM_DecryptMessage4KiB(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(decryptMessage(f.stanza, f.keys));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_DecryptMessage4KiB)->Unit(benchmark::kMicrosecond);

void BM_OpenSslEcdhP256(benchmark::State& state) {
    EVP_PKEY* a = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* b = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    unsigned char secret[32];
    for (auto _ : state) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, a, nullptr);
        // Set again each time: EVP_PKEY_derive reads it as the buffer's size and overwrites it
        // with the secret's length, 32 bytes for P-256.
        std::size_t length = sizeof secret;
        EVP_PKEY_derive_init(ctx);
        EVP_PKEY_derive_set_peer(ctx, b);
        EVP_PKEY_derive(ctx, secret, &length);
        EVP_PKEY_CTX_free(ctx);
        benchmark::DoNotOptimize(secret);
    }
    EVP_PKEY_free(a);
    EVP_PKEY_free(b);
}
BENCHMARK(BM_OpenSslEcdhP256)->Unit(benchmark::kMicrosecond);

void BM_OpenSslAes128Gcm4KiB(benchmark::State& state) {
    unsigned char key[16], iv[12], tag[16];
    RAND_bytes(key, sizeof key);
    RAND_bytes(iv, sizeof iv);
    std::string plain(4098, 'p'), sealed(4098, '\0'), opened(4098, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key, iv);
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(sealed.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), int(plain.size()));
    // GCM has no final block to write, hence the null output, but the tag can be read only after
    // this call.
    EVP_EncryptFinal_ex(ctx, nullptr, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
    for (auto _ : state) {
        // The context is reused but keyed again each time, so key setup is part of the time. The
        // expected tag has to be set before the final call, which compares it.
        EVP_CIPHER_CTX_reset(ctx);
        EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key, iv);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag);
        EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(opened.data()), &n,
                          reinterpret_cast<const unsigned char*>(sealed.data()), int(sealed.size()));
        if (EVP_DecryptFinal_ex(ctx, nullptr, &n) <= 0) state.SkipWithError("tag");
    }
    EVP_CIPHER_CTX_free(ctx);
    // Counts 4096 bytes although 4098 are decrypted, so that the rate compares directly with
    // BM_DecryptMessage4KiB.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 4096);
}
BENCHMARK(BM_OpenSslAes128Gcm4KiB)->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that the message handler is in place before the first
// benchmark runs.
int main(int argc, char** argv) {
    // The parser's diagnostics are debug messages; printing them is not what is measured.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
