/*
 * Serves the daemon's gRPC methods through one generic reactor, so that it sees the raw request
 * bytes and can send back arbitrary ones. Each Call reads one message, logs it, asks FaultPlan for
 * a fault and then has DaemonState handle the request, with waits moved to worker threads. A
 * generation count, raised by restart, ties a call to the process that received it. Before the
 * service is destroyed, endWork must have waited for the workers and releaseHungCalls must have
 * let go of the held calls, since the destructor does neither.
 */
#include "SimService.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "Base64Text.h"
#include "tkxd.pb.h"

namespace {

const std::string kServicePrefix = "/tkxd.TkxdService/";

// Strips the prefix and looks up the rest in the generated descriptors:
// "/tkxd.TkxdService/Execute" finds Execute. Another service's path or an unknown name gives null.
// StringList only serves to reach the proto file's descriptor.
const google::protobuf::MethodDescriptor* findMethod(const std::string& path) {
    if (path.compare(0, kServicePrefix.size(), kServicePrefix) != 0) return nullptr;
    const auto* service = tkxd::StringList::descriptor()->file()->FindServiceByName("TkxdService");
    return service ? service->FindMethodByName(path.substr(kServicePrefix.size())) : nullptr;
}

std::unique_ptr<google::protobuf::Message> newMessage(const google::protobuf::Descriptor* type) {
    const auto* prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
    return std::unique_ptr<google::protobuf::Message>(prototype->New());
}

std::string bytesOf(const grpc::ByteBuffer& buffer) {
    std::vector<grpc::Slice> slices;
    std::string out;
    if (!buffer.Dump(&slices).ok()) return out;
    for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
    return out;
}

grpc::ByteBuffer bufferOf(const std::string& bytes) {
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
}

}  // namespace

// One call from arrival to its single outcome. It owns itself through refs_: one reference is
// gRPC's, dropped in OnDone, and a hold or a running worker adds its own. send, finish and end
// race for finished_, and only the first one acts, because gRPC accepts one Finish per call.
class SimService::Call : public grpc::ServerGenericBidiReactor {
 public:
    Call(SimService& service, grpc::GenericCallbackServerContext* context) : service_(service), context_(context) {
        StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            // Nothing has been logged yet, so seq_ is still 0. RequestLog counts from 1 and finds
            // no record to mark.
            finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
            return;
        }
        answer();
    }

    void OnWriteDone(bool) override {}

    void OnCancel() override {
        cancelled_ = true;
        // Whoever takes the call out of hung_ drops the hold's reference. release is true for only
        // one of OnCancel and OnDone, and false for both once releaseHungCalls has taken the call,
        // so the reference is dropped once.
        if (service_.release(this)) unref();
        end(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled"));
    }

    void OnDone() override {
        if (service_.release(this)) unref();
        unref();
    }

    // Ends a call held without an answer.
    void release() { finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "simulator stopping")); }

    // A delayed answer or a hold keeps the call alive until it lets go.
    void ref() { ++refs_; }
    // May delete the call, so nothing may touch its members afterwards unless another reference is
    // known to be held.
    void unref() {
        if (--refs_ == 0) delete this;
    }

 private:
    void answer() {
        const std::string path = context_->method();
        const auto* method = findMethod(path);
        const std::string raw = bytesOf(request_);
        RecordedCall record;
        record.path = path;
        record.method = method ? method->name() : path;
        record.raw = raw;
        if (!method) {
            seq_ = service_.log_.add(record);
            finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + path));
            return;
        }
        request_message_ = newMessage(method->input_type());
        const bool parsed = request_message_->ParseFromString(raw);
        if (parsed) (void)google::protobuf::util::MessageToJsonString(*request_message_, &record.json);
        // The record and the restart count are read together: a call is the process's that
        // received it.
        generation_ = service_.generation();
        // Bytes a restart's drop left on their way to the server were sent to the process that
        // ended: no process reads them (the client's link is gone already).
        // Read now: slow work is carried out later, when the call may have ended and its context
        // gone with it.
        peer_ = context_->peer();
        record.sentToAnEndedProcess = service_.sentToAnEndedProcess_(peer_);
        seq_ = service_.log_.add(record);
        if (record.sentToAnEndedProcess) {
            end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "daemon restarted"));
            return;
        }
        if (!parsed) {
            finish(grpc::Status(grpc::StatusCode::INTERNAL, "request does not parse"));
            return;
        }
        method_ = method;
        bool kill = false;
        std::string commandLine;
        if (auto* task = dynamic_cast<const tkxd::TaskRequest*>(request_message_.get())) {
            kill = task->kill_process();
            commandLine = task->command_line();
        }
        // Asked only after the checks above, so an unknown method, an unparsable request or a call
        // to an ended process does not use up one of a fault's times.
        auto fault = service_.faults_.take(method->name(), kill, commandLine);

        if (fault && fault->action == Fault::Action::Hang) {
            // The reference is taken before the call becomes visible in hung_, since
            // releaseHungCalls may drop it at once from another thread.
            ref();
            service_.hold(this);
            return;
        }
        if (fault && fault->action == Fault::Action::Drop) {
            service_.dropConnections_();
            end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection dropped"));
            return;
        }
        if (fault && fault->action == Fault::Action::Slow) {
            // The daemon works on it that long; meanwhile other calls are carried out.
            later(fault->delayMs, [this, f = *fault] { carryOut(f); });
            return;
        }
        carryOut(fault);
    }

    // Does what the call asks (unless the fault says otherwise) and answers, now or after the
    // fault's delay.
    void carryOut(const std::optional<Fault>& fault) {
        grpc::Status status = grpc::Status::OK;
        std::string replyBytes;
        nlohmann::json answer;
        if (fault && fault->action == Fault::Action::Fail) {
            // answer stays null here because finish writes the status entry to the log itself.
            // Like Raw, Fail never reaches DaemonState.
            status = grpc::Status(static_cast<grpc::StatusCode>(fault->code), fault->message);
        } else if (fault && fault->action == Fault::Action::Raw) {
            replyBytes = fault->raw;
            answer = {{"raw_base64", simb64::encode(replyBytes)}};
        } else {
            auto reply = newMessage(method_->output_type());
            const bool carry = !(fault && fault->action == Fault::Action::Reply && !fault->carryOut);
            if (carry) {
                // Held shared while the request is handled, so restart, which locks life_
                // exclusively, waits for work in progress. A call that gets the lock after a
                // restart sees a higher generation and ends without touching the new state.
                std::shared_lock<std::shared_mutex> alive(service_.life_);
                if (service_.generation() != generation_) {
                    end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "daemon restarted"));
                    return;
                }
                // Received as a restart began (read before its drop was known): the same as above.
                if (service_.sentToAnEndedProcess_(peer_)) {
                    service_.log_.sentToAnEndedProcess(seq_);
                    end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "daemon restarted"));
                    return;
                }
                try {
                    service_.state_.handle(method_->name(), *request_message_, *reply);
                } catch (const std::exception& e) {
                    finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, e.what()));
                    return;
                }
            }
            if (fault && fault->action == Fault::Action::Reply) {
                auto merged = google::protobuf::util::JsonStringToMessage(fault->reply.dump(), reply.get());
                // A reply description that does not fit the message type shows only here, after
                // the request may have been carried out; that work is not undone.
                if (!merged.ok()) {
                    finish(grpc::Status(grpc::StatusCode::INTERNAL, "bad reply fault: " + merged.ToString()));
                    return;
                }
            }
            reply->SerializeToString(&replyBytes);
            answer = {{"reply", toJson(*reply)}};
        }

        // Slow has already waited before carryOut: with delayMs 3000 the worker pauses 3000 ms,
        // and this gives 0, so the answer goes out at once. For the other actions the state has
        // changed by now and only the answer is late.
        const int delayMs = fault && fault->action != Fault::Action::Slow ? fault->delayMs : 0;
        if (delayMs <= 0) {
            send(status, replyBytes, answer);
            return;
        }
        later(delayMs, [this, status, replyBytes, answer] {
            if (!cancelled_) send(status, replyBytes, answer);
        });
    }

    // Runs `then` after `ms` on a worker, unless the daemon restarts or ends meanwhile: then the
    // call ends unanswered.
    void later(int ms, std::function<void()> then) {
        // The worker's reference, dropped at the end of its work or below when no worker starts.
        // It keeps the call alive even if gRPC reports OnDone during the wait.
        ref();
        const std::uint64_t generation = generation_;
        const bool started = service_.startWorker([this, ms, generation, then = std::move(then)] {
            // Compares with the generation at arrival, not at the start of the wait: a call
            // received in generation 3 ends at once if a restart has already made it 4.
            if (service_.pause(ms, generation)) then();
            else end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "daemon restarted"));
            unref();
        });
        if (!started) {
            end(grpc::Status(grpc::StatusCode::UNAVAILABLE, "simulator stopping"));
            unref();
        }
    }

    static nlohmann::json toJson(const google::protobuf::Message& message) {
        google::protobuf::util::JsonPrintOptions options;
        options.always_print_primitive_fields = true;  // a false or 0 answer is read as such
        std::string text;
        (void)google::protobuf::util::MessageToJsonString(message, &text, options);
        return nlohmann::json::parse(text, nullptr, false);
    }

    void send(const grpc::Status& status, const std::string& replyBytes, const nlohmann::json& answer) {
        if (!status.ok()) {
            finish(status);
            return;
        }
        if (finished_.exchange(true)) return;
        // Logged before the write starts, so a client that has its answer finds it in the log too.
        service_.log_.answered(seq_, answer);
        // gRPC reads the buffer after this method returns, so it must be a member and not a local.
        reply_ = bufferOf(replyBytes);
        StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
    }

    // Answers with a failure's status.
    void finish(const grpc::Status& status) {
        if (finished_.exchange(true)) return;
        service_.log_.answered(
            seq_, {{"status", static_cast<int>(status.error_code())}, {"message", status.error_message()}});
        Finish(status);
    }

    // Ends the call without an answer reaching anyone: its link is gone or the process that
    // received it ended.
    void end(const grpc::Status& status) {
        if (finished_.exchange(true)) return;
        service_.log_.ended(seq_);
        Finish(status);
    }

    SimService& service_;
    grpc::GenericCallbackServerContext* context_;
    std::string peer_;  // the client's address, as its context gave it on arrival
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
    const google::protobuf::MethodDescriptor* method_ = nullptr;
    std::unique_ptr<google::protobuf::Message> request_message_;
    std::uint64_t seq_ = 0;
    std::uint64_t generation_ = 0;
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<int> refs_{1};
};

SimService::SimService(DaemonState& state, FaultPlan& faults, RequestLog& log, std::function<void()> dropConnections,
                       std::function<bool(const std::string& peer)> sentToAnEndedProcess)
    : state_(state),
      faults_(faults),
      log_(log),
      dropConnections_(std::move(dropConnections)),
      sentToAnEndedProcess_(std::move(sentToAnEndedProcess)) {}

SimService::~SimService() = default;

grpc::ServerGenericBidiReactor* SimService::CreateReactor(grpc::GenericCallbackServerContext* context) {
    // Not leaked: the call deletes itself when its last reference goes.
    return new Call(*this, context);
}

void SimService::hold(Call* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    hung_.insert(call);
}

bool SimService::release(Call* call) {
    std::lock_guard<std::mutex> lock(mutex_);
    return hung_.erase(call) > 0;
}

std::uint64_t SimService::generation() {
    std::lock_guard<std::mutex> lock(workMutex_);
    return generation_;
}

void SimService::restart(const std::function<void()>& down) {
    {
        // Waits until no request is being handled and keeps new ones out while down runs. The
        // generation rises first, so calls queued on life_ find themselves outdated when they get
        // in. Lock order is life_ before workMutex_, as in carryOut.
        std::unique_lock<std::shared_mutex> quiet(life_);
        {
            std::lock_guard<std::mutex> lock(workMutex_);
            ++generation_;
        }
        down();
    }
    // Wakes the workers in pause, which would otherwise sleep out their full delay before ending
    // their calls.
    workWake_.notify_all();
}

bool SimService::startWorker(std::function<void()> work) {
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        if (ending_) return false;
        // Counted under the same lock that checks ending_, so endWork either refuses this worker
        // or waits for it.
        ++workers_;
    }
    std::thread([this, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> lock(workMutex_);
        --workers_;
        // Notified with the lock held: endWork cannot return, and let the service be destroyed,
        // before this thread has finished with the condition variable.
        workWake_.notify_all();
    }).detach();
    return true;
}

bool SimService::pause(int ms, std::uint64_t generation) {
    std::unique_lock<std::mutex> lock(workMutex_);
    // wait_for returns the predicate's value, so true from pause means the whole time passed with
    // neither a restart nor the end. A negative time counts as 0.
    return !workWake_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)),
                               [&] { return ending_ || generation_ != generation; });
}

void SimService::endWork() {
    std::unique_lock<std::mutex> lock(workMutex_);
    ending_ = true;
    workWake_.notify_all();
    workWake_.wait(lock, [this] { return workers_ == 0; });
}

void SimService::releaseHungCalls() {
    std::set<Call*> calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken out under the lock but finished outside it, because finishing a call leads to
        // OnDone, which locks mutex_ again through release.
        calls.swap(hung_);
    }
    for (auto* c : calls) {
        // Goes through finish, so the log shows an UNAVAILABLE status for these calls, whereas a
        // cancelled one is logged as ended. The unref after it matches the ref taken before hold.
        c->release();
        c->unref();
    }
}
