/*
 * Accounts, sessions and promo codes live in three maps behind one non-recursive mutex. A sign-in
 * checks the account, makes room in its device list and files a session under a new token, which
 * session() later turns back into an e-mail. Sessions refer to accounts by e-mail, so replacing an
 * account leaves its sessions working. Lookups return copies, which callers read without the lock.
 * applyPromo and setPushToken expect the e-mail of an existing account: their at() throws
 * std::out_of_range for another.
 */
#include "AccountStore.h"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>

namespace websim {

std::string randomToken(std::size_t length) {
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string bytes(length, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(length));
    // char may be signed, so without the cast a byte of 128 or more could give a negative index.
    // Byte 200 gives 200 % 36 = 20, the letter k.
    for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) % 36];
    return bytes;
}

namespace {

std::uint64_t now() { return std::uint64_t(std::time(nullptr)); }

// Only "win" has names of its own; another platform goes in as it stands, so "mac" gives "mac" and
// "T_mac". An id shorter than six characters is used whole in the name.
SimDevice deviceFor(const std::string& id, const std::string& platform) {
    SimDevice d;
    d.id = id;
    d.platform = platform == "win" ? "Windows" : platform;
    d.platformCode = platform == "win" ? "T_WIN" : "T_" + platform;
    d.name = "Desktop " + id.substr(0, 6);
    d.lastActivity = now();
    return d;
}

}  // namespace

AccountStore::AccountStore() { promos_["WELCOME7"] = 7; }

// Replaces the whole record under that e-mail, devices and used promo codes included. The argument
// is a copy, so the caller's account does not show the codes filled in here.
void AccountStore::putAccount(SimAccount account) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An account must not keep an empty refcode: applyReferral would take an empty code for the
    // account's own.
    if (account.refcode.empty()) account.refcode = "ref-" + randomToken(6);
    if (account.appId.empty()) account.appId = "id" + randomToken(8);
    // The move happens in the assignment, after the key has been read, so account.email is still
    // whole when it serves as the index.
    accounts_[account.email] = std::move(account);
}

bool AccountStore::hasAccount(const std::string& email) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return accounts_.count(email) != 0;
}

std::optional<SimAccount> AccountStore::account(const std::string& email) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = accounts_.find(email);
    if (it == accounts_.end()) return std::nullopt;
    return it->second;
}

AccountStore::SignIn AccountStore::signIn(const std::string& email, const std::string& password,
                                          const std::string& deviceId, const std::string& platform,
                                          const std::string& clientToKick) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new SignIn already says UnknownUser, so the early return below needs no result of its own.
    SignIn r;
    const auto it = accounts_.find(email);
    if (it == accounts_.end()) return r;
    SimAccount& a = it->second;
    if (a.password != password) {
        r.result = SignInResult::WrongPassword;
        return r;
    }
    auto& devices = a.devices;
    // Runs after the password check and before the limit check, so the freed place counts at once:
    // with a limit of 3 and three devices, kicking one leaves two and the new device fits.
    if (!clientToKick.empty()) {
        devices.erase(
            std::remove_if(devices.begin(), devices.end(), [&](const SimDevice& d) { return d.id == clientToKick; }),
            devices.end());
        // The device's sessions must go with it, or its old token would still be accepted. The
        // e-mail is compared too, because another account may list the same device id.
        for (auto s = sessions_.begin(); s != sessions_.end();)
            s = s->second.email == email && s->second.deviceId == clientToKick ? sessions_.erase(s) : std::next(s);
    }
    const auto known =
        std::find_if(devices.begin(), devices.end(), [&](const SimDevice& d) { return d.id == deviceId; });
    // A device already listed takes no new place, so it can sign in again even when the list is
    // full.
    if (known == devices.end()) {
        if (devices.size() >= a.deviceLimit) {
            r.result = SignInResult::DeviceLimit;
            // The caller gets the list to choose a device to kick on the next try.
            r.devices = devices;
            return r;
        }
        devices.push_back(deviceFor(deviceId, platform));
    } else {
        known->lastActivity = now();
    }
    r.result = SignInResult::Ok;
    r.token = randomToken(32);
    // Each sign-in adds a session; earlier ones of the same device stay valid.
    sessions_[r.token] = SimSession{email, deviceId, randomToken(24)};
    return r;
}

// Does nothing for an unknown account or an empty token. An empty one must stay out of the map,
// since a request without a token is looked up as "". The device is added without regard to the
// limit.
void AccountStore::putSession(const std::string& token, const std::string& email, const std::string& deviceId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = accounts_.find(email);
    if (it == accounts_.end() || token.empty()) return;
    auto& devices = it->second.devices;
    if (std::none_of(devices.begin(), devices.end(), [&](const SimDevice& d) { return d.id == deviceId; }))
        devices.push_back(deviceFor(deviceId, "win"));
    sessions_[token] = SimSession{email, deviceId, randomToken(24)};
}

std::optional<std::string> AccountStore::registerAccount(const std::string& email, const std::string& password,
                                                         const std::string& deviceId, const std::string& platform) {
    {
        // The lock ends with this block because putAccount and signIn take the same mutex
        // themselves; holding it across them would deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        if (accounts_.count(email)) return std::nullopt;
    }
    SimAccount a;
    a.email = email;
    a.password = password;
    putAccount(a);
    auto r = signIn(email, password, deviceId, platform, std::string());
    return r.token;
}

// Sessions have no expiry time: an entry leaves the map only when signIn kicks its device.
std::optional<SimSession> AccountStore::session(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    return it->second;
}

void AccountStore::putPromo(const std::string& code, int days) {
    std::lock_guard<std::mutex> lock(mutex_);
    promos_[code] = days;
}

// Promo codes are looked up before referral codes, so a code that is both counts as a promo.
// *paidTill is written only when the result is Applied.
AccountStore::PromoResult AccountStore::applyPromo(const std::string& email, const std::string& code,
                                                   std::int64_t* paidTill) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto promo = promos_.find(code);
    auto& a = accounts_.at(email);
    if (promo == promos_.end()) return applyReferral(a, code);
    if (a.usedPromos.count(code)) return PromoResult::Used;
    a.usedPromos.insert(code);
    // The days count from the later of now and the paid-till time. WELCOME7 adds 7 * 86400 =
    // 604800 seconds: an account with two days left gets nine, a lapsed one gets seven from now.
    const std::int64_t from = std::max<std::int64_t>(a.paidTill, std::int64_t(now()));
    a.paidTill = from + std::int64_t(promo->second) * 86400;
    *paidTill = a.paidTill;
    return PromoResult::Applied;
}

AccountStore::PromoResult AccountStore::applyReferral(SimAccount& account, const std::string& code) {
    // Tested first, because the search below goes through this account as well and would find its
    // own code.
    if (code == account.refcode) return PromoResult::OwnReferral;
    const bool known = std::any_of(accounts_.begin(), accounts_.end(),
                                   [&code](const auto& entry) { return entry.second.refcode == code; });
    if (!known) return PromoResult::Unknown;
    // One referrer for good: even the same code entered again gives ReferralUsed, while a code
    // nobody has is reported as Unknown before this is looked at.
    if (!account.referredBy.empty()) return PromoResult::ReferralUsed;
    account.referredBy = code;
    return PromoResult::ReferralApplied;
}

void AccountStore::setPushToken(const std::string& email, const std::string& pushToken, bool registered) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& tokens = accounts_.at(email).pushTokens;
    if (registered) tokens.insert(pushToken);
    else tokens.erase(pushToken);
}

void AccountStore::setStamps(std::uint64_t ru, std::uint64_t cn) {
    std::lock_guard<std::mutex> lock(mutex_);
    ruStamp_ = ru;
    cnStamp_ = cn;
}

std::uint64_t AccountStore::ruStamp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ruStamp_;
}

std::uint64_t AccountStore::cnStamp() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cnStamp_;
}

nlohmann::json AccountStore::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starting from an explicit object makes a store without accounts give {} and not null; the
    // devices array below does the same with [].
    nlohmann::json accounts = nlohmann::json::object();
    for (const auto& [email, a] : accounts_) {
        nlohmann::json devices = nlohmann::json::array();
        for (const auto& d : a.devices) devices.push_back({{"id", d.id}, {"platform", d.platform}});
        std::size_t sessions = 0;
        for (const auto& [token, s] : sessions_) sessions += s.email == email ? 1 : 0;
        accounts[email] = {{"paid_till", a.paidTill},    {"device_limit", a.deviceLimit}, {"devices", devices},
                           {"sessions", sessions},       {"push_tokens", a.pushTokens},   {"refcode", a.refcode},
                           {"referred_by", a.referredBy}};
    }
    return {{"accounts", accounts}, {"stamps", {{"ru", ruStamp_}, {"cn", cnStamp_}}}};
}

}  // namespace websim
