#include "common/log_secrets.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "common/mask_host_names.h"

namespace log_secrets {

namespace {

constexpr std::size_t kMinimumLength = 8;
constexpr std::size_t kKeptValues = 256;

std::mutex& secretsMutex() {
    static std::mutex m;
    return m;
}

std::deque<std::string>& secrets() {
    static std::deque<std::string> values;
    return values;
}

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

void replaceAll(std::string& text, const std::string& value) {
    if (value.empty()) return;
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + sizeof(kMask) - 1))
        text.replace(at, value.size(), kMask);
}

}  // namespace

namespace {

// The value and, when it differs, its percent-encoded form.
std::vector<std::string> forms(std::string_view value) {
    std::vector<std::string> all{std::string(value)};
    const std::string encoded = QByteArray::fromStdString(all.front()).toPercentEncoding().toStdString();
    if (encoded != all.front()) all.push_back(encoded);
    return all;
}

void erase(std::deque<std::string>& values, const std::string& value) {
    values.erase(std::remove(values.begin(), values.end(), value), values.end());
}

}  // namespace

void registerSecret(std::string_view value) {
    if (value.size() < kMinimumLength) return;
    std::lock_guard<std::mutex> lock(secretsMutex());
    auto& values = secrets();
    // A value registered again moves to the newest end: what the program keeps using (the
    // session token) is never pushed out by values made often (each receiver's link secret).
    for (auto& form : forms(value)) {
        erase(values, form);
        values.push_back(std::move(form));
    }
    while (values.size() > kKeptValues) values.pop_front();
}

void forgetSecret(std::string_view value) {
    std::lock_guard<std::mutex> lock(secretsMutex());
    for (const auto& form : forms(value)) erase(secrets(), form);
}

void forgetSecrets() {
    std::lock_guard<std::mutex> lock(secretsMutex());
    secrets().clear();
}

std::string mask(std::string_view line) {
    std::string text(line);
    {
        std::lock_guard<std::mutex> lock(secretsMutex());
        for (const auto& value : secrets()) replaceAll(text, value);
    }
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

}  // namespace log_secrets
