// The simulated service's accounts: e-mail and password, the session and web tokens issued
// at sign-in, the paid-till time, the signed-in devices and their limit, promo codes and
// the registered push tokens, plus the version stamps of the country lists. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace websim {

struct SimDevice {
    std::string id;
    std::string platform;
    std::string name;
    std::string platformCode;
    bool isTv = false;
    std::uint64_t lastActivity = 0;
};

struct SimAccount {
    std::string email;
    std::string password;
    std::int64_t paidTill = 0;
    std::size_t deviceLimit = 3;
    std::vector<SimDevice> devices;
    std::set<std::string> pushTokens;
    std::string refcode;
    std::string appId;
    std::set<std::string> usedPromos;
    // The referral code this account entered (another account's refcode), if any.
    std::string referredBy;
};

struct SimSession {
    std::string email;
    std::string deviceId;
    std::string webToken;
};

class AccountStore {
 public:
    enum class SignInResult { Ok, UnknownUser, WrongPassword, DeviceLimit };
    struct SignIn {
        SignInResult result = SignInResult::UnknownUser;
        std::string token;               // Ok
        std::vector<SimDevice> devices;  // DeviceLimit
    };
    enum class PromoResult { Applied, Unknown, Used, ReferralApplied, OwnReferral, ReferralUsed };

    AccountStore();

    void putAccount(SimAccount account);  // adds or replaces
    bool hasAccount(const std::string& email) const;
    std::optional<SimAccount> account(const std::string& email) const;

    // Signs `deviceId` in (after signing `clientToKick` out, when given and listed) and
    // issues a session.
    SignIn signIn(const std::string& email, const std::string& password, const std::string& deviceId,
                  const std::string& platform, const std::string& clientToKick);
    // Creates the account and signs the device in; empty when the e-mail is taken.
    std::optional<std::string> registerAccount(const std::string& email, const std::string& password,
                                               const std::string& deviceId, const std::string& platform);
    std::optional<SimSession> session(const std::string& token) const;
    // A session issued before the simulator started (the demo's stored sign-in), for a known
    // account and one of its devices.
    void putSession(const std::string& token, const std::string& email, const std::string& deviceId);

    void putPromo(const std::string& code, int days);
    // A promo code adds its days to the paid time, once per account; another account's referral
    // code is kept as the account's referrer, once (its gift comes with the first payment).
    PromoResult applyPromo(const std::string& email, const std::string& code, std::int64_t* paidTill);
    void setPushToken(const std::string& email, const std::string& pushToken, bool registered);

    void setStamps(std::uint64_t ru, std::uint64_t cn);
    std::uint64_t ruStamp() const;
    std::uint64_t cnStamp() const;

    // Accounts (without passwords), sessions per account and stamps, for tests.
    nlohmann::json state() const;

 private:
    // Under the lock.
    PromoResult applyReferral(SimAccount& account, const std::string& code);

    mutable std::mutex mutex_;
    std::map<std::string, SimAccount> accounts_;
    std::map<std::string, SimSession> sessions_;  // by session token
    std::map<std::string, int> promos_;           // code -> days
    std::uint64_t ruStamp_ = 1700000000;
    std::uint64_t cnStamp_ = 1700000001;
};

// Random lower-case letters and digits.
std::string randomToken(std::size_t length);

}  // namespace websim
