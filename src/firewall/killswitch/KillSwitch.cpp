/*
 * Blocks connections in both directions over IPv4 and IPv6 with filters of weight 8, then opens
 * exceptions above them: weight 15 for loopback, tunnel adapters and the folder's executables,
 * weight 10 for service ports. start() fixes the order, since filters need the engine and the
 * sublayer. Up to the blocks a failure makes it return false; after them a missing permit is only
 * logged. Later rescans add permits for new tunnel adapters, and teardown closes the session.
 */
#include "KillSwitch.h"

#include <algorithm>

#include <QDebug>
#include <QDirIterator>
#include <QStringList>

#include "LoopbackPermits.h"
#include "ServicePaths.h"
#include "TunnelAdapters.h"

namespace {

const wchar_t* kProgramName = L"tkxkillswitch";
// One below the highest 16-bit weight, so this sublayer is evaluated ahead of those with lower
// weights.
constexpr UINT16 kSublayerWeight = 0xFFFE;
constexpr UINT8 kUdp = 17;

const wchar_t* kBlockName = L"Receive/Accept Layer Block";
const wchar_t* kBlockDescription = L"Filter to block all inbound connections (TCP/UDP etc).";
const wchar_t* kTunnelDescription = L"Allow tap adapter to connect.";

// The application id of a port rule: the path text itself, UTF-16LE with its NUL.
std::vector<UINT8> textBlob(const std::wstring& text) {
    // QString holds UTF-16 units, so each gives two bytes, low byte first, and the NUL two more.
    // "System" has 6 units and becomes 14 bytes, starting 0x53 0x00; a character outside the basic
    // plane takes two units, thus four bytes.
    const QString q = QString::fromStdWString(text);
    std::vector<UINT8> bytes;
    bytes.reserve(static_cast<size_t>(q.size()) * 2 + 2);
    for (QChar c : q) {
        bytes.push_back(static_cast<UINT8>(c.unicode() & 0xFF));
        bytes.push_back(static_cast<UINT8>(c.unicode() >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Every port of a rule set goes on these four layers: let through over IPv4, stopped over IPv6.
struct PortLayer {
    const GUID* layer;
    bool permit;
};
// Each port yields four filters, two permits and two blocks. The IPv6 blocks have weight 10, so
// loopback, tunnel and folder permits of weight 15 still win over them.
const PortLayer kPortLayers[] = {
    {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, true},
    {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V4, true},
    {&FWPM_LAYER_ALE_AUTH_CONNECT_V6, false},
    {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V6, false},
};

}  // namespace

KillSwitch::KillSwitch(QString appDir, std::ostream& errors, std::wostream& out)
    : appDir_(std::move(appDir)), errors_(errors), out_(out), session_(errors) {}

bool KillSwitch::start() {
    if (!session_.openDynamicEngine()) return false;
    for (const auto& adapter : findTunnelAdapters()) {
        qDebug().noquote() << QString::fromUtf8(adapter.description.c_str());
        // Only collected here; the permits must wait until the sublayer exists.
        tunnelLuids_.push_back(adapter.luid);
    }
    if (!session_.addSublayer(kProgramName, kSublayerWeight)) return false;
    // Without both block pairs there is no kill switch: say so and let the caller end.
    if (!session_.addBlockPair(FWPM_LAYER_ALE_AUTH_CONNECT_V4, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4) ||
        !session_.addBlockPair(FWPM_LAYER_ALE_AUTH_CONNECT_V6, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6)) {
        errors_ << "the kill switch cannot block traffic" << std::endl;
        return false;
    }
    reportIncomplete(permitLoopbackAndRanges(session_, &out_), "the loopback permits");
    bool tunnels = true;
    // The permit call comes first in the expression, so one adapter's failure does not keep the
    // others from being tried.
    for (std::uint64_t luid : tunnelLuids_) tunnels = permitTunnelAdapter(luid) && tunnels;
    reportIncomplete(tunnels, "the tunnel adapter permits (tried again at each rescan)");
    reportIncomplete(permitAppDirExecutables(), "the permits of the program's folder");
    reportIncomplete(addSystemServiceRules(), "the system service rules");
    return true;
}

// A missing permit stops traffic that should pass, never lets through what should not:
// the kill switch holds, and the log says what is missing.
void KillSwitch::reportIncomplete(bool complete, const char* what) {
    if (!complete) errors_ << "the kill switch holds without all of " << what << std::endl;
}

bool KillSwitch::permitTunnelAdapter(std::uint64_t luid) {
    FilterPlan plan;
    plan.name = kBlockName;
    plan.description = kTunnelDescription;
    plan.permit = true;
    // The interface is the only condition, so every port and program may connect out through the
    // adapter. Only the connect layers get this permit; an inbound connection there still meets
    // the block unless another permit matches.
    return tunnelPermits_.ensure(session_, luid, plan, [luid](Conditions& c) { c.localInterface(luid); });
}

bool KillSwitch::rescanTunnelAdapters() {
    bool complete = true;
    for (const auto& adapter : findTunnelAdapters()) {
        // Adapters are listed once each, and those that disappear stay in the list.
        if (std::find(tunnelLuids_.begin(), tunnelLuids_.end(), adapter.luid) == tunnelLuids_.end())
            tunnelLuids_.push_back(adapter.luid);
        // An adapter that already has both permits is passed over and does not lower the result.
        if (!tunnelPermits_.complete(adapter.luid)) complete = permitTunnelAdapter(adapter.luid) && complete;
    }
    return complete;
}

// Collects the paths first, then adds six permits per executable, so three executables give 18
// filters. An empty folder yields true.
bool KillSwitch::permitAppDirExecutables() {
    QStringList paths;
    QDirIterator it(appDir_, QStringList{QStringLiteral("*.exe")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        paths << it.next();
        qDebug().noquote() << paths.last();
    }
    const QString permitAll = QStringLiteral("Filter to permit all inbound connections (TCP/UDP etc) ");
    const QString permitRedirects = QStringLiteral("Filter to permit all redirects (TCP/UDP etc) ");
    struct Permit {
        const GUID* layer;
        const QString* text;
    };
    const Permit permits[] = {
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V4, &permitAll},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4, &permitAll},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V4, &permitRedirects},
        {&FWPM_LAYER_ALE_AUTH_CONNECT_V6, &permitAll},
        {&FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6, &permitAll},
        {&FWPM_LAYER_ALE_CONNECT_REDIRECT_V6, &permitRedirects},
    };
    bool added = true;
    for (const QString& path : paths) {
        FWP_BYTE_BLOB* appId = nullptr;
        // Without an application id no filter could be tied to this program; it is skipped and the
        // others go on.
        if (FwpmGetAppIdFromFileName0(path.toStdWString().c_str(), &appId) != ERROR_SUCCESS || !appId) {
            added = false;
            continue;
        }
        const std::vector<UINT8> id(appId->data, appId->data + appId->size);
        FwpmFreeMemory0(reinterpret_cast<void**>(&appId));
        for (const Permit& permit : permits) {
            const std::wstring text = (*permit.text + path).toStdWString();
            FilterPlan plan;
            plan.layer = *permit.layer;
            plan.name = text;
            plan.description = text;
            plan.permit = true;
            Conditions conditions;
            conditions.application(id);
            // Not recorded: these filters have no id in the teardown list and go when the session
            // closes.
            added = session_.addFilter(plan, conditions, false) == ERROR_SUCCESS && added;
        }
    }
    return added;
}

// Permits or blocks one UDP port for one program on one layer. Weight 10 lies above the general
// blocks of weight 8, so a permit opens the port, and below the permits of weight 15.
bool KillSwitch::addPortRule(const std::wstring& pathText, UINT16 port, const GUID& layer, bool remote, bool permit) {
    Conditions conditions;
    conditions.application(textBlob(pathText));
    if (remote) conditions.remotePort(port);
    else conditions.localPort(port);
    conditions.protocol(kUdp);
    FilterPlan plan;
    plan.layer = layer;
    plan.name = kBlockName;
    plan.description = kBlockDescription;
    plan.weight = 10;
    plan.permit = permit;
    return session_.addFilter(plan, conditions, false) == ERROR_SUCCESS;
}

// Adds one filter per layer and port: {53, 500, 1701, 4500} gives 16. The layer decides between
// permit and block, the caller between remote and local port.
bool KillSwitch::addPortGroup(const std::wstring& pathText, const std::vector<UINT16>& ports, bool remote) {
    bool added = true;
    for (const PortLayer& layer : kPortLayers)
        for (UINT16 port : ports) added = addPortRule(pathText, port, *layer.layer, remote, layer.permit) && added;
    return added;
}

bool KillSwitch::addServicePortRules(const std::wstring& path) {
    bool added = addPortGroup(path, {53, 500, 1701, 4500}, true);
    added = addPortGroup(path, {68, 546}, true) && added;
    // Ports 68 and 546 are matched at both ends, which brings the total to 16 + 8 + 8 = 32 filters
    // per path.
    return addPortGroup(path, {68, 546}, false) && added;
}

bool KillSwitch::addSystemServiceRules() {
    bool added = addPortGroup(L"System", {53, 500, 1701, 4500, 67, 547}, true);
    added = addPortGroup(L"System", {68, 546}, false) && added;

    std::wstring path = resolveServicePath(L"%SystemRoot%\\system32\\svchost.exe");
    toNtObjectPath(path);
    // A 32-bit program on 64-bit Windows opens the SysWOW64 copy; the service host that
    // runs is the one in system32.
    QString second = QString::fromStdWString(path);
    // The match is case-sensitive. A path without "syswow64" stays as it is, and the rules below
    // are then added a second time; each filter has a key of its own, so the repeats do not
    // collide.
    second.replace(QStringLiteral("syswow64"), QStringLiteral("system32"), Qt::CaseSensitive);
    added = addServicePortRules(path) && added;
    return addServicePortRules(second.toStdWString()) && added;
}

void KillSwitch::teardown() { session_.teardownFirewall(); }
