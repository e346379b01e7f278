/*
 * Reads address lists from text files and tests entries for CIDR form. The two halves are
 * separate: loadBaselineCidrs only trims lines and skips blanks and comments, so a caller that
 * needs well-formed entries passes its result through wellFormedCidrs. The folder is shared state
 * behind a mutex.
 */
#include "repository/CountryLists.h"

#include <spdlog/spdlog.h>
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>

#include <cctype>
#include <mutex>

namespace {

std::mutex g_folderMutex;
QString g_baselineFolder;

QString baselineFolder() {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    // The copy is made under the lock, so the caller can use it after the lock is released.
    return g_baselineFolder.isEmpty() ? QCoreApplication::applicationDirPath() : g_baselineFolder;
}

// The length limit keeps std::stoi from overflowing, and the digit test refuses signs and blanks,
// which std::stoi would accept.
bool allDigits(const std::string& s, std::size_t maxLength) {
    if (s.empty() || s.size() > maxLength) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Four dotted decimal numbers 0..255, nothing shortened.
bool isDottedQuad(const std::string& s) {
    std::size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all the remaining text, so "1.2.3.4.5" leaves "4.5", which fails the
        // digit test.
        const std::size_t end = part < 3 ? s.find('.', start) : s.size();
        if (end == std::string::npos) return false;
        const std::string number = s.substr(start, end - start);
        if (!allDigits(number, 3) || std::stoi(number) > 255) return false;
        start = end + 1;
    }
    return true;
}

bool isIpv6(const std::string& s) {
    // Hexadecimal groups, colons and an embedded dotted quad only: no zone index, brackets,
    // blanks or control bytes, which Qt's parser would skip or cut the text at.
    if (s.find(':') == std::string::npos || s.size() > 45) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return QHostAddress(QString::fromStdString(s)).protocol() == QAbstractSocket::IPv6Protocol;
}

}  // namespace

bool isWellFormedCidr(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos) return false;
    const std::string address = text.substr(0, slash);
    const std::string prefix = text.substr(slash + 1);
    if (!allDigits(prefix, 3)) return false;
    const int length = std::stoi(prefix);
    if (isDottedQuad(address)) return length <= 32;
    return isIpv6(address) && length <= 128;
}

std::vector<std::string> wellFormedCidrs(const std::vector<std::string>& list, std::size_t* dropped) {
    std::vector<std::string> kept;
    kept.reserve(list.size());
    for (const auto& entry : list)
        if (isWellFormedCidr(entry)) kept.push_back(entry);
    // Overwrites the caller's number: five entries with two malformed give 2. Order and duplicates
    // of the kept entries are preserved.
    if (dropped) *dropped = list.size() - kept.size();
    return kept;
}

void detail::setBaselineFolderForTesting(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_baselineFolder = QString::fromStdString(folder);
}

std::vector<std::string> loadBaselineCidrs(const std::string& name) {
    const QString path = baselineFolder() + "/" + QString::fromStdString(name) + ".txt";
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        spdlog::warn("[vpn.geo] loadBaselineCidrs: cannot open {}", path.toStdString());
        // The caller gets the same empty list as for a file without entries; only the log tells
        // them apart.
        return {};
    }
    std::vector<std::string> list;
    static const char* const kSpace = " \t\n\v\f\r";
    while (!file.atEnd()) {
        const std::string line = file.readLine().toStdString();
        const auto first = line.find_first_not_of(kSpace);
        if (first == std::string::npos || line[first] == '#') continue;
        list.push_back(line.substr(first, line.find_last_not_of(kSpace) - first + 1));
    }
    spdlog::info("[vpn.geo] loadBaselineCidrs: {} cidrs from {}.txt", list.size(), name);
    return list;
}
