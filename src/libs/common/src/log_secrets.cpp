#include "common/log_secrets.h"

#include <spdlog/spdlog.h>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "common/mask_host_names.h"
#include "secret_matcher.h"

namespace log_secrets {

namespace {

constexpr std::size_t kMinimumLength = 8;
constexpr std::size_t kKeptValues = 256;

// Words in a name that say its value is secret, compared without case, '_' and '-'.
// Authorization headers have an expression of their own, which keeps their scheme.
bool isSecretName(const QString& name) {
    QString folded = name.toLower();
    folded.remove(QLatin1Char('_')).remove(QLatin1Char('-'));
    static const char* const kWords[] = {"token",        "secret", "password",  "passwd",    "privatekey", "privkey",
                                         "presharedkey", "apikey", "androidid", "signature", "credential", "sessionid"};
    for (const char* word : kWords)
        if (folded.contains(QLatin1String(word))) return true;
    return folded == QLatin1String("pwd") || folded == QLatin1String("pass") || folded == QLatin1String("auth");
}

// name=value, name = value: query parameters, form fields, INI and tunnel configuration lines.
const QRegularExpression& assignment() {
    static const QRegularExpression re(QStringLiteral(R"(([A-Za-z0-9_.\-]+)(\s*=\s*["']?)([^\s&'",;)\]}>]+))"));
    return re;
}

// "name": "value" in JSON texts.
const QRegularExpression& jsonMember() {
    static const QRegularExpression re(QStringLiteral(R"re("([^"\\]{1,64})"(\s*:\s*)"((?:[^"\\]|\\.)*)")re"));
    return re;
}

// Authorization headers: the scheme stays, the credentials go.
const QRegularExpression& authorization() {
    static const QRegularExpression re(
        QStringLiteral(R"(((?:proxy-)?authorization\s*[:=]\s*"?(?:(?:bearer|basic|digest|token)\s+)?)([^\s"]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// "token: value", "password: 'value'" as people write them into messages.
const QRegularExpression& labelled() {
    static const QRegularExpression re(
        QStringLiteral(
            R"(\b((?:session[_ ]|web[_ ]|access[_ ]|refresh[_ ]|push[_ ])?token|password|secret|private[_ ]key)(\s*:\s*["']?)([^\s"',;)\]}>]+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The host of a link: Qt and libraries report whole links, which our own texts never carry
// unmasked.
const QRegularExpression& linkHost() {
    static const QRegularExpression re(
        QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.\-]*://(?:[^/\s@]*@)?)([^/\s:?#'"\[\]]+))"));
    return re;
}

void maskLinkHosts(QString& text) {
    QString out;
    int copied = 0;
    bool changed = false;
    auto it = linkHost().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString host = m.captured(2);
        const QString masked = QString::fromStdString(maskHostNames(host.toStdString()));
        if (masked == host) continue;
        out += text.midRef(copied, m.capturedStart(2) - copied);
        out += masked;
        copied = m.capturedEnd(2);
        changed = true;
    }
    if (!changed) return;
    out += text.midRef(copied);
    text = out;
}

// Replaces the value group of every match whose name group `isSecret` accepts.
template <class Accept>
void maskGroup(QString& text, const QRegularExpression& re, int nameGroup, int valueGroup, Accept isSecret) {
    QString out;
    int copied = 0;
    auto it = re.globalMatch(text);
    bool changed = false;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (!isSecret(m.captured(nameGroup)) || m.capturedLength(valueGroup) == 0) continue;
        out += text.midRef(copied, m.capturedStart(valueGroup) - copied);
        out += QLatin1String(kMask);
        copied = m.capturedEnd(valueGroup);
        changed = true;
    }
    if (!changed) return;
    out += text.midRef(copied);
    text = out;
}

}  // namespace

namespace {

// The registered values and the matcher made of them. Registrations are serialised by their
// own lock, under which a new matcher is made; a log line takes the other lock only to copy the
// pointer to the current matcher, so no line waits for a matcher being made.
struct Registry {
    std::mutex changing;
    std::deque<std::string> values;  // the oldest first
    std::uint64_t builds = 0;

    std::mutex reading;
    std::shared_ptr<const SecretMatcher> current;
};

Registry& registry() {
    static Registry r;
    return r;
}

// Made again at each change of the values (rare: a sign-in, a receiver start), read by every line.
void rebuild(Registry& r) {
    const std::vector<std::string> values(r.values.begin(), r.values.end());
    auto made = values.empty() ? nullptr : std::make_shared<const SecretMatcher>(values, kMinimumLength);
    ++r.builds;
    std::lock_guard<std::mutex> lock(r.reading);
    r.current = std::move(made);
}

std::shared_ptr<const SecretMatcher> currentMatcher() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.reading);
    return r.current;
}

// What is kept of a value: a value far longer than any secret (a token of a megabyte from
// outside) by its first kLongestValue characters, which mask the line's run that begins with them.
std::string_view kept(std::string_view value) { return value.substr(0, kLongestValue); }

}  // namespace

void registerSecret(std::string_view value) {
    if (value.size() < kMinimumLength) return;
    const std::string text(kept(value));
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.changing);
        // A value registered again moves to the newest end: what the program keeps using (the
        // session token) is never pushed out by values made often (each receiver's link secret).
        // The matcher is the same.
        const auto held = std::find(r.values.begin(), r.values.end(), text);
        if (held != r.values.end()) {
            std::rotate(held, held + 1, r.values.end());
            return;
        }
        r.values.push_back(text);
        while (r.values.size() > kKeptValues) r.values.pop_front();
        rebuild(r);
    }
    // Outside the lock: the line goes through mask.
    if (value.size() > kLongestValue)
        spdlog::warn("A secret of {} characters is masked by its first {} only", value.size(), kLongestValue);
}

void forgetSecret(std::string_view value) {
    const std::string text(kept(value));
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.changing);
    const auto held = std::find(r.values.begin(), r.values.end(), text);
    if (held == r.values.end()) return;
    r.values.erase(held);
    rebuild(r);
}

void forgetSecrets() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.changing);
    r.values.clear();
    rebuild(r);
}

std::uint64_t matcherBuildsForTesting() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.changing);
    return r.builds;
}

std::string mask(std::string_view line) {
    const std::shared_ptr<const SecretMatcher> values = currentMatcher();
    std::string text = values ? values->mask(line, kMask) : std::string(line);
    QString q = QString::fromStdString(text);
    const QString before = q;
    maskGroup(q, authorization(), 1, 2, [](const QString&) { return true; });
    maskGroup(q, labelled(), 1, 3, [](const QString&) { return true; });
    maskGroup(q, assignment(), 1, 3, isSecretName);
    maskGroup(q, jsonMember(), 1, 3, isSecretName);
    maskLinkHosts(q);
    if (q == before) return text;
    return q.toStdString();
}

std::string maskLines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        out += mask(text.substr(begin, end - begin));
        if (end < text.size()) out += '\n';
        begin = end + 1;
    }
    return out;
}

}  // namespace log_secrets
