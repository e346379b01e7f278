// Named pipes over local sockets: the client calls against a served pipe, their error
// codes, where a pipe lives and who may reach it, and the Winsock start-up count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/PinnedValues.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "winshim/lasterror.h"
#include "winshim/pipes.h"
#include "winshim/testing.h"

namespace {

// The mixed case matters: the socket file for this name is expected in lower case, as testpipe.
const std::wstring kPipe = L"\\\\.\\pipe\\TestPipe";

// Gives each test its own state root, and clears armed call failures afterwards so that one set
// with failCall cannot reach the next test.
class Pipes : public ::testing::Test {
 protected:
    void SetUp() override { ::setenv("WINSHIM_ROOT", root.path().c_str(), 1); }
    void TearDown() override { winshim::testing::clearFailures(); }

    // Opens with OPEN_EXISTING, as a pipe client must. A failure comes back as
    // INVALID_HANDLE_VALUE with the reason in GetLastError, which the tests read straight after.
    HANDLE open(const std::wstring& name = kPipe, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        return CreateFileW(name.c_str(), access, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    tkxtest::TempDir root;
};

// Answers "pong" to a request, then keeps its end open until the client leaves.
void pong(winshim::testing::PipeConnection& c) {
    // Without a request there is nothing to answer, and returning ends the connection. The
    // five-second limits keep a failed test from hanging the server.
    if (!c.read(16, std::chrono::seconds(5))) return;
    c.write("pong");
    c.waitForClose(std::chrono::seconds(5));
}

}  // namespace

// The server runs inside the test process, so the server process id that the client asks for must
// equal getpid().
TEST_F(Pipes, AClientExchangesBytesWithTheServerAndKnowsItsProcess) {
    winshim::testing::PipeServer server(kPipe, pong);
    HANDLE pipe = open(L"\\\\.\\PIPE\\testpipe");  // names ignore case
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_EQ(winshim::testing::openPipeHandles(), 1);

    DWORD written = 0, read = 0, waiting = 0;
    ASSERT_TRUE(WriteFile(pipe, "ping", 4, &written, nullptr));
    EXPECT_EQ(written, 4u);
    // The answer arrives at some later moment, so the peek is repeated until it reports waiting
    // bytes. Peeking takes nothing out of the pipe: the four bytes are still there for ReadFile.
    EXPECT_TRUE(
        tkxtest::spinUntil([&] { return PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr) && waiting; }));
    EXPECT_EQ(waiting, 4u);
    char buffer[64] = {};
    // The buffer has room for 64 bytes but only 4 are waiting; the read succeeds with read = 4
    // instead of waiting for more.
    ASSERT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));  // returns what is there
    EXPECT_EQ(std::string(buffer, read), "pong");

    ULONG serverPid = 0;
    ASSERT_TRUE(GetNamedPipeServerProcessId(pipe, &serverPid));
    EXPECT_EQ(serverPid, static_cast<ULONG>(::getpid()));

    EXPECT_TRUE(CloseHandle(pipe));
    EXPECT_EQ(winshim::testing::openPipeHandles(), 0);
    // A closed handle is no longer known, so a second close fails instead of lowering the count
    // again.
    EXPECT_FALSE(CloseHandle(pipe));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Pipes, FailuresCarryTheCodesWindowsGives) {
    // No server exists yet, so opening fails, and waiting fails with the same code instead of
    // ERROR_SEM_TIMEOUT.
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(WaitNamedPipeW(kPipe.c_str(), 100));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // The empty handler ends each connection at once, but the server goes on accepting, which the
    // later opens in this test rely on.
    winshim::testing::PipeServer server(kPipe, [](winshim::testing::PipeConnection&) {});  // leaves at once
    EXPECT_TRUE(WaitNamedPipeW(kPipe.c_str(), 1000));
    // The pipe is being served, so the refusal comes from CREATE_ALWAYS: a client may only open a
    // pipe that exists.
    EXPECT_EQ(CreateFileW(kPipe.c_str(), GENERIC_READ, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    HANDLE pipe = open();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    char buffer[8];
    DWORD read = 0, written = 0;
    EXPECT_FALSE(ReadFile(pipe, buffer, sizeof buffer, &read, nullptr));  // the server left without a word
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_FALSE(PeekNamedPipe(pipe, nullptr, 0, nullptr, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    // Once the server's end is gone, writing reports ERROR_NO_DATA, while reading and peeking
    // report ERROR_BROKEN_PIPE.
    EXPECT_FALSE(WriteFile(pipe, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_NO_DATA);
    CloseHandle(pipe);

    // The missing write right decides the code here: the result is ERROR_ACCESS_DENIED, not the
    // ERROR_NO_DATA of a departed server.
    HANDLE readOnly = open(kPipe, GENERIC_READ);
    ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteFile(readOnly, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(readOnly);

    // The server is still up, so only the armed failure can make this open fail. The count after
    // it shows that the forced failure left no handle behind.
    winshim::testing::failCall("CreateFileW", ERROR_PIPE_BUSY);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY);
    EXPECT_EQ(winshim::testing::openPipeHandles(), 0);
}

// The socket's file name is the pipe name in lower case, with characters that could form a path
// written as a percent sign and two hex digits. For example, the name ..\x/y becomes
// %2e%2e%5cx%2fy, which stays one file inside the pipes folder.
TEST_F(Pipes, APipeLivesInAFolderOnlyItsUserEntersAndHasOneServer) {
    winshim::testing::PipeServer server(kPipe, pong);
    const std::string path = winshim::testing::pipeSocketPath(kPipe);
    EXPECT_EQ(path, root.path() + "/pipes/testpipe");
    struct stat st {};
    ASSERT_EQ(::stat((root.path() + "/pipes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A name cannot leave the folder.
    EXPECT_EQ(winshim::testing::pipeSocketPath(L"\\\\.\\pipe\\..\\x/y"), root.path() + "/pipes/%2e%2e%5cx%2fy");

    // A second server for a pipe that is already served throws and leaves the first one running;
    // stop() then removes the socket file.
    EXPECT_THROW(winshim::testing::PipeServer(kPipe, pong), std::runtime_error);
    server.stop();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // An ordinary file now occupies the socket's path. The next server must replace it, since
    // binding a local socket to an existing path fails.
    std::ofstream(path) << "stale";  // left behind by a server that died: replaced
    winshim::testing::PipeServer next(kPipe, pong);
    EXPECT_TRUE(WaitNamedPipeW(kPipe.c_str(), 1000));
}

TEST_F(Pipes, APipeWorksUnderAStateRootLongerThanASocketAddressHolds) {
    // The two folder names and their slashes add 122 characters to the root, already more than the
    // 108 bytes Linux gives a local socket path. The test does not create these folders, so
    // serving the pipe has to.
    std::string deep = root.path() + "/" + std::string(60, 'd') + "/" + std::string(60, 'e');
    ::setenv("WINSHIM_ROOT", deep.c_str(), 1);
    winshim::testing::PipeServer server(kPipe, pong);
    HANDLE pipe = open();
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(pipe, "p", 1, &n, nullptr));
    char buffer[8];
    EXPECT_TRUE(ReadFile(pipe, buffer, sizeof buffer, &n, nullptr));
    CloseHandle(pipe);
}

TEST_F(Pipes, PlainFilesOpenWriteReadAndCloseThroughTheSameCalls) {
    const std::string folder = root.path();
    // Widens byte by byte, which gives the right path only while the temporary folder's name is
    // plain ASCII.
    const std::wstring file = std::wstring(folder.begin(), folder.end()) + L"/data.bin";
    HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(out, "MDMP", 4, &n, nullptr));
    EXPECT_TRUE(CloseHandle(out));
    HANDLE in = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    char buffer[8] = {};
    EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &n, nullptr));
    // The read asked for 8 bytes and met the end of the file after 4, so n limits the comparison
    // to what was read.
    EXPECT_EQ(std::string(buffer, n), "MDMP");
    EXPECT_TRUE(CloseHandle(in));
}

TEST_F(Pipes, WinsockStartUpsAreCounted) {
    // The count belongs to the whole process and may not start at zero, so the checks compare with
    // this value.
    const long before = winshim::testing::winsockStartups();
    WSADATA data{};
    EXPECT_EQ(WSAStartup(0x0202, &data), 0);
    EXPECT_EQ(data.wVersion, 0x0202);
    // Version 1.1 is refused and must not count: of the two calls so far, only the first raised
    // the number.
    EXPECT_EQ(WSAStartup(0x0101, &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(winshim::testing::winsockStartups(), before + 1);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(winshim::testing::winsockStartups(), before);
    winshim::testing::failCall("WSAStartup", 10091);
    EXPECT_EQ(WSAStartup(0x0202, &data), 10091);
    // Cleanup can fail only when no start-up is outstanding. That it fails here also shows that
    // the forced failure above was not counted. With earlier start-ups, this call would take one
    // of theirs away.
    if (before == 0) {
        EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    }
}

// Needs no state root, so it runs without the fixture.
TEST(PipeValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(NMPWAIT_USE_DEFAULT_WAIT, 0x00000000),
        TKX_PIN(NMPWAIT_WAIT_FOREVER, 0xFFFFFFFF),
        TKX_PIN(WSADESCRIPTION_LEN, 256),
        TKX_PIN(WSASYS_STATUS_LEN, 128),
        TKX_PIN(WSAVERNOTSUPPORTED, 10092),
        TKX_PIN(WSANOTINITIALISED, 10093),
        TKX_PIN(SOCKET_ERROR, -1),
    });
}
