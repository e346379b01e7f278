/*
 * Wraps the daemon's gRPC operations as observables that do nothing until subscribed to.
 * unaryOperation() holds their common path: build the request, call the daemon through callUnary,
 * map the reply, then emit the value or the error. The methods of Tkxd mostly just supply the
 * pieces for it. The kill switch operations and startVpn() also share one BlockFence, which learns
 * from the replies of the former and is consulted for the latter. The tkxd_call functions word a
 * failed call's error and tell a lost connection from an answer of the daemon.
 */
#include "daemon/Tkxd.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>

#include <optional>
#include <type_traits>
#include <utility>

#include "daemon/BlockFence.h"
#include "daemon/TkxdCall.h"

namespace {

using Connection = std::shared_ptr<DaemonConnection>;
using Fence = std::shared_ptr<BlockFence>;
using Millis = std::chrono::milliseconds;

// What a call has to do with the kill switch's block: it makes a tunnel (held back by the fence),
// its yes confirms that the daemon holds the block (an engage, or a question), its yes lifts the
// block, or nothing.
enum class BlockRole { None, MakesTunnel, Engages, Asks, Lifts };

// An observable that, per subscription, builds the request, makes the call and emits what
// `result` takes from the reply.
template <class Reply, class T, class Build, class Start, class Result>
rx::observable<T> unaryOperation(Connection connection, Millis deadline, tkxd_call::CallKind kind, Build build,
                                 Start start, Result result, Fence fence = nullptr, BlockRole role = BlockRole::None) {
    // Connection and fence are captured as shared pointers, so an observable stays usable after
    // the Tkxd that made it is gone. A role other than None needs a fence, since it is
    // dereferenced below without a test.
    return rx::observable<>::create<T>(
        [connection, deadline, kind, build, start, result, fence, role](rx::subscriber<T> s) {
            std::optional<std::uint64_t> ticket;  // a call about the block, until it ends
            try {
                // Built before the ticket is taken and before anything is sent: a builder that
                // throws, as for an unknown split mode, ends the subscription in on_error with no
                // call made.
                auto request = build();
                const bool confirms = role == BlockRole::Engages || role == BlockRole::Asks;
                const bool aboutBlock = confirms || role == BlockRole::Lifts;
                // Read before the request goes out and again after the reply, and the fence gets
                // both. Link 3 before and 4 after shows that the link changed during the call;
                // none shows that the channel was not ready at that moment.
                const std::optional<std::uint64_t> before = aboutBlock ? connection->linkNow() : std::nullopt;
                if (aboutBlock)
                    ticket = fence->ticket(role == BlockRole::Asks ? BlockFence::Call::Asks : BlockFence::Call::Moves);
                std::function<void()> beforeSend;
                if (role == BlockRole::MakesTunnel) beforeSend = [&] { fence->check(*connection); };
                Reply reply = tkxd_call::callUnary<Reply>(connection, deadline, request, start, kind, beforeSend);
                T value = result(reply);
                // Only a bool reply can speak about the block; getVpnStatus() emits a VpnStatus,
                // for which the calls below would not compile.
                if constexpr (std::is_same_v<T, bool>) {
                    // A confirming call hands on its yes or no as it is. A lift hands on only its
                    // yes, turned into false because the block is no longer held; its no is not
                    // passed to the fence as an answer.
                    if (confirms) fence->answered(*ticket, value, before, connection->linkNow());
                    else if (role == BlockRole::Lifts && value)
                        fence->answered(*ticket, false, before, connection->linkNow());
                }
                // The ticket ends before the value is emitted, so a subscriber that makes its next
                // call from on_next finds this one already over.
                if (ticket) fence->ended(*ticket);
                if (s.is_subscribed()) s.on_next(std::move(value));
                s.on_completed();
            } catch (...) {
                if (ticket) fence->ended(*ticket);
                s.on_error(std::current_exception());
            }
        });
}

// Every program file under the application folder and its sub-folders.
void addApplicationPrograms(tkxd::StringList* list) {
    // The folder is walked anew for each request built, so programs added since the last one are
    // named too, and a large folder costs time on every subscription.
    QDirIterator it(QCoreApplication::applicationDirPath(), QStringList{"*.exe"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) list->add_values(it.next().toStdString());
}

std::string applicationProgram(const char* name) {
    // One arg() call fills both places in a single pass, so a folder name that contains %2 stays
    // as it is. Whether the file exists is not checked.
    return QString("%1/%2").arg(QCoreApplication::applicationDirPath(), name).toStdString();
}

// Maps by name, so the numbers of the two enumerations need not agree. Only four values come out
// of it, so the rest of PROTOCOL_STATUS never stems from a daemon reply.
PROTOCOL_STATUS toProtocolStatus(int state) {
    switch (state) {
        case tkxd::DISCONNECTED:
            return DISCONNECTED;
        case tkxd::CONNECTING:
            return CONNECTING;
        case tkxd::CONNECTED:
            return CONNECTED;
        case tkxd::DISCONNECTING:
            return DISCONNECTING;
        default:
            return DISCONNECTED;  // ERROR and unknown states: not connected, with the daemon's text
    }
}

// Runs inside the request builder, so mode 3 reaches the subscriber as an error and the daemon is
// not called.
tkxd::SplitMode toSplitMode(int mode) {
    switch (mode) {
        case 0:
            return tkxd::ALL;
        case 1:
            return tkxd::CUSTOM_SET;
        case 2:
            return tkxd::EXCLUSION;
        default:
            throw std::runtime_error("unknown split tunnel mode: " + std::to_string(mode));
    }
}

void fill(tkxd::StringList* list, const std::vector<std::string>& values) {
    for (const auto& v : values) list->add_values(v);
}

}  // namespace

namespace tkxd_call {

// neverSent() searches this text for gRPC's own message, so the message must stay in it unchanged.
// Example: "gRPC failed - status: failed to connect to all addresses, status code: 14".
CallError callError(const grpc::Status& status) {
    return CallError("gRPC failed - status: " + status.error_message() +
                         ", status code: " + std::to_string(static_cast<int>(status.error_code())),
                     status.error_code());
}

void noteOutcome(DaemonConnection& connection, grpc::StatusCode code, bool connectionWasGone) {
    // A call that ran out of time says nothing either way: the daemon may be busy.
    if (code == grpc::StatusCode::DEADLINE_EXCEEDED) return;
    // An error status still counts as an answer while the connection stood: INVALID_ARGUMENT with
    // connectionWasGone false notes that the daemon answered.
    if (connectionWasGone) connection.noteUnreachable();
    else connection.noteAnswered();
}

// gRPC's own words for a call the channel could not give to any connection (its pick found none
// ready); a call that went out and lost its connection ends otherwise (the socket closed, reset).
bool neverSent(const CallError& error) {
    // UNAVAILABLE alone also covers calls that were sent and then lost, so the words decide.
    // Should gRPC word it otherwise, the result is false and the call counts as possibly sent.
    return error.code == grpc::StatusCode::UNAVAILABLE &&
           std::string(error.what()).find("failed to connect to all addresses") != std::string::npos;
}

// Meant for the moment after a failed call. Any state but ready counts as gone at once; a ready
// channel is watched for up to 200 ms, and true means that it left that state in time. On a sound
// connection the caller waits the full 200 ms.
bool connectionGone(grpc::Channel& channel) {
    const grpc_connectivity_state state = channel.GetState(false);
    if (state != GRPC_CHANNEL_READY) return true;
    // The end of a connection reaches the call before the channel's state: a moment's grace.
    return channel.WaitForStateChange(state, std::chrono::system_clock::now() + std::chrono::milliseconds(200));
}

}  // namespace tkxd_call

Tkxd::Tkxd(std::shared_ptr<grpc::Channel> channel, std::chrono::milliseconds callDeadline)
    : Tkxd(std::make_shared<DaemonConnection>(std::move(channel)), callDeadline) {}

// One fence per Tkxd: startVpn() and the kill switch calls must go through the same object for the
// fence to relate them.
Tkxd::Tkxd(std::shared_ptr<DaemonConnection> connection, std::chrono::milliseconds callDeadline)
    : connection_(std::move(connection)), fence_(std::make_shared<BlockFence>()), callDeadline_(callDeadline) {}

void Tkxd::requireBlockFence(bool required) { fence_->require(required); }

rx::observable<bool> Tkxd::available() const { return connection_->available(); }

bool Tkxd::isAvailable() const { return connection_->isAvailable(); }

rx::observable<std::uint64_t> Tkxd::links() const { return connection_->links(); }

rx::observable<Tkxd::VpnStatus> Tkxd::getVpnStatus() const {
    // A question: asked again after its connection went, it reads the tunnel's state as the daemon
    // holds it then; the first asking, carried out late, changes nothing and its answer is never read.
    return unaryOperation<tkxd::VpnStatus, VpnStatus>(
        connection_, callDeadline_, tkxd_call::CallKind::Question, [] { return tkxd::StatusRequest(); },
        TKXD_START(GetVpnStatusSingle),
        [](const tkxd::VpnStatus& reply) {
            VpnStatus status;
            status.state = toProtocolStatus(reply.state());
            status.ip_address = reply.ip_address();
            status.error_message = reply.error_message();
            // The daemon's own number is kept, because toProtocolStatus() folds ERROR and unknown
            // states into DISCONNECTED.
            status.daemon_state = reply.state();
            // A state outside this range gets a text here only when the daemon sent none, so that
            // it can be told from a plain disconnect. If 9 lies outside, the text is "tkxd
            // reported the tunnel state 9".
            bool known = reply.state() >= tkxd::DISCONNECTED && reply.state() <= tkxd::DISCONNECTING;
            if (!known && status.error_message.empty())
                status.error_message = "tkxd reported the tunnel state " + std::to_string(reply.state());
            return status;
        });
}

// The settings are copied into the builder, so the caller may change or drop its own before the
// subscription. A reply without success is emitted as false, while a failed call arrives as an
// error.
rx::observable<bool> Tkxd::startVpn(const SingBoxSettings& settings) const {
    return unaryOperation<tkxd::VpnResponse, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move,
        [settings] {
            tkxd::SingBoxConfig config;
            config.set_singbox_path(settings.singbox_path);
            config.set_config_file(settings.config_file);
            config.set_enable_ipv6(settings.enable_ipv6);
            config.set_mtu(settings.mtu);
            config.set_dns1(settings.dns1);
            config.set_endpoint(settings.endpoint);
            config.set_local_networks_allowed(settings.local_networks_allowed);
            config.set_local_address(settings.local_address);
            config.set_check_connection_url(settings.check_connection_url);
            config.set_iface_name(settings.iface_name);
            tkxd::StartVpnRequest request;
            request.mutable_singbox()->CopyFrom(config);
            return request;
        },
        TKXD_START(StartVpn), [](const tkxd::VpnResponse& reply) { return reply.success(); }, fence_,
        BlockRole::MakesTunnel);
}

// Takes no part in the fence, so a stop is not held back by the state of the block.
rx::observable<bool> Tkxd::stopVpn() const {
    return unaryOperation<tkxd::VpnResponse, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move, [] { return tkxd::StopVpnRequest(); },
        TKXD_START(StopVpn), [](const tkxd::VpnResponse& reply) { return reply.success(); });
}

// The program list and the path of tkxkillswitch.exe are worked out on subscription, from the
// folder the application runs from. Both a yes and a no go to the fence as the daemon's answer.
rx::observable<bool> Tkxd::enableKillSwitch(const std::string& unused,
                                            const std::vector<std::string>& unusedList) const {
    return unaryOperation<tkxd::EnableKillSwitchReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move,
        [unused, unusedList] {
            tkxd::EnableKillSwitchRequest request;
            addApplicationPrograms(request.mutable_allowed_apps());
            request.set_ks_exec(applicationProgram("tkxkillswitch.exe"));
            return request;
        },
        TKXD_START(EnableKillswitch), [](const tkxd::EnableKillSwitchReply& reply) { return reply.result(); }, fence_,
        BlockRole::Engages);
}

rx::observable<bool> Tkxd::isKillSwitchEnabled() const {
    // A question: asked again after its connection went, it reads the block as the daemon holds it
    // then (the fence ties a yes to the link it came over); the first asking, carried out late,
    // changes nothing and its answer is never read.
    return unaryOperation<tkxd::KillSwitchEnabledReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Question, [] { return tkxd::KillSwitchEnabledRequest(); },
        TKXD_START(IsKillswitchEnabled), [](const tkxd::KillSwitchEnabledReply& reply) { return reply.result(); },
        fence_, BlockRole::Asks);
}

rx::observable<bool> Tkxd::disableKillSwitch() const {
    return unaryOperation<tkxd::DisableKillSwitchReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move, [] { return tkxd::DisableKillSwitchRequest(); },
        TKXD_START(DisableKillswitch), [](const tkxd::DisableKillSwitchReply& reply) { return reply.result(); }, fence_,
        BlockRole::Lifts);
}

// Runs without the fence: its reply neither confirms nor lifts the kill switch's block.
rx::observable<bool> Tkxd::enableDnsLeakProtection(const std::string& unused) const {
    return unaryOperation<tkxd::DnsLeakReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move,
        [unused] {
            tkxd::EnableDnsLeakProtectionRequest request;
            addApplicationPrograms(request.mutable_excluded_apps());
            request.set_dns_leak_exec(applicationProgram("tkxdnsleak.exe"));
            return request;
        },
        TKXD_START(EnableDnsLeakProtection), [](const tkxd::DnsLeakReply& reply) { return reply.ok(); });
}

rx::observable<bool> Tkxd::disableDnsLeakProtection() const {
    return unaryOperation<tkxd::DnsLeakReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move, [] { return tkxd::DisableDnsLeakProtectionRequest(); },
        TKXD_START(DisableDnsLeakProtection), [](const tkxd::DnsLeakReply& reply) { return reply.ok(); });
}

// The ranges go out in the given order, with duplicates and without a check of their form; an
// empty list is sent as a request with none.
rx::observable<bool> Tkxd::enableRouteSplit(std::vector<std::string> excludedCidrs) const {
    return unaryOperation<tkxd::EnableRouteSplitReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move,
        [excludedCidrs] {
            tkxd::EnableRouteSplitRequest request;
            for (const auto& cidr : excludedCidrs) request.add_excluded_cidrs(cidr);
            return request;
        },
        TKXD_START(EnableRouteSplit), [](const tkxd::EnableRouteSplitReply& reply) { return reply.ok(); });
}

rx::observable<bool> Tkxd::disableRouteSplit() const {
    return unaryOperation<tkxd::DisableRouteSplitReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move, [] { return tkxd::DisableRouteSplitRequest(); },
        TKXD_START(DisableRouteSplit), [](const tkxd::DisableRouteSplitReply& reply) { return reply.ok(); });
}

// mode comes by reference but is captured by value, so the observable does not depend on the
// caller's variable. All three lists are sent whatever the mode is.
rx::observable<bool> Tkxd::performSplitTunneling(const int& mode, const std::vector<std::string>& splitted,
                                                 const std::vector<std::string>& installed,
                                                 const std::vector<std::string>& userAdded) const {
    return unaryOperation<tkxd::PerformSplitTunnelingReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move,
        [mode, splitted, installed, userAdded] {
            tkxd::PerformSplitTunnelingRequest request;
            request.set_mode(toSplitMode(mode));
            fill(request.mutable_splitted_apps(), splitted);
            fill(request.mutable_installed_apps(), installed);
            fill(request.mutable_user_added_apps(), userAdded);
            return request;
        },
        TKXD_START(PerformSplitTunneling), [](const tkxd::PerformSplitTunnelingReply& reply) { return reply.ok(); });
}

rx::observable<bool> Tkxd::deinitializeSplitTunnel() const {
    return unaryOperation<tkxd::DeinitializeSplitTunnelReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move, [] { return tkxd::DeinitializeSplitTunnelRequest(); },
        TKXD_START(DeinitializeSplitTunnel),
        [](const tkxd::DeinitializeSplitTunnelReply& reply) { return reply.ok(); });
}

rx::observable<bool> Tkxd::macDropDns() const {
    return unaryOperation<tkxd::MacDropDnsReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move, [] { return tkxd::MacDropDnsRequest(); },
        TKXD_START(MacDropDns), [](const tkxd::MacDropDnsReply& reply) { return reply.ok(); });
}

// Any reply counts as success, since its content is not read; only a failed call tells otherwise,
// through on_error.
rx::observable<bool> Tkxd::stopTkxfb() const {
    return unaryOperation<tkxd::StopTkxfbReply, bool>(
        connection_, callDeadline_, tkxd_call::CallKind::Move, [] { return tkxd::StopTkxfbRequest(); },
        TKXD_START(StopTkxfb), [](const tkxd::StopTkxfbReply&) { return true; });
}
