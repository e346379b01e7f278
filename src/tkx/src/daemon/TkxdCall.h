// One unary call of the daemon's service: a new stub, context and completion queue, a
// deadline, and a non-OK status turned into the client's error text. A call whose
// connection was gone renews the connection; a question is then asked once more on the fresh
// one, and any other call fails to its caller.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "daemon/DaemonChannel.h"
#include "tkxd.grpc.pb.h"

namespace tkxd_call {

// The error of a failed call: "gRPC failed - status: <message>, status code: <code>".
class CallError : public std::runtime_error {
 public:
    CallError(const std::string& text, grpc::StatusCode code) : std::runtime_error(text), code(code) {}
    grpc::StatusCode code;
};
CallError callError(const grpc::Status& status);

// Whether the connection of a call that failed as unavailable is gone, rather than the daemon
// answering so over a sound one: the channel has left READY, or leaves it at once.
bool connectionGone(grpc::Channel& channel);

// Whether a call that failed as unavailable never left the program: the channel had no connection
// to give it (the daemon gone, or listening on another port since a restart), so the daemon never
// received it.
bool neverSent(const CallError& error);

// `start` begins the call at once: (stub, context, request, queue) -> reader. One attempt.
template <class Reply, class Request, class Start>
Reply callOnce(const std::shared_ptr<grpc::Channel>& channel, std::chrono::milliseconds deadline,
               const Request& request, Start start) {
    std::unique_ptr<tkxd::TkxdService::Stub> stub = tkxd::TkxdService::NewStub(channel);
    if (!stub) throw std::runtime_error("gRPC stub not initialized!");
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    grpc::CompletionQueue queue;
    Reply reply;
    grpc::Status status;
    auto reader = start(*stub, &context, request, &queue);
    reader->Finish(&reply, &status, reinterpret_cast<void*>(1));
    void* tag = nullptr;
    bool ok = false;
    queue.Next(&tag, &ok);
    const bool finished = ok;
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) {
    }
    if (!status.ok()) throw callError(status);
    // The daemon said OK but its reply did not parse: gRPC reports that only through the
    // completion's flag, and the reply must not pass for a valid one.
    if (!finished) throw callError(grpc::Status(grpc::StatusCode::INTERNAL, "the daemon's reply does not parse"));
    return reply;
}

// What a call does at the daemon, which decides whether it may be made once more after its
// connection was found gone. The daemon may have received it before the connection went, and
// may still carry it out, however late (it finishes a call whose client went away): a second
// sending is carried out first, and the first lands after it, behind whatever was sent in
// between. Only a question, which changes nothing, is asked again: its answer is that of the
// daemon on the fresh connection. A move that never left the program (no connection took it) is
// sent on the fresh one too: the daemon receives it once. A move (an engage or a release, DNS-leak protection on or
// off, a tunnel made or taken down, a command line, routes, anything else the daemon carries
// out) is sent once: a release sent again would hand its caller the second answer while the
// first may still lift the block raised for the next attempt. Its failure goes to the caller,
// which knows what may still land and decides what to send next.
enum class CallKind { Question, Move };

// Tells the connection what the outcome says of the daemon: it answered (a reply, or an error
// of its own), or nothing answered on the connection.
void noteOutcome(DaemonConnection& connection, grpc::StatusCode code, bool connectionWasGone);

// The call on the connection's channel. When it fails because its connection is gone (the
// daemon closed an idle one, or restarted, or the link dropped), the connection is renewed; a
// question, and a move that never left the program, is made once more on the fresh one (a
// failure then is its error); any other move fails with its own error.
// `beforeSend`, when given, runs right before each send and may throw to keep the call back.
template <class Reply, class Request, class Start>
Reply callUnary(const std::shared_ptr<DaemonConnection>& connection, std::chrono::milliseconds deadline,
                const Request& request, Start start, CallKind kind, const std::function<void()>& beforeSend = {}) {
    std::shared_ptr<grpc::Channel> channel = connection->channel();
    if (beforeSend) beforeSend();
    try {
        Reply reply = callOnce<Reply>(channel, deadline, request, start);
        connection->noteAnswered();
        return reply;
    } catch (const CallError& e) {
        const bool gone = e.code == grpc::StatusCode::UNAVAILABLE && connectionGone(*channel);
        if (!gone) {
            noteOutcome(*connection, e.code, false);
            throw;
        }
        std::shared_ptr<grpc::Channel> fresh = connection->renew(channel);
        if (kind == CallKind::Move && !neverSent(e)) {
            // No fresh connection to the daemon: nothing is there to answer.
            if (fresh == channel) connection->noteUnreachable();
            throw;
        }
        channel = fresh;
    }
    if (beforeSend) beforeSend();
    try {
        Reply reply = callOnce<Reply>(channel, deadline, request, start);
        connection->noteAnswered();
        return reply;
    } catch (const CallError& e) {
        noteOutcome(*connection, e.code, e.code == grpc::StatusCode::UNAVAILABLE && connectionGone(*channel));
        throw;
    }
}

}  // namespace tkxd_call

// Starts the named call of the stub at once (the asynchronous form, not the prepared one).
#define TKXD_START(Rpc)                                                                  \
    [](tkxd::TkxdService::Stub& stub, grpc::ClientContext* context, const auto& request, \
       grpc::CompletionQueue* queue) { return stub.Async##Rpc(context, request, queue); }
