// The daemon protocol as the daemon speaks it: schema shape, call paths, and the bytes
// the generated classes write for the cases the contract pins.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include "testsupport/HexText.h"
#include "testsupport/Process.h"
#include "tkxd.grpc.pb.h"

namespace {

// Any message leads to the descriptor of the .proto file it was generated from; StringList is
// merely one of them. Descriptors of generated classes live as long as the program, so the plain
// pointer needs no owner.
const google::protobuf::FileDescriptor* schema() { return tkxd::StringList::descriptor()->file(); }

}  // namespace

TEST(DaemonProtocol, SchemaHasThePackageMessagesEnumerationsAndCallsOfTheContract) {
    const auto* file = schema();
    EXPECT_EQ(file->package(), "tkxd");
    EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
    EXPECT_EQ(file->message_type_count(), 40);
    // Asserted rather than expected, because the next line takes an enumeration by its index.
    ASSERT_EQ(file->enum_type_count(), 4);
    EXPECT_EQ(file->enum_type(2)->FindValueByNumber(3)->name(), "ERROR_OCCURED");
    // Fields are looked up by number because the binary format carries only numbers: renumbering a
    // field breaks the exchange with the daemon, even if its name stays.
    EXPECT_EQ(file->FindMessageTypeByName("PerformSplitTunnelingRequest")->FindFieldByNumber(2)->name(),
              "splitted_apps");
    EXPECT_EQ(file->FindMessageTypeByName("MacDropDnsRequest")->FindFieldByNumber(1)->name(), "ok");
    EXPECT_EQ(file->FindMessageTypeByName("StartVpnRequest")->FindFieldByNumber(2)->containing_oneof()->name(),
              "vpn_config");

    struct Call {
        const char* name;
        bool streaming;
    };
    // Compared by index with the order of declaration in the service, so a call inserted in the
    // middle of the schema must be inserted at the same place here, and the two counts of 21 below
    // raised with it.
    const Call calls[] = {{"Execute", false},
                          {"EnableKillswitch", false},
                          {"DisableKillswitch", false},
                          {"IsKillswitchEnabled", false},
                          {"EnableLockDown", false},
                          {"DisableLockDown", false},
                          {"IsLockDownEnabled", false},
                          {"PerformSplitTunneling", false},
                          {"DeinitializeSplitTunnel", false},
                          {"StartVpn", false},
                          {"StopVpn", false},
                          {"GetVpnStatus", true},
                          {"EnableDnsLeakProtection", false},
                          {"DisableDnsLeakProtection", false},
                          {"MacDropDns", false},
                          {"SetDns", false},
                          {"GetVpnStatusSingle", false},
                          {"EnableRouteSplit", false},
                          {"DisableRouteSplit", false},
                          {"IsRouteSplitActive", false},
                          {"StopTkxfb", false}};
    const auto* service = file->FindServiceByName("TkxdService");
    ASSERT_NE(service, nullptr);
    // Must stop the test on a mismatch: the loop below indexes both the service and the table up
    // to 21.
    ASSERT_EQ(service->method_count(), 21);
    for (int i = 0; i < 21; ++i) {
        SCOPED_TRACE(calls[i].name);
        const auto* m = service->method(i);
        EXPECT_EQ(m->name(), calls[i].name);
        // This is the path gRPC puts in the request, /package.Service/Method, so renaming the
        // package, the service or a call makes a daemon built from the old schema answer that it
        // does not know the method.
        EXPECT_EQ("/" + service->full_name() + "/" + m->name(), std::string("/tkxd.TkxdService/") + calls[i].name);
        EXPECT_EQ(m->server_streaming(), calls[i].streaming);
        EXPECT_FALSE(m->client_streaming());
    }
    // Each type has a single descriptor, so equal pointers mean that both calls take the very same
    // request message.
    EXPECT_EQ(service->FindMethodByName("GetVpnStatusSingle")->input_type(),
              service->FindMethodByName("GetVpnStatus")->input_type());
}

TEST(DaemonProtocol, WritesTheBytesTheContractPins) {
    EXPECT_EQ(tkxd::StopTkxfbRequest().SerializeAsString(), "");
    EXPECT_EQ(tkxd::DisableKillSwitchRequest().SerializeAsString(), "");
    EXPECT_EQ(tkxd::StopVpnRequest().SerializeAsString(), "");

    tkxd::StartVpnRequest start;
    EXPECT_EQ(start.SerializeAsString(), "");
    // Touching the member is enough to choose it in the oneof, and a chosen member is written even
    // when empty: 12 is field 2 with a length, 00 that length. A start without any configuration,
    // as above, writes nothing.
    start.mutable_singbox();
    EXPECT_EQ(tkxtest::hex(start.SerializeAsString()), "1200");

    tkxd::TaskRequest task;
    // A negative number is extended to 64 bits before it is written as a varint, so -1 takes ten
    // bytes after the tag 18 (field 3): nine times ff, then 01. Changing the field to a zigzag
    // type such as sint32 would write 01 instead.
    task.set_current_command_counter(-1);
    EXPECT_EQ(tkxtest::hex(task.SerializeAsString()), "18ffffffffffffffffff01");

    tkxd::StringList list;
    list.add_values("a");
    // An empty element of a repeated field is still written, as 0a00, whereas a single string
    // field without presence would be left out when empty. So the list keeps its length and the
    // places of its elements.
    list.add_values("");
    list.add_values("c");
    EXPECT_EQ(tkxtest::hex(list.SerializeAsString()), "0a01610a000a0163");
    tkxd::StringList back;
    ASSERT_TRUE(back.ParseFromString(list.SerializeAsString()));
    ASSERT_EQ(back.values_size(), 3);
    EXPECT_EQ(back.values(1), "");

    tkxd::EnableKillSwitchRequest ks;
    ks.mutable_allowed_apps()->add_values("x");
    ks.set_ks_exec("k");
    // 1a 03 opens field 3 with three bytes, the nested list 0a 01 78 ("x"); 22 01 6b is field 4
    // with "k". Fields left unset add no bytes.
    EXPECT_EQ(tkxtest::hex(ks.SerializeAsString()),
              "1a030a0178"
              "22016b");
}

TEST(DaemonProtocol, ReadsOpenEnumerationsAndRefusesTextThatIsNotUtf8) {
    tkxd::VpnStatus status;
    // 10 is field 2 as a varint and 07 its value. A proto3 enumeration keeps a number it has no
    // name for, so code that switches on state() needs a branch for such values.
    ASSERT_TRUE(status.ParseFromString(std::string("\x10\x07", 2)));
    EXPECT_EQ(status.state(), 7);

    tkxd::TaskReply reply;
    // Field 2 with two bytes, ff fe, which never occur in UTF-8. The parser refuses the whole
    // message for it, not just the field; a field of type bytes would take them.
    EXPECT_FALSE(reply.ParseFromString(std::string("\x12\x02\xff\xfe", 4)));
}

// Checks the generated classes against the .proto file by a second route: protoc reads the
// serialized request from its standard input and decodes it by the schema alone. Classes generated
// from a different schema would show up here as other names or as bare field numbers.
TEST(DaemonProtocol, ProtocDecodesWhatTheClassesWrite) {
    tkxd::TaskRequest task;
    task.set_id("0b5c1c2e-6a41-4a8e-9d5e-1f7e3c2a9b10");
    task.set_command_line("sc stop \"x\"");
    task.set_current_command_counter(-1);
    task.set_kill_process(true);
    auto result = tkxtest::runProcess(TKX_PROTOC, {"--decode=tkxd.TaskRequest", "-I", TKXD_PROTO_DIR, "tkxd.proto"},
                                      std::chrono::seconds(20), {}, task.SerializeAsString());
    // Stops here if protoc failed, showing its error output, which says more than a comparison
    // with empty text would.
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The text format escapes the quotes inside the command line, so each \" of the value appears
    // here as \\\".
    EXPECT_EQ(result.out,
              "id: \"0b5c1c2e-6a41-4a8e-9d5e-1f7e3c2a9b10\"\n"
              "command_line: \"sc stop \\\"x\\\"\"\n"
              "current_command_counter: -1\n"
              "kill_process: true\n");
}
