// The replies of the registration services (device check-in, GCM registration, installation,
// FCM registration): each parser gives an id or token, or a clear error. The first byte
// picks the parser.
#include "FuzzSupport.h"
#include "FuzzTarget.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>
#include <string>

#include "DecimalId.h"
#include "FirebaseMessaging.h"
#include "FirebaseMessagingImpl.h"
#include "checkin.pb.h"

using Impl = FirebaseMessaging::Impl;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tkxfuzz::quietQtLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = tkxfuzz::select(data, size);
    const std::string body(rest);
    // Only std::runtime_error counts as a clear error; an exception of another kind leaves this
    // function uncaught and ends the run.
    try {
        switch (selector % 4) {
            case 0: {
                const auto [androidId, securityToken] = Impl::parseCheckinResponse(body);
                // value_or(0) folds two failures into one check: a text that is not a decimal id
                // and an id of zero are both refused.
                FUZZ_CHECK(parseDecimalId(androidId).value_or(0) != 0);
                FUZZ_CHECK(parseDecimalId(securityToken).value_or(0) != 0);
                break;
            }
            case 1:
                FUZZ_CHECK(!Impl::parseRegisterResponse(body).empty());
                break;
            case 2:
                FUZZ_CHECK(!Impl::parseInstallationResponse(body).empty());
                break;
            // Takes the remainder 3, so every selector reaches a parser: 7 % 4 lands here, 8 % 4
            // goes back to the check-in reply.
            default:
                FUZZ_CHECK(!Impl::parseFcmRegistrationResponse(body).empty());
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}

std::vector<tkxfuzz::Seed> tkxfuzz::seeds() {
    checkin_proto::AndroidCheckinResponse checkin;
    checkin.set_stats_ok(true);
    // Both ids are above 2^53, so a parser that passed them through a double would lose their last
    // digits.
    checkin.set_android_id(5150123456789012345ull);
    checkin.set_security_token(8123456789012345678ull);
    checkin.set_version_info("fuzz");
    // The token sits inside "authToken" here, but at the top level in the FCM registration reply
    // below.
    const QJsonObject installation{{"name", "projects/1/installations/x"},
                                   {"authToken", QJsonObject{{"token", "auth-token"}, {"expiresIn", "604800s"}}}};
    const QJsonObject registration{{"token", "fcm-token"}, {"name", "registrations/1"}};
    auto json = [](const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); };
    // Each seed's first byte is the case number that reads it. It is built with the count
    // constructor because a "\0" literal would give an empty string and shift the body into the
    // selector's place.
    return {
        {"checkin", std::string(1, '\0') + checkin.SerializeAsString()},
        {"register", std::string(1, '\1') + "token=abc:def"},
        {"register-error", std::string(1, '\1') + "Error=PHONE_REGISTRATION_ERROR"},
        {"installation", std::string(1, '\2') + json(installation)},
        {"fcm-registration", std::string(1, '\3') + json(registration)},
    };
}
