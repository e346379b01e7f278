// The emulated filtering engine: how it arbitrates between filters and sublayers, how
// long a dynamic session's objects live, and the errors code depends on.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "testsupport/FlowVerdicts.h"
#include "testsupport/PinnedValues.h"
#include "testsupport/TempDir.h"
#include "winshim/processes.h"
#include "winshim/support/widetext.h"
#include "winshim/testing.h"

using namespace winshim::testing;

namespace {

// A dynamic engine session of this process, with small helpers to add what a test needs.
class Engine {
 public:
    // The dynamic flag ties what is added through this handle to the life of the session. The
    // check is an EXPECT because a fatal gtest assertion cannot be used in a constructor; if the
    // open fails, the test goes on with whatever the handle then holds.
    Engine() {
        FWPM_SESSION0 session{};
        session.flags = FWPM_SESSION_FLAG_DYNAMIC;
        EXPECT_EQ(FwpmEngineOpen0(nullptr, RPC_C_AUTHN_WINNT, nullptr, &session, &handle), ERROR_SUCCESS);
    }
    // Closing the session also removes its sublayers and filters, so tests need not delete what
    // they added.
    ~Engine() {
        if (handle) FwpmEngineClose0(handle);
    }
    // Makes a new key on each call, so two sublayers of one test do not collide even at equal
    // weight. The structure only points at the name, so the string has to live until the add
    // returns.
    GUID sublayer(UINT16 weight) {
        FWPM_SUBLAYER0 s{};
        UuidCreate(&s.subLayerKey);
        std::wstring name = L"sub" + std::to_wstring(weight);
        s.displayData.name = name.data();
        s.weight = weight;
        EXPECT_EQ(FwpmSubLayerAdd0(handle, &s, nullptr), ERROR_SUCCESS);
        return s.subLayerKey;
    }
    // Returns the engine's answer unchecked, so that a test can expect an error from it. A weight
    // of 0 or more is sent as an explicit 8-bit weight, of which the engine accepts 0 to 15; a
    // negative one leaves the type at FWP_EMPTY, and the engine then picks the weight itself.
    DWORD filter(const GUID& sub, const GUID& layer, bool permit, int weight, std::vector<FWPM_FILTER_CONDITION0> c,
                 UINT64* id = nullptr) {
        FWPM_FILTER0 f{};
        std::wstring name = permit ? L"permit" : L"block";
        f.displayData.name = name.data();
        f.layerKey = layer;
        f.subLayerKey = sub;
        if (weight >= 0) {
            f.weight.type = FWP_UINT8;
            f.weight.uint8 = static_cast<UINT8>(weight);
        }
        f.numFilterConditions = static_cast<UINT32>(c.size());
        // The copy in c outlives the call, but conditions that hold a pointer, such as an address
        // mask or an interface, still point at the caller's variables.
        f.filterCondition = c.empty() ? nullptr : c.data();
        f.action.type = permit ? FWP_ACTION_PERMIT : FWP_ACTION_BLOCK;
        // Gives the call somewhere to write the id when the test does not ask for it.
        UINT64 ignored = 0;
        return FwpmFilterAdd0(handle, &f, nullptr, id ? id : &ignored);
    }
    HANDLE handle = nullptr;
};

// The match type stays zero, which is FWP_MATCH_EQUAL; the same goes for the other helpers here
// except flags().
FWPM_FILTER_CONDITION0 port(UINT16 p) {
    FWPM_FILTER_CONDITION0 c{};
    c.fieldKey = FWPM_CONDITION_IP_REMOTE_PORT;
    c.conditionValue.type = FWP_UINT16;
    c.conditionValue.uint16 = p;
    return c;
}
FWPM_FILTER_CONDITION0 protocol(UINT8 p) {
    FWPM_FILTER_CONDITION0 c{};
    c.fieldKey = FWPM_CONDITION_IP_PROTOCOL;
    c.conditionValue.type = FWP_UINT8;
    c.conditionValue.uint8 = p;
    return c;
}
// The API takes a 64-bit value by pointer, so the variable must still be alive when the filter is
// added.
FWPM_FILTER_CONDITION0 iface(UINT64* luid) {
    FWPM_FILTER_CONDITION0 c{};
    c.fieldKey = FWPM_CONDITION_IP_LOCAL_INTERFACE;
    c.conditionValue.type = FWP_UINT64;
    c.conditionValue.uint64 = luid;
    return c;
}
// Takes the match type as an argument because flags can be compared in more than one way: any bit
// set, or all of them.
FWPM_FILTER_CONDITION0 flags(FWP_MATCH_TYPE match, UINT32 value) {
    FWPM_FILTER_CONDITION0 c{};
    c.fieldKey = FWPM_CONDITION_FLAGS;
    c.matchType = match;
    c.conditionValue.type = FWP_UINT32;
    c.conditionValue.uint32 = value;
    return c;
}
// Keeps only the pointer, so the address and mask must outlive the add.
FWPM_FILTER_CONDITION0 remote4(FWP_V4_ADDR_AND_MASK* v) {
    FWPM_FILTER_CONDITION0 c{};
    c.fieldKey = FWPM_CONDITION_IP_REMOTE_ADDRESS;
    c.conditionValue.type = FWP_V4_ADDR_MASK;
    c.conditionValue.v4AddrMask = v;
    return c;
}
FWPM_FILTER_CONDITION0 remote6(FWP_V6_ADDR_AND_MASK* v) {
    FWPM_FILTER_CONDITION0 c{};
    c.fieldKey = FWPM_CONDITION_IP_REMOTE_ADDRESS;
    c.conditionValue.type = FWP_V6_ADDR_MASK;
    c.conditionValue.v6AddrMask = v;
    return c;
}

// Describes a connection to classify. The protocol is an IP protocol number, with 17 for UDP as
// the default and 6 for TCP. Interface and flags are 0 unless the test sets them, so an interface
// or flag condition does not match by accident.
Connection to(const char* remote, UINT16 remotePort, UINT8 proto = 17, UINT64 luid = 0, UINT32 f = 0) {
    Connection c;
    c.remoteAddress = remote;
    c.remotePort = remotePort;
    c.protocol = proto;
    c.localInterface = luid;
    c.flags = f;
    return c;
}

// Engine state is kept in files below WINSHIM_ROOT, so giving each test its own directory keeps
// sessions and filters of one test out of another's verdicts.
class FwpmTest : public ::testing::Test {
 protected:
    void SetUp() override {
        ::setenv("WINSHIM_ROOT", dir.path().c_str(), 1);
        ::unsetenv("WINSHIM_FWPM_DUMP");
        // The dump variable is unset above as well, so a value inherited from the environment
        // cannot switch dumping on; only the dump test sets it.
        clearFailures();
    }
    void TearDown() override {
        clearFailures();
        ::unsetenv("WINSHIM_FWPM_DUMP");
        ::unsetenv("WINSHIM_ROOT");
    }
    tkxtest::TempDir dir;
};

// Short names for the two connect layers. They are references and not copies, so the verdict table
// can take their addresses.
const GUID& CONNECT4 = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
const GUID& CONNECT6 = FWPM_LAYER_ALE_AUTH_CONNECT_V6;

}  // namespace

TEST_F(FwpmTest, ArbitratesByWeightWithinASublayerAndLetsABlockWinAcrossThem) {
    Engine engine;
    // Sublayer a weighs more than b, and yet a block from b must beat a permit from a; the last
    // row of the table checks this.
    const GUID a = engine.sublayer(0xFFFE), b = engine.sublayer(0x100);
    UINT64 tunnel = 0x0083000011000000ull;
    FWP_V4_ADDR_AND_MASK lan{0x0A000000, 0xFF000000};
    // Only the first ten bits count. fe80 and fec0 differ in the tenth bit, so fec0::1 is just
    // outside the prefix.
    FWP_V6_ADDR_AND_MASK linkLocal{{0xfe, 0x80}, 10};
    // Sublayer a: block everything (8), permit DNS over UDP (15), permit 10.0.0.0/8 and
    // fe80::/10 (15), permit the loopback flags (any of them).
    ASSERT_EQ(engine.filter(a, CONNECT4, false, 8, {}), ERROR_SUCCESS);
    // Conditions on the same field are alternatives, while different fields must hold together:
    // port 53 or 853, and UDP. Port 53 over TCP thus fails the protocol condition and falls to the
    // block of weight 8.
    ASSERT_EQ(engine.filter(a, CONNECT4, true, 15, {port(53), port(853), protocol(17)}), ERROR_SUCCESS);
    ASSERT_EQ(engine.filter(a, CONNECT4, true, 15, {remote4(&lan)}), ERROR_SUCCESS);
    ASSERT_EQ(engine.filter(a, CONNECT6, true, 15, {remote6(&linkLocal)}), ERROR_SUCCESS);
    // The value joins two flags, 0x1 and 0x00400000; a connection that has just the second still
    // matches.
    ASSERT_EQ(engine.filter(a, CONNECT4, true, 15, {flags(FWP_MATCH_FLAGS_ANY_SET, 0x00400001)}), ERROR_SUCCESS);
    // Sublayer b, weighed automatically: block port 5353, but not through the tunnel.
    ASSERT_EQ(engine.filter(b, CONNECT4, false, -1, {port(5353)}), ERROR_SUCCESS);
    // With automatic weights the extra interface condition makes this filter the more specific
    // one, so it outranks the block on the same port when the connection uses the tunnel.
    ASSERT_EQ(engine.filter(b, CONNECT4, true, -1, {port(5353), iface(&tunnel)}), ERROR_SUCCESS);

    tkxtest::expectVerdicts({
        {"no permit matches", &CONNECT4, to("93.184.216.34", 443, 6), true},
        {"same field: either port", &CONNECT4, to("93.184.216.34", 853), false},
        {"different fields: all must hold", &CONNECT4, to("93.184.216.34", 53, 6), true},
        {"v4 mask", &CONNECT4, to("10.200.1.1", 443, 6), false},
        {"v4 mask, outside", &CONNECT4, to("11.0.0.1", 443, 6), true},
        {"any of the flags", &CONNECT4, to("93.184.216.34", 443, 6, 0, 0x00400000), false},
        {"v6 prefix", &CONNECT6, to("fe80::1", 443, 6), false},
        {"v6 prefix, outside", &CONNECT6, to("fec0::1", 443, 6), false},  // nothing on v6 blocks
        {"the more specific automatic filter wins", &CONNECT4, to("10.1.1.1", 5353, 17, tunnel), false},
        {"a block in another sublayer wins", &CONNECT4, to("10.1.1.1", 5353, 17), true},
    });
    // No filter was added at this layer, so the sublayers above have no say here.
    Verdict nothing = classify(FWPM_LAYER_ALE_RESOURCE_ASSIGNMENT_V4, to("93.184.216.34", 443));
    EXPECT_FALSE(nothing.matched);
    EXPECT_EQ(nothing.action, FWP_ACTION_PERMIT) << "no matching filter permits";
}

TEST_F(FwpmTest, AllSetFlagsNeedEveryFlag) {
    Engine engine;
    const GUID a = engine.sublayer(1);
    ASSERT_EQ(engine.filter(a, CONNECT4, false, 8, {}), ERROR_SUCCESS);
    ASSERT_EQ(engine.filter(a, CONNECT4, true, 15, {flags(FWP_MATCH_FLAGS_ALL_SET, 0x00400001)}), ERROR_SUCCESS);
    // Only one of the two bits is set, so the permit does not match and the block of weight 8
    // decides. With both bits set, the permit wins with 15 over 8.
    EXPECT_EQ(classify(CONNECT4, to("127.0.0.1", 80, 6, 0, 0x00000001)).action, FWP_ACTION_BLOCK);
    EXPECT_EQ(classify(CONNECT4, to("127.0.0.1", 80, 6, 0, 0x00400001)).action, FWP_ACTION_PERMIT);
}

TEST_F(FwpmTest, DynamicObjectsGoWhenTheEngineClosesOrItsProcessEnds) {
    {
        Engine engine;
        // The sublayer is added first, as the argument of the filter call, since a filter cannot
        // refer to a sublayer that does not exist yet.
        engine.filter(engine.sublayer(1), CONNECT4, false, 8, {});
        EXPECT_EQ(snapshot(::getpid()).filters.size(), 1u);
    }
    // Without a process id the snapshot covers the sessions of every process, so 0 means that
    // nothing was left behind.
    EXPECT_EQ(snapshot().sessions, 0);

    // The pipe tells the parent when the child's filter is in place: the child writes one byte
    // after adding it, and the parent's read waits for that byte.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The child opens a session of its own and then sleeps until it is killed. Its destructor
        // never runs, so the session is not closed in the normal way and the engine has to notice
        // that the process is gone.
        Engine engine;
        engine.filter(engine.sublayer(1), CONNECT4, false, 8, {});
        char c = 1;
        // _exit leaves without running destructors or the test framework's own exit code, which
        // belongs to the parent.
        if (::write(ready[1], &c, 1) != 1) ::_exit(2);
        ::pause();
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(snapshot(child).filters.size(), 1u);
    // The parent has no filter of its own at this point, so the block shows that filters of other
    // processes count too.
    EXPECT_EQ(classify(CONNECT4, to("93.184.216.34", 443)).action, FWP_ACTION_BLOCK);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // The child was waited for first, because a killed process keeps its process id until it is
    // reaped and could still look alive.
    EXPECT_EQ(snapshot().sessions, 0);
    EXPECT_EQ(classify(CONNECT4, to("93.184.216.34", 443)).action, FWP_ACTION_PERMIT);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(FwpmTest, ErrorsTheCallersSee) {
    Engine engine;
    const GUID a = engine.sublayer(1);
    // Starts at 99 so that the 0 expected below shows that the failed add wrote it.
    UINT64 id = 99;
    // The arguments of the next add are valid, so the error can come only from the injection. The
    // adds after it get the engine's own answers again.
    failCall("FwpmFilterAdd0", FWP_E_INVALID_PARAMETER);
    EXPECT_EQ(engine.filter(a, CONNECT4, false, 8, {}, &id), FWP_E_INVALID_PARAMETER);
    EXPECT_EQ(id, 0u) << "a failed add writes id 0";
    // A caller that keeps the 0 from a failed add and later deletes by it gets an error, and no
    // filter is removed.
    EXPECT_EQ(FwpmFilterDeleteById0(engine.handle, 0), FWP_E_FILTER_NOT_FOUND);

    // 16 is one above the highest explicit weight, 15.
    EXPECT_EQ(engine.filter(a, CONNECT4, false, 16, {}), FWP_E_INVALID_WEIGHT);
    // One freshly made key serves as an unknown sublayer and then as an unknown layer; the other
    // key in each call is valid, so each error has one cause.
    GUID unknown{};
    UuidCreate(&unknown);
    EXPECT_EQ(engine.filter(unknown, CONNECT4, false, 8, {}), FWP_E_SUBLAYER_NOT_FOUND);
    EXPECT_EQ(engine.filter(a, unknown, false, 8, {}), FWP_E_LAYER_NOT_FOUND);

    FWPM_SUBLAYER0 again{};
    again.subLayerKey = a;
    EXPECT_EQ(FwpmSubLayerAdd0(engine.handle, &again, nullptr), FWP_E_ALREADY_EXISTS);
    // The order of the next steps is the rule under test: a sublayer cannot go while a filter
    // refers to it, so the filter has to be deleted first, by the id that this add returns.
    ASSERT_EQ(engine.filter(a, CONNECT4, false, 8, {}, &id), ERROR_SUCCESS);
    EXPECT_EQ(FwpmSubLayerDeleteByKey0(engine.handle, &a), FWP_E_IN_USE);
    EXPECT_EQ(FwpmFilterDeleteById0(engine.handle, id), ERROR_SUCCESS);
    EXPECT_EQ(FwpmSubLayerDeleteByKey0(engine.handle, &a), ERROR_SUCCESS);

    // A filter without a sublayer goes to the engine's default one.
    ASSERT_EQ(engine.filter(GUID{}, CONNECT4, false, 8, {}), ERROR_SUCCESS);
    EXPECT_EQ(snapshot(::getpid()).filters.back().subLayerKey, GUID{});

    HANDLE none = nullptr;
    // The first argument names a server; the fixture's engines pass null there for the local one.
    // The open is refused and the handle stays null, so there is nothing to close.
    EXPECT_EQ(FwpmEngineOpen0(L"elsewhere", RPC_C_AUTHN_WINNT, nullptr, nullptr, &none), 1722u);
    EXPECT_EQ(none, nullptr);
}

TEST_F(FwpmTest, ApplicationIdsAreTheLowerCasedKernelNameInUtf16) {
    // Folder and file name have capitals, so the test shows that the whole path is lower-cased and
    // not just its last part.
    const std::string exe = dir.file("Tools/App.EXE");
    ::mkdir(dir.file("Tools").c_str(), 0700);
    // The file has to exist for the lookup to succeed; the missing path near the end of the test
    // gives ERROR_FILE_NOT_FOUND.
    std::ofstream(exe) << "MZ";
    FWP_BYTE_BLOB* blob = nullptr;
    ASSERT_EQ(FwpmGetAppIdFromFileName0(winshim::fromUtf8(exe).c_str(), &blob), ERROR_SUCCESS);
    std::string text;
    // Takes the low byte of each two-byte unit, which is enough for an ASCII path. The closing
    // zero unit is read too, so the text ends in a zero character, and the comparison below adds
    // one for that.
    for (UINT32 i = 0; i + 1 < blob->size; i += 2) text += static_cast<char>(blob->data[i]);
    EXPECT_EQ(blob->size % 2, 0u);
    EXPECT_EQ(blob->data[blob->size - 1], 0);
    EXPECT_EQ(blob->data[blob->size - 2], 0);
    std::string lower = exe;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (auto& ch : lower)
        if (ch == '/') ch = '\\';
    // The Linux path starts with a slash, which has become the backslash between the volume name
    // and the rest.
    EXPECT_EQ(text, "\\device\\harddiskvolume1" + lower + std::string(1, '\0'));
    EXPECT_EQ(std::vector<UINT8>(blob->data, blob->data + blob->size), appIdOfPath(winshim::fromUtf8(exe)));
    // The blob belongs to the caller until it is freed here. The call takes the address of the
    // pointer so that it can set it to null.
    FwpmFreeMemory0(reinterpret_cast<void**>(&blob));
    EXPECT_EQ(blob, nullptr);

    EXPECT_EQ(FwpmGetAppIdFromFileName0(L"/no/such/file.exe", &blob), ERROR_FILE_NOT_FOUND);
    // "System" has 6 characters and a terminator, so 7 units of 2 bytes make 14. The text is not a
    // path and gets no volume prefix.
    EXPECT_EQ(appIdOfText(L"System").size(), 14u);
}

TEST_F(FwpmTest, DumpFileFollowsTheProcessFilterSet) {
    const std::string dump = dir.file("dump");
    ::setenv("WINSHIM_FWPM_DUMP", dump.c_str(), 1);
    // Held by pointer so that the session can be closed in the middle of the test, after the first
    // look at the dump. The variable naming the dump file is set before the engine opens.
    auto engine = std::make_unique<Engine>();
    engine->filter(engine->sublayer(1), CONNECT4, false, 8, {});
    const Snapshot held = readDump(dump);
    ASSERT_EQ(held.filters.size(), 1u);
    EXPECT_EQ(held.filters[0].layer, "FWPM_LAYER_ALE_AUTH_CONNECT_V4");
    EXPECT_EQ(held.subLayers.size(), 1u);
    engine.reset();
    // Closing the session must rewrite the dump as well; otherwise a reader would still see
    // filters that no longer exist.
    EXPECT_TRUE(readDump(dump).filters.empty());
}

// Any process of the user can write a journal line. A line with a field of the wrong type
// or range is skipped; it must not make the engine's calls fail for every process.
TEST_F(FwpmTest, JournalLinesOfTheWrongFormAreSkipped) {
    Engine engine;
    const GUID sub = engine.sublayer(3);
    // The id of the one good filter, against which the state is compared after the bad lines.
    UINT64 kept = 0;
    ASSERT_EQ(engine.filter(sub, CONNECT4, false, 8, {port(53)}, &kept), ERROR_SUCCESS);

    const std::string folder = dir.file("fwpm/sessions");
    std::string journal;
    // Finds the journal by its .json ending, as its name is not known here. If the folder cannot
    // be opened the path stays empty, and the assertion below ends the test.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strstr(e->d_name, ".json")) journal = folder + "/" + e->d_name;
        ::closedir(d);
    }
    ASSERT_FALSE(journal.empty());
    std::string first;
    std::getline(std::ifstream(journal), first);
    // Cuts the session id out of the first record: the key with its quotes and colon is 12
    // characters long, and the next line keeps the digits after it.
    const std::string id = first.substr(first.find("\"sessionId\":") + 12);
    const std::string session = id.substr(0, id.find_first_not_of("0123456789"));
    const std::string s = "\"sessionId\":" + session;
    // Most lines carry the real session id, so they cannot be skipped merely for naming a strange
    // session. Several would do visible harm if read loosely: an id with .5 cut down to a whole
    // number would close the live session, and the kept id given as a string would delete the good
    // filter.
    const std::string bad[] = {
        R"({"op":5})",
        "{\"op\":\"close\",\"sessionId\":" + session + ".5}",
        "{\"op\":\"close\",\"sessionId\":1e+30}",
        "{\"op\":\"filter\"," + s + ",\"id\":1e+30}",
        "{\"op\":\"filter\"," + s + ",\"id\":7,\"weightRange\":256}",
        "{\"op\":\"filter\"," + s + ",\"id\":8,\"conditions\":[{\"match\":\"equal\"}]}",
        "{\"op\":\"filter\"," + s + ",\"id\":9,\"conditions\":{}}",
        "{\"op\":\"filter\"," + s + ",\"id\":10,\"layer\":17}",
        "{\"op\":\"sublayer\"," + s + ",\"weight\":-1}",
        "{\"op\":\"delete-filter\"," + s + ",\"id\":\"" + std::to_string(kept) + "\"}",
        "{\"op\":\"session\",\"sessionId\":-3,\"pid\":" + std::to_string(::getpid()) + "}",
        "{\"op\":\"process\",\"pid\":true}",
        "[1, 2]",
        "not a record",
    };
    {
        // Appends, so the engine's own records stay in front. The block ends the stream's life,
        // which flushes the lines before the snapshot reads them.
        std::ofstream out(journal, std::ios::app);
        for (const auto& line : bad) out << line << "\n";
    }

    const Snapshot held = snapshot(::getpid());
    // One filter with the old id and one sublayer mean that no bad line added, removed or closed
    // anything.
    ASSERT_EQ(held.filters.size(), 1u);
    EXPECT_EQ(held.filters[0].id, kept);
    EXPECT_EQ(held.subLayers.size(), 1u);
    // Weight 9 beats the block's 8 on the same port, so the verdict turns to permit only if this
    // add, written after the bad lines, is really read back.
    EXPECT_EQ(engine.filter(sub, CONNECT4, true, 9, {port(53)}), ERROR_SUCCESS) << "the engine still works";
    EXPECT_EQ(classify(CONNECT4, to("198.51.100.1", 53)).action, FWP_ACTION_PERMIT);
    EXPECT_EQ(snapshot(::getpid()).filters.size(), 2u);
}

TEST(FwpmValues, PinnedConstants) {
    tkxtest::expectPinned({
        TKX_PIN(FWPM_SESSION_FLAG_DYNAMIC, 0x00000001),
        TKX_PIN(RPC_C_AUTHN_WINNT, 10),
        TKX_PIN(RPC_C_AUTHN_DEFAULT, 0xFFFFFFFF),
        TKX_PIN(FWP_ACTION_BLOCK, 0x1001),
        TKX_PIN(FWP_ACTION_PERMIT, 0x1002),
        TKX_PIN(FWP_CONDITION_FLAG_IS_LOOPBACK, 0x00000001),
        TKX_PIN(FWP_CONDITION_FLAG_IS_APPCONTAINER_LOOPBACK, 0x00400000),
        TKX_PIN(FWP_EMPTY, 0),
        TKX_PIN(FWP_UINT8, 1),
        TKX_PIN(FWP_UINT16, 2),
        TKX_PIN(FWP_UINT32, 3),
        TKX_PIN(FWP_UINT64, 4),
        TKX_PIN(FWP_BYTE_BLOB_TYPE, 12),
        TKX_PIN(FWP_V4_ADDR_MASK, 0x100),
        TKX_PIN(FWP_V6_ADDR_MASK, 0x101),
        TKX_PIN(FWP_V6_ADDR_SIZE, 16),
        TKX_PIN(FWP_MATCH_EQUAL, 0),
        TKX_PIN(FWP_MATCH_FLAGS_ALL_SET, 6),
        TKX_PIN(FWP_MATCH_FLAGS_ANY_SET, 7),
        TKX_PIN(FWP_MATCH_FLAGS_NONE_SET, 8),
        TKX_PIN(FWP_E_FILTER_NOT_FOUND, 0x80320003),
        TKX_PIN(FWP_E_LAYER_NOT_FOUND, 0x80320004),
        TKX_PIN(FWP_E_SUBLAYER_NOT_FOUND, 0x80320007),
        TKX_PIN(FWP_E_NOT_FOUND, 0x80320008),
        TKX_PIN(FWP_E_ALREADY_EXISTS, 0x80320009),
        TKX_PIN(FWP_E_IN_USE, 0x8032000A),
        TKX_PIN(FWP_E_INVALID_WEIGHT, 0x80320025),
        TKX_PIN(FWP_E_INVALID_PARAMETER, 0x80320035),
    });
    // The platform documents no values for the layer and condition keys: they are this
    // layer's own, and programs use them by name.
    EXPECT_EQ(layerName(FWPM_LAYER_ALE_CONNECT_REDIRECT_V6), "FWPM_LAYER_ALE_CONNECT_REDIRECT_V6");
    // A key is turned back into the spelling of its constant; the dump test relies on the same
    // form when it compares a filter's layer by name.
    EXPECT_EQ(conditionName(FWPM_CONDITION_ALE_APP_ID), "FWPM_CONDITION_ALE_APP_ID");
}
