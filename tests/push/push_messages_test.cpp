// The message schemas on the wire: the check-in request bytes, the fields of
// what the receiver builds as protoc's raw decoder reads them, and the parse
// rules (required fields, unknown enumeration values).
#include "CheckinRequest.h"
#include "McsFraming.h"
#include "PushTestSupport.h"

#include "checkin.pb.h"
#include "mcs.pb.h"

#include <gtest/gtest.h>

using pushtest::decodeRaw;
using pushtest::fromHex;
using pushtest::toHex;

namespace {

// Pins the protobuf wire format from both directions. Requests that the receiver builds are
// compared as hex or through protoc's raw decoder, and hand-written bytes are parsed to see which
// messages are accepted. The check-in request is put together from two fixed runs of bytes, with
// the optional ids placed where their field numbers belong. A renumbered field, a changed type or
// a lost required mark therefore shows up as a difference here.
const std::string kCheckinInfo = "22 15 60 03 6a 11 08 03 12 0b 36 33 2e 30 2e 33 32 33 34 2e 30 18 01";
const std::string kCheckinTail = "70 03 b0 01 00";

// Fields go out in number order: the android id is field 2 (10), ahead of kCheckinInfo, which is
// field 4 (22) with 21 bytes (15), and the token is field 13 (69), ahead of fields 14 and 22 in
// the tail. 12345 is 0x3039, so the varint id becomes b9 60 and the little-endian fixed64 token 39
// 30 and six zeros. An empty id leaves its field out, but "0" still writes one.
TEST(CheckinRequest, BytesForEachIdCombination) {
    struct Case {
        std::string androidId, securityToken, hex;
    } cases[] = {
        {"", "", kCheckinInfo + " " + kCheckinTail},
        {"12345", "", "10 b9 60 " + kCheckinInfo + " " + kCheckinTail},
        {"0", "", "10 00 " + kCheckinInfo + " " + kCheckinTail},
        {"", "12345", kCheckinInfo + " 69 39 30 00 00 00 00 00 00 " + kCheckinTail},
        {"", "18446744073709551615", kCheckinInfo + " 69 ff ff ff ff ff ff ff ff " + kCheckinTail},
        // An id of 2^63 or more keeps its 64 bits in the signed field.
        {"9223372036854775808", "", "10 80 80 80 80 80 80 80 80 80 01 " + kCheckinInfo + " " + kCheckinTail},
    };
    for (const Case& c : cases) {
        // The expected text goes through fromHex and toHex so that both sides have the same
        // spacing and a mismatch prints as readable hex.
        EXPECT_EQ(toHex(makeCheckinRequest(c.androidId, c.securityToken)), toHex(fromHex(c.hex)))
            << c.androidId << "/" << c.securityToken;
    }
    // 23 bytes of kCheckinInfo and 5 of the tail; the id 12345 adds one tag byte and two varint
    // bytes, giving 31.
    EXPECT_EQ(makeCheckinRequest("", "").size(), 28u);
    EXPECT_EQ(makeCheckinRequest("12345", "").size(), 31u);
}

// The list holds texts that the C library's number parsing would let through at least in part: a
// sign, a leading space, trailing letters. 18446744073709551616 is 2^64, one more than fits.
// Another exception type would escape the catch and fail the test.
TEST(CheckinRequest, RefusesIdsThatAreNotUnsigned64BitNumbers) {
    for (const char* bad : {"12a", "18446744073709551616", "-1", "+5", " 7", "0x10"}) {
        try {
            makeCheckinRequest("", bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::runtime_error& e) {
            // The error may be logged: it must not carry the credential.
            EXPECT_EQ(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
        EXPECT_THROW(makeCheckinRequest(bad, ""), std::runtime_error) << bad;
    }
}

TEST(CheckinRequest, RawDecodeShowsTheSchemaFields) {
    // The token 4660 is 0x1234; the raw decoder prints a fixed64 field in hex and a varint in
    // decimal, so the output also tells the two wire types apart.
    EXPECT_EQ(decodeRaw(makeCheckinRequest("12345", "4660")),
              "2: 12345\n"
              "4 {\n  12: 3\n  13 {\n    1: 3\n    2: \"63.0.3234.0\"\n    3: 1\n  }\n}\n"
              "13: 0x0000000000001234\n"
              "14: 3\n"
              "22: 0\n");
}

TEST(McsMessages, LoginRequestFieldsAsTheServerReadsThem) {
    mcs_proto::LoginRequest request;
    request.set_client_build("chrome-63.0.3234.0");
    request.set_login_domain("mcs.example");
    request.set_android_id("17");
    request.set_android_id_copy("17");
    request.set_security_token("99");
    request.set_device_label("android-11");
    request.add_persistent_ids("0:1");
    request.add_persistent_ids("0:2");
    auto* s = request.add_settings();
    s->set_name("new_vc");
    s->set_value("1");
    // An explicitly set false is still sent, as the decoded "12: 0" shows, because the field
    // tracks presence and not just its value.
    request.set_adaptive_heartbeat(false);
    request.set_use_rmq2(true);
    request.set_id_kind(mcs_proto::LoginRequest::ANDROID_ID);
    request.set_network_type(1);
    EXPECT_EQ(request.GetTypeName(), "mcs_proto.LoginRequest");

    // The message takes 90 bytes. Below 128 the varint size is a single byte, which is why
    // frame[1] can be compared directly and the message starts at offset 2; a longer request would
    // need both adjusted.
    const std::string frame = mcs::frame(mcs::LoginRequestTag, request);
    ASSERT_EQ(frame[0], 2);
    // Tag, varint size, then exactly the message.
    EXPECT_EQ(static_cast<unsigned char>(frame[1]), request.ByteSizeLong());
    EXPECT_EQ(decodeRaw(frame.substr(2)),
              "1: \"chrome-63.0.3234.0\"\n2: \"mcs.example\"\n3: \"17\"\n4: \"17\"\n5: \"99\"\n6: \"android-11\"\n"
              "8 {\n  1: \"new_vc\"\n  2: \"1\"\n}\n"
              "10: \"0:1\"\n10: \"0:2\"\n12: 0\n14: 1\n16: 2\n17: 1\n");
}

// An empty message still gets its size byte. 300 needs two varint bytes: the low seven bits, 0x2c,
// with the continuation bit make ac, and 300 >> 7 leaves 02.
TEST(McsMessages, HeartbeatAckFrameIsTwoBytes) {
    EXPECT_EQ(toHex(mcs::frame(mcs::HeartbeatAckTag, mcs_proto::HeartbeatAck())), "01 00");
    std::string varint;
    mcs::appendVarint(varint, 300);
    EXPECT_EQ(toHex(varint), "ac 02");
}

// Field 1 is the id and field 3 the error, whose own code is field 1. A missing required field
// inside the nested error rejects the whole response, and "0a 05 78" announces five bytes but
// brings one.
TEST(McsMessages, RequiredFieldsDecideWhetherALoginResponseParses) {
    struct Case {
        const char* name;
        std::string hex;
        bool parses;
        bool hasError;
    } cases[] = {
        {"id only", "0a 01 78", true, false},          {"id and error with code", "0a 01 78 1a 02 08 05", true, true},
        {"no id", "12 01 78", false, false},           {"error without code", "0a 01 78 1a 03 12 01 78", false, false},
        {"not an encoding", "0a 05 78", false, false},
    };
    for (const Case& c : cases) {
        mcs_proto::LoginResponse response;
        const std::string bytes = fromHex(c.hex);
        ASSERT_EQ(response.ParseFromString(bytes), c.parses) << c.name;
        if (c.parses) {
            EXPECT_EQ(response.has_error(), c.hasError) << c.name;
        }
    }
}

TEST(McsMessages, DataMessageWithoutSenderOrCategoryStillParses) {
    mcs_proto::DataMessageStanza message;
    // Only the partial parse skips the required-field check. 4a is field 9, the persistent id, and
    // aa 01 is field 21, the payload; the strict parse of the same content fails below.
    ASSERT_TRUE(message.ParsePartialFromString(fromHex("4a 03 30 3a 31 aa 01 02 ab cd")));
    EXPECT_EQ(message.from(), "");
    EXPECT_EQ(message.category(), "");
    EXPECT_EQ(message.persistent_id(), "0:1");
    EXPECT_EQ(toHex(message.payload()), "ab cd");
    EXPECT_FALSE(mcs_proto::DataMessageStanza().ParseFromString(message.SerializePartialAsString()));
}

TEST(CheckinMessages, UnknownEnumerationValueIsKeptButReadsAsDefault) {
    checkin_proto::ChromeBuildProto build;
    // Platform is field 1 with the undefined value 9, channel is field 3 with 2. The 9 goes to the
    // unknown fields, so the getter gives the default while serializing writes 08 09 again.
    ASSERT_TRUE(build.ParseFromString(fromHex("08 09 18 02")));
    EXPECT_EQ(build.platform(), checkin_proto::ChromeBuildProto::PLATFORM_WIN);
    EXPECT_EQ(build.channel(), checkin_proto::ChromeBuildProto::CHANNEL_BETA);
    const std::string again = build.SerializeAsString();
    EXPECT_NE(again.find(fromHex("08 09")), std::string::npos);

    checkin_proto::AndroidCheckinProto info;
    EXPECT_EQ(info.device_type(), checkin_proto::DEVICE_ANDROID_OS);
    EXPECT_EQ(mcs_proto::LoginRequest().id_kind(), mcs_proto::LoginRequest::ANDROID_ID);
}

TEST(CheckinMessages, ResponseIdsAreUnsigned64BitFields) {
    // stats_ok, android_id 2^63 + 1, security_token 7.
    checkin_proto::AndroidCheckinResponse response;
    ASSERT_TRUE(response.ParseFromString(fromHex("08 01 39 01 00 00 00 00 00 00 80 41 07 00 00 00 00 00 00 00")));
    EXPECT_EQ(response.android_id(), 9223372036854775809ull);
    EXPECT_EQ(response.security_token(), 7u);
    // The same kind of fixed64 id without field 1, stats_ok, is refused because that field is
    // required.
    EXPECT_FALSE(checkin_proto::AndroidCheckinResponse().ParseFromString(fromHex("39 01 00 00 00 00 00 00 00")));
    EXPECT_EQ(checkin_proto::AndroidCheckinResponse().GetTypeName(), "checkin_proto.AndroidCheckinResponse");
}

}  // namespace
