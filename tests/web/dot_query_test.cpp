// DNS over TLS through the OpenSSL command-line tool: against the DoT simulator with the
// real tool, and against small stand-in tools for the framing and failure paths.
#include "DnsWire.h"
#include "DotSimulator.h"
#include "WebTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestCa.h"
#include "web/DoTOpenSSLWorker.h"
#include "web/DotQuery.h"
#include "web/WebBuildValues.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTimer>

#include <sys/stat.h>
#include <fstream>

namespace {

using namespace webtest;

// Runs dotQuery with a chosen tool, port and server name, and checks the single value or the error
// text that its observable delivers. Tests against DotSimulator cover certificate checks, time-out
// and cancelling; shell scripts in place of the tool give exact control over reply bytes, timing
// and exit codes. The last test drives DoTOpenSSLWorker directly, without starting a process.
const std::string kPass = TKX_WEB_TEST_PASSPHRASE;

std::string ca() { return tkxtest::TestCa::instance().caBundlePath(); }

// The connection goes to loopback while `sni` carries the name, so a test can vary the expected
// server name apart from the address.
Outcome<std::string> query(uint16_t port, const std::string& sni, int timeoutMs = 10000,
                           const std::string& program = webconfig::opensslProgram()) {
    Recorder<std::string> r(dotQuery(program, ca(), "127.0.0.1", port, sni, "label.disco.tkx.test", timeoutMs));
    return r.wait();
}

websim::ResolverScript script(websim::ResolverFault fault = websim::ResolverFault::None) {
    return {"api.tkx.test", kPass, fault};
}

TEST(DotQuery, ReadsTheTxtAnswerOverTls) {
    websim::DotSimulator dot(tkxtest::TestCa::instance().serverCertPath(), tkxtest::TestCa::instance().serverKeyPath());
    dot.setScript(script());
    const auto o = query(dot.port(), "dot.tkx.test");
    ASSERT_TRUE(o.completed) << o.error;
    ASSERT_EQ(o.values.size(), 1u);
    EXPECT_FALSE(o.values[0].empty());
    EXPECT_EQ(dot.askedNames(), std::vector<std::string>{"label.disco.tkx.test"});

    // Changes the script of the running simulator. A reply without TXT completes with one empty
    // value, so callers must tell "empty" from "failed".
    dot.setScript(script(websim::ResolverFault::NoTxt));
    const auto empty = query(dot.port(), "dot.tkx.test");
    ASSERT_TRUE(empty.completed) << empty.error;
    EXPECT_EQ(empty.values, std::vector<std::string>{""});
}

// The peer must prove the server name it was asked for, with a certificate of the bundle.
TEST(DotQuery, RefusesPeersThatDoNotProveTheServerName) {
    const auto& testCa = tkxtest::TestCa::instance();
    // Each certificate fails for one reason: the first comes from the test CA but names another
    // host, the second names the right host but is signed by itself.
    const auto otherName = testCa.issue({"other.invalid"});
    const auto selfSigned = testCa.issueSelfSigned({"dot.tkx.test", "127.0.0.1"});
    for (const auto& cert : {otherName, selfSigned}) {
        websim::DotSimulator dot(cert.certPath, cert.keyPath);
        dot.setScript(script());
        const auto o = query(dot.port(), "dot.tkx.test");
        EXPECT_TRUE(o.errored);
        EXPECT_TRUE(o.values.empty());
        EXPECT_NE(o.error.find("openssl exited with code"), std::string::npos) << o.error;
        // The handshake has to fail before the question is sent, so the refused peer never learns
        // the name being looked up.
        EXPECT_TRUE(dot.askedNames().empty());
    }
}

TEST(DotQuery, TimesOutAndCancels) {
    websim::DotSimulator dot(tkxtest::TestCa::instance().serverCertPath(), tkxtest::TestCa::instance().serverKeyPath());
    dot.setScript(script(websim::ResolverFault::Hang));
    const auto timedOut = query(dot.port(), "dot.tkx.test", 1500);
    // Compares only the first 23 characters, the length of the expected text, leaving room for
    // details after it.
    EXPECT_EQ(timedOut.error.substr(0, 23), "DoT via openssl timeout");

    clearLog();
    // The query that timed out may have ended before it asked (a loaded machine): count from here.
    const std::size_t asked = dot.askedNames().size();
    // The 60 s time-out is longer than the 30 s wait below, so a time-out cannot be mistaken for
    // the cancellation.
    Recorder<std::string> r(
        dotQuery(webconfig::opensslProgram(), ca(), "127.0.0.1", dot.port(), "dot.tkx.test", "a.tkx.test", 60000));
    // Waits until the simulator has the question, so that unsubscribing hits a query in progress
    // and not one still starting.
    ASSERT_TRUE(spinUntil([&] { return dot.askedNames().size() == asked + 1; }, 30s));
    r.unsubscribe();
    EXPECT_TRUE(spinUntil([] { return logContains("DoTOpenSSLWorker::cancel"); }));
    // Takes the state as it stands, because an unsubscribed query delivers no end to wait for.
    const auto o = r.snapshot();
    EXPECT_TRUE(o.values.empty());
    EXPECT_FALSE(o.errored);
}

TEST(DotQuery, ReportsAToolThatCannotStartAndLabelsTooLong) {
    const auto o = query(1, "dot.tkx.test", 5000, "/nonexistent/openssl");
    EXPECT_EQ(o.error.substr(0, 15), "QProcess error ") << o.error;

    // The bad label arrives as an error of the observable; dotQuery itself does not throw while
    // the recorder is being built.
    Recorder<std::string> r(
        dotQuery(webconfig::opensslProgram(), ca(), "127.0.0.1", 1, "x", std::string(64, 'a') + ".tkx.test", 1000));
    EXPECT_EQ(r.wait().error, "Bad domain label length");
}

// DNS over a stream puts a two-byte length, high byte first, before each message: 4096 becomes
// 0x10 0x00.
std::string framed(const std::string& msg) { return std::string{char(msg.size() >> 8), char(msg.size() & 0xFF)} + msg; }

// A TXT reply of exactly `size` bytes whose first character-string is "first".
std::string txtReplyOfSize(size_t size) {
    websim::DnsQuestion q;
    q.name = "a.tkx.test";
    q.qtype = 16;
    std::vector<std::string> strings{"first"};
    size_t current = websim::buildTxtReply(q, {strings}).size();
    // A full string costs 256 bytes, its length byte and 255 characters. The loop leaves between 1
    // and 256 bytes, so the last string, one less for its own length byte, fits the 255 limit.
    // `size` must exceed the starting reply, as the subtraction is unsigned.
    while (size - current > 256) {
        strings.emplace_back(255, 'x');
        current += 256;
    }
    strings.emplace_back(size - current - 1, 'y');
    return websim::buildTxtReply(q, {strings});
}

// Stand-in tools read the query, then print prepared bytes the way s_client would.
TEST(DotQuery, FramingAndToolFailures) {
    const std::string reply4096 = txtReplyOfSize(4096);
    ASSERT_EQ(reply4096.size(), 4096u);
    // The "sleep 2" keeps a tool alive after printing, so the error comes from the bytes and not
    // from its exit. The 4097 case prints just the prefix: the size is refused without waiting for
    // a body.
    struct Case {
        const char* name;
        std::string out;
        std::string script;    // %R is the file holding `out`
        std::string expected;  // the value, or "error:" and the error text
    } cases[] = {
        {"4096 bytes accepted", framed(reply4096), "cat %R", "first"},
        {"4097 bytes refused", std::string("\x10\x01", 2), "cat %R; sleep 2", "error:response too big"},
        {"length 0", std::string("\0\0", 2), "cat %R; sleep 2", "error:bad response length 0"},
        {"reply in pieces, extra bytes ignored", framed(txtReplyOfSize(300)) + "garbage",
         "head -c 20 %R; sleep 0.3; tail -c +21 %R", "first"},
        {"exit 0 before a reply", "", "exit 0", "error:openssl exited before DNS response was read"},
        {"exit code, error output cut", "", "head -c 5000 /dev/zero | tr '\\0' E >&2; exit 3",
         "error:openssl exited with code 3 | stderr: " + std::string(4096, 'E')},
        {"unparsable reply", framed("abc"), "cat %R; sleep 2",
         "error:Failed to parse DNS response: DNS header too small"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tkxtest::TempDir dir;
        const std::string data = dir.file("reply.bin");
        // The temporary stream closes at the end of the statement, so the data is on disk before
        // the tool reads it.
        std::ofstream(data, std::ios::binary) << c.out;
        std::string body = c.script;
        // Replaces each %R until none is left; the loop ends only because the path put in does not
        // contain %R itself.
        for (size_t at; (at = body.find("%R")) != std::string::npos;) body.replace(at, 2, data);
        const std::string tool = dir.file("fake-openssl");
        // The script's first cat returns at end of input, so nothing is printed until the query
        // has been written and the tool's input closed.
        std::ofstream(tool) << "#!/bin/sh\ncat >/dev/null\n" << body << "\n";
        ::chmod(tool.c_str(), 0700);
        const auto o = query(1, "dot.tkx.test", 10000, tool);
        if (c.expected.rfind("error:", 0) == 0) {
            EXPECT_TRUE(o.errored);
            EXPECT_EQ(o.error, c.expected.substr(6));
        } else {
            ASSERT_TRUE(o.completed) << o.error;
            EXPECT_EQ(o.values, std::vector<std::string>{c.expected});
        }
    }
}

TEST(DoTOpenSSLWorker, CancelBeforeStartRunsNothing) {
    DoTOpenSSLWorker worker("/bin/false", "ca", "127.0.0.1", 1, "sni", "name", QByteArray("\0\1x", 3), 1000);
    int finished = 0;
    int failed = 0;
    QObject::connect(&worker, &DoTOpenSSLWorker::finished, [&] { ++finished; });
    QObject::connect(&worker, &DoTOpenSSLWorker::failed, [&] { ++failed; });
    // Cancelling comes first, so start() must find the worker already ended; the second cancel
    // checks that the end is not signalled again.
    worker.cancel();
    worker.start();
    worker.cancel();
    // No tool was started and no time-out armed, so nothing more can come.
    auto* process = worker.findChild<QProcess*>();
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(process->state(), QProcess::NotRunning);
    EXPECT_TRUE(process->program().isEmpty());
    auto* timer = worker.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    // Exactly one finished signal for two cancels and a start. It arrives by direct call, as no
    // event loop runs in this test.
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(failed, 0);
    // The arguments can be read without a start. This option makes s_client abort on a certificate
    // error, where it would otherwise carry on with the connection.
    EXPECT_TRUE(worker.arguments().contains("-verify_return_error"));
}

}  // namespace
