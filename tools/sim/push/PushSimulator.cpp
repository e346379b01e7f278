/*
 * Plays the HTTPS services a push receiver registers with, and sends it encrypted messages through
 * McsServer. The steps build on each other: check-in issues a device id and token, GCM
 * registration issues a token to that device, installation issues an auth token, and FCM
 * registration ties these to the subscription keys that push() encrypts for. Each step stores what
 * it issues so that later ones can check it. Most wrong requests are noted in violations_ and
 * still answered, so one run can show several mistakes. The handlers run on the HTTPS server's
 * threads and share this state under mutex_.
 */
#include "PushSimulator.h"

#include "PushConfigValues.h"
#include "SimCrypto.h"
#include "checkin.pb.h"

#include <httplib.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <sstream>
#include <stdexcept>

namespace pushsim {
namespace {

namespace cfg = push_config_values;

// checkCommonHeaders compares the header with this text exactly, so the receiver has to send the
// same string.
const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

std::uint64_t random64() {
    std::uint64_t v = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
    return v;
}

// Lower case without leading zeros, so the length varies: 255 gives "ff". checkLogin relies on
// this form for the device label.
std::string hex(std::uint64_t v) {
    std::ostringstream s;
    s << std::hex << v;
    return s.str();
}

// Form fields of an x-www-form-urlencoded body, as the receiver sends them
// (values not percent-encoded).
std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> out;
    std::istringstream in(body);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        // Splits at the first '=' only, so a value may contain more of them: "a=1&b=x=y&c" gives a
        // as "1" and b as "x=y", and drops c. A repeated name keeps its last value.
        const auto eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    return out;
}

}  // namespace

// Uses one certificate for both servers; the longer constructor lets the MCS server present
// another one.
PushSimulator::PushSimulator(const std::string& certPath, const std::string& keyPath)
    : PushSimulator(certPath, keyPath, certPath, keyPath) {}

PushSimulator::PushSimulator(const std::string& certPath, const std::string& keyPath, const std::string& mcsCertPath,
                             const std::string& mcsKeyPath) {
    // The MCS server calls this on its own thread for each login it reads, so checkLogin takes
    // mutex_ itself.
    mcs_ = std::make_unique<McsServer>(mcsCertPath, mcsKeyPath,
                                       [this](const mcs_proto::LoginRequest& l) { return checkLogin(l); });
    https_ = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
    if (!https_->is_valid()) throw std::runtime_error("push simulator: cannot load the certificate or key");
    // The routes are in place before the server listens, so the first request already finds its
    // handler.
    installRoutes();
    const int port = https_->bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("push simulator: cannot listen on 127.0.0.1");
    // Set before the thread starts, because registerFcm builds the expected endpoint address from
    // it.
    httpsPort_ = static_cast<std::uint16_t>(port);
    // The constructor returns only once the server runs, so a caller can connect at once and the
    // destructor's stop() meets a running server.
    httpsThread_ = std::thread([this] { https_->listen_after_bind(); });
    while (!https_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

PushSimulator::~PushSimulator() {
    // The listening thread uses this object, so it has to end before the members go.
    https_->stop();
    if (httpsThread_.joinable()) httpsThread_.join();
}

// Stays in force for each later request to that endpoint until another value is set.
void PushSimulator::setFault(Endpoint endpoint, Fault f) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_[endpoint] = f;
}

// Takes mutex_, which cannot be locked twice by one thread, so the handlers call this only after
// their locked block has closed. An endpoint that was never set has no fault.
Fault PushSimulator::fault(Endpoint e) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = faults_.find(e);
    return it == faults_.end() ? Fault::None : it->second;
}

// The handlers call this first, so requests that are refused or answered with a fault are logged
// too.
void PushSimulator::record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.push_back(what);
}

// Only keeps a note and leaves the reply alone. Code that already holds mutex_ must append to
// violations_ directly, as calling this would deadlock.
void PushSimulator::violation(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    violations_.push_back(what);
}

std::vector<std::string> PushSimulator::requestLog() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

std::vector<std::string> PushSimulator::violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

// Gives the first mismatch found, or an empty text to accept; McsServer sends the text back as the
// refusal's message.
std::string PushSimulator::checkLogin(const mcs_proto::LoginRequest& login) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = devices_.find(login.android_id());
    // Has to come first: an id found in devices_ is decimal text made by checkin, so std::stoull
    // below can convert it.
    if (it == devices_.end() || it->second.securityToken != login.security_token()) return "unknown device";
    if (login.android_id_copy() != login.android_id()) return "android id copy differs";
    if (login.login_domain() != cfg::kMcsLoginDomain) return "wrong login domain";
    // The id travels in decimal but the label holds it in hex: 9223372036854775808 needs the label
    // "android-8000000000000000".
    if (login.device_label() != "android-" + hex(std::stoull(login.android_id()))) return "wrong device label";
    return {};
}

// Goes to the receiver that registered last and throws when there is none. The returned id is the
// one a later login has to carry to acknowledge the message.
std::string PushSimulator::push(const std::string& text) {
    Subscription sub;
    std::string id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = subscriptions_.find(lastFcmToken_);
        if (it == subscriptions_.end()) throw std::runtime_error("push simulator: no receiver has registered");
        sub = it->second;
        // The counter alone keeps ids apart within one simulator; the first looks like "0:1%"
        // followed by random hex digits.
        id = "0:" + std::to_string(++counter_) + "%" + hex(random64());
    }
    // Works on the copy of the subscription, so encryption does not hold up the handlers.
    const EncryptedPush enc = encryptAesgcm(text, sub.publicKey, sub.authSecret);
    mcs_proto::DataMessageStanza stanza;
    stanza.set_id(id);
    stanza.set_from(cfg::kProjectId);
    stanza.set_category("org.chromium.linux");
    stanza.set_persistent_id(id);
    stanza.set_payload(enc.ciphertext);
    // The ciphertext alone cannot be decrypted: these entries carry the other values that the
    // encryption produced, and name the scheme.
    auto* a = stanza.add_app_data();
    a->set_key("crypto-key");
    a->set_value(enc.cryptoKey);
    a = stanza.add_app_data();
    a->set_key("encryption");
    a->set_value(enc.encryption);
    a = stanza.add_app_data();
    a->set_key("content-encoding");
    a->set_value("aesgcm");
    // The same id goes into the queue and into the stanza, since McsServer matches
    // acknowledgements against the queued one. No connection is needed yet; the message waits for
    // an accepted login.
    mcs_->queueMessage(id, stanza.SerializeAsString());
    return id;
}

const std::vector<PushSimulator::Route>& PushSimulator::routes() {
    // Built on first use and then shared; the paths hold the project id, so a receiver set up for
    // another project finds no route.
    static const std::vector<Route> table{
        {"/checkin", &PushSimulator::checkin},
        {"/c2dm/register3", &PushSimulator::registerGcm},
        {std::string("/v1/projects/") + cfg::kProjectId + "/installations", &PushSimulator::installation},
        {std::string("/v1/projects/") + cfg::kProjectId + "/registrations", &PushSimulator::registerFcm},
    };
    return table;
}

void PushSimulator::installRoutes() {
    // Only POST is registered. The handler pointer is copied into the lambda, which then does not
    // depend on the loop variable.
    for (const Route& route : routes())
        https_->Post(route.path, [this, handler = route.handler](const httplib::Request& req, httplib::Response& res) {
            (this->*handler)(req, res);
        });
}

// Device check-in: protobuf in and out; known ids are checked, new devices get ids.
void PushSimulator::checkin(const httplib::Request& req, httplib::Response& res) {
    record("checkin");
    // A wrong type is only noted; a body that does not parse ends the request, as there is nothing
    // to go on with.
    if (req.get_header_value("Content-Type") != "application/x-protobuf") violation("checkin: content type");
    checkin_proto::AndroidCheckinRequest in;
    if (!in.ParseFromString(req.body)) {
        violation("checkin: request does not parse");
        res.status = 400;
        return;
    }
    // Both are kept as decimal text, the form in which the later requests send them. A new id is
    // 2^63 plus a random number below 2^56, so the sum cannot overflow 64 bits.
    std::string androidId, token;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The id and its token belong together: a returning device sends both, a new one neither.
        if (in.has_android_id() != in.has_security_token()) violations_.push_back("checkin: only one id sent");
        if (in.has_android_id()) {
            // The cast keeps an id at or above 2^63 from being printed as a negative number, which
            // would not match the stored key.
            androidId = std::to_string(static_cast<std::uint64_t>(in.android_id()));
            token = std::to_string(in.security_token());
            const auto it = devices_.find(androidId);
            if (it == devices_.end() || it->second.securityToken != token) {
                // Decided before any fault is looked up, so unknown credentials give 401 whatever
                // fault is set.
                res.status = 401;
                return;
            }
        } else {
            // Ids at and above 2^63: the receiver must carry them as unsigned.
            androidId = std::to_string((1ULL << 63) + (random64() >> 8));
            // Setting the lowest bit keeps the token from ever being zero.
            token = std::to_string(random64() | 1);
            // Stored before the fault is applied: after a faulty reply the device exists here
            // though the receiver never learned its ids.
            devices_[androidId] = Device{token};
        }
    }
    const Fault f = fault(Endpoint::Checkin);
    if (f == Fault::HttpError) {
        res.status = 500;
        return;
    }
    if (f == Fault::Garbage) {
        // Announces a length-delimited field whose length never ends, so the receiver's parser
        // must fail.
        res.set_content(std::string("\x0a\xff\xff", 3), "application/x-protobuf");
        return;
    }
    checkin_proto::AndroidCheckinResponse out;
    out.set_stats_ok(true);
    out.set_time_ms(1700000000000);
    // With this fault the reply is still a valid message that reports success; only the two ids
    // are absent.
    if (f != Fault::MissingIds) {
        out.set_android_id(std::stoull(androidId));
        out.set_security_token(std::stoull(token));
    }
    res.set_content(out.SerializeAsString(), "application/x-protobuf");
}

// GCM registration: a form body and the "AidLogin" header; "token=" or "Error=" replies.
void PushSimulator::registerGcm(const httplib::Request& req, httplib::Response& res) {
    record("register");
    const auto form = formFields(req.body);
    // A missing field reads as empty text and so fails the comparisons below like a wrong value.
    const auto get = [&](const char* k) {
        const auto it = form.find(k);
        return it == form.end() ? std::string() : it->second;
    };
    if (req.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
        violation("register: content type");
    if (get("app") != "org.chromium.linux") violation("register: app");
    // Each dot of the domain is escaped, "a.b" becoming "a\.b", so that it matches only a dot.
    // After the '#' a lower-case UUID is required. Being static, the pattern is compiled once.
    static const std::regex subtype(std::string("wp:") +
                                    std::regex_replace(cfg::kSubtypeDomain, std::regex("\\."), "\\.") +
                                    "#[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    if (!std::regex_match(get("X-subtype"), subtype)) violation("register: subtype " + get("X-subtype"));
    if (get("sender") != cfg::kAppServerKey) violation("register: sender");
    std::string gcmToken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The header must be exactly "AidLogin <id>:<token>" with the pair issued at check-in. A
        // mismatch is answered with an error text and no error status, before any fault is
        // considered.
        const auto it = devices_.find(get("device"));
        if (it == devices_.end() ||
            req.get_header_value("Authorization") != "AidLogin " + get("device") + ":" + it->second.securityToken) {
            res.set_content("Error=AUTHENTICATION_FAILED", "text/plain");
            return;
        }
        gcmToken = "gcm" + hex(random64()) + ":APA91b" + hex(random64());
        // Remembered before the fault is applied; registerFcm later looks the token up in the
        // endpoint address.
        gcmTokens_[gcmToken] = get("device");
    }
    // The garbage reply has neither "token=" nor "Error=" in it, which tests a receiver that
    // expects one of the two. Faults not listed here get the normal answer.
    switch (fault(Endpoint::Gcm)) {
        case Fault::HttpError:
            res.status = 500;
            return;
        case Fault::ErrorReply:
            res.set_content("Error=PHONE_REGISTRATION_ERROR", "text/plain");
            return;
        case Fault::EmptyToken:
            res.set_content("token=", "text/plain");
            return;
        case Fault::Garbage:
            res.set_content("registration accepted", "text/plain");
            return;
        default:
            res.set_content("token=" + gcmToken, "text/plain");
    }
}

// The headers every request of the web client carries.
void PushSimulator::checkCommonHeaders(const httplib::Request& req, const std::string& what) {
    const std::pair<const char*, std::string> expected[] = {
        {"Content-Type", "application/json"}, {"Accept", "application/json"}, {"x-goog-api-key", cfg::kApiKey},
        {"Origin", cfg::kWebOrigin},          {"Referer", cfg::kWebOrigin},   {"User-Agent", kUserAgent}};
    // An absent header reads as empty and counts as wrong. Each mismatch is noted by itself, such
    // as "fcm: header Origin".
    for (const auto& [name, value] : expected)
        if (req.get_header_value(name) != value) violation(what + ": header " + name);
}

// A JSON reply carrying `token`, at the top or as {"token": ...} under `member`, unless a fault
// of `e` replaces it.
void PushSimulator::tokenReply(httplib::Response& res, Endpoint e, const std::string& member,
                               const std::string& token) {
    nlohmann::json reply;
    switch (fault(e)) {
        case Fault::HttpError:
            res.status = 500;
            return;
        case Fault::Garbage:
            res.set_content("<html>not json</html>", "text/html");
            return;
        // This fault and the next leave the reply's shape intact, so the receiver gets past JSON
        // parsing and has to check the token itself.
        case Fault::EmptyToken:
            reply = {{"token", ""}};
            break;
        case Fault::NonTextToken:
            reply = {{"token", 42}};
            break;
        default:
            reply = {{"token", token}};
    }
    // For the member "authToken" the token ends up as {"authToken": {"token": ...}} beside the
    // other two fields; without a member it is {"token": ...} alone.
    if (member.empty()) {
        res.set_content(reply.dump(), "application/json");
    } else {
        res.set_content(nlohmann::json{{"fid", "f"}, {"refreshToken", "r"}, {member, reply}}.dump(),
                        "application/json");
    }
}

// An installation: the web client's identity checked, an auth token issued.
void PushSimulator::installation(const httplib::Request& req, httplib::Response& res) {
    record("installation");
    // Sleeps before any lock is taken, so the other endpoints go on answering. Of the handlers
    // here only this one acts on Slow.
    if (fault(Endpoint::Installation) == Fault::Slow) std::this_thread::sleep_for(std::chrono::seconds(3));
    checkCommonHeaders(req, "installation");
    if (req.get_header_value("x-firebase-client") != b64urlEncode("{\"heartbeats\":[],\"version\":2}"))
        violation("installation: client information");
    // With exceptions turned off a broken body gives a discarded value, which is not an object and
    // so becomes a violation below.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    static const std::regex fid("[c-f][A-Za-z0-9_-]{22}");
    // The object test comes first because value() throws on anything else.
    if (!body.is_object() || body.value("appId", "") != cfg::kAppId || body.value("authVersion", "") != "FIS_v2" ||
        body.value("sdkVersion", "") != "w:0.6.4" || !std::regex_match(body.value("fid", ""), fid))
        violation("installation: body " + req.body);
    const std::string auth = "auth" + hex(random64());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the key matters: registerFcm asks whether the token is present.
        authTokens_[auth] = true;
    }
    tokenReply(res, Endpoint::Installation, "authToken", auth);
}

// The FCM registration: the push subscription's keys and the GCM token's endpoint kept, the
// FCM token that later pushes are encrypted for issued.
void PushSimulator::registerFcm(const httplib::Request& req, httplib::Response& res) {
    record("fcm");
    checkCommonHeaders(req, "fcm");
    if (req.get_header_value("Sec-Fetch-Site") != "cross-site" || req.get_header_value("Sec-Fetch-Mode") != "cors" ||
        req.get_header_value("Sec-Fetch-Dest") != "empty")
        violation("fcm: fetch metadata");
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    // Anything but an object leaves `web` null. value() then throws below and is_object() fails
    // after it, so a body of "[]" is noted twice.
    const auto web = body.is_object() ? body.value("web", nlohmann::json()) : nlohmann::json();
    Subscription sub;
    std::string endpoint;
    try {
        sub.publicKey = b64urlDecode(web.value("p256dh", ""));
        sub.authSecret = b64urlDecode(web.value("auth", ""));
        endpoint = web.value("endpoint", "");
    } catch (const std::exception&) {
        violation("fcm: keys not base64url");
    }
    // applicationPubKey must be present and null; contains() comes first because a const object
    // may not be indexed by a missing key. 65 bytes is an uncompressed P-256 point, and 16 bytes
    // the length of a Web Push auth secret.
    if (!web.is_object() || !web.contains("applicationPubKey") || !web["applicationPubKey"].is_null() ||
        sub.publicKey.size() != 65 || sub.authSecret.size() != 16)
        violation("fcm: body " + req.body);
    // Includes this server's own port, so an endpoint kept from an earlier simulator on another
    // port is noted as wrong.
    const std::string prefix =
        std::string("https://") + cfg::kFcmSendHost + ":" + std::to_string(httpsPort_) + "/fcm/send/";
    const std::string token = "fcm" + hex(random64()) + ":" + hex(random64());
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!authTokens_.count(req.get_header_value("x-goog-firebase-installations-auth")))
            violations_.push_back("fcm: installation auth token");
        // rfind with position 0 tests only the start of the text. What follows the prefix must be
        // an issued GCM token, such as "gcm1a:APA91b2b". The prefix test has to come first, as
        // substr would throw on an endpoint shorter than the prefix.
        if (endpoint.rfind(prefix, 0) != 0 || !gcmTokens_.count(endpoint.substr(prefix.size())))
            violations_.push_back("fcm: endpoint " + endpoint);
        subscriptions_[token] = sub;
        // The newest registration becomes the target of push(), while older ones stay in the map.
        // This happens even when a fault then spoils the reply, so push() may encrypt for a
        // receiver that got no token.
        lastFcmToken_ = token;
    }
    // Called after the locked block, since tokenReply reads the fault under the same mutex.
    tokenReply(res, Endpoint::Fcm, "", token);
}

}  // namespace pushsim
