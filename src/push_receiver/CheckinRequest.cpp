/*
 * Fills the check-in message field by field and serializes it into a string. Ids that are present
 * go through a strict decimal parse first. A bad id or a failed serialization leaves as an
 * exception, so a caller never receives a half-built request.
 */
#include "CheckinRequest.h"

#include "DecimalId.h"

#include "checkin.pb.h"

#include <stdexcept>

namespace {

constexpr char kChromeBuild[] = "63.0.3234.0";

std::uint64_t idValue(const std::string& text, const char* what) {
    // The text is a credential; the error names the field, never its value.
    const auto value = parseDecimalId(text);
    if (!value) throw std::runtime_error(std::string("checkin: ") + what + " is not an unsigned 64-bit decimal number");
    return *value;
}

}  // namespace

std::string makeCheckinRequest(const std::string& androidId, const std::string& securityToken) {
    checkin_proto::AndroidCheckinRequest request;
    request.set_version(3);
    request.set_user_serial_number(0);
    // The field is signed: an id above 2^63 - 1 is stored as the negative number with the same 64
    // bits.
    if (!androidId.empty()) request.set_android_id(static_cast<std::int64_t>(idValue(androidId, "android id")));
    if (!securityToken.empty()) request.set_security_token(idValue(securityToken, "security token"));

    checkin_proto::AndroidCheckinProto* info = request.mutable_checkin_info();
    info->set_device_type(checkin_proto::DEVICE_CHROME_BROWSER);
    checkin_proto::ChromeBuildProto* build = info->mutable_chrome_build();
    build->set_platform(checkin_proto::ChromeBuildProto::PLATFORM_LINUX);
    build->set_build_version(kChromeBuild);
    build->set_channel(checkin_proto::ChromeBuildProto::CHANNEL_STABLE);

    std::string out;
    // The partial variant skips protobuf's check that required fields are set, so an unset one is
    // not reported here.
    if (!request.SerializePartialToString(&out)) throw std::runtime_error("Cannot create checkin request");
    return out;
}
