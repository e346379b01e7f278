#include "SimService.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tkxd.pb.h"

namespace {

const std::string kServicePrefix = "/tkxd.TkxdService/";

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

class SimService::Call : public grpc::ServerGenericBidiReactor {
 public:
    Call(SimService& service, grpc::GenericCallbackServerContext* context) : service_(service), context_(context) {
        StartRead(&request_);
    }

    void OnReadDone(bool ok) override {
        if (!ok) {
            finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
            return;
        }
        answer();
    }

    void OnWriteDone(bool) override {}

    void OnCancel() override {
        cancelled_ = true;
        if (service_.release(this)) unref();
        finish(grpc::Status(grpc::StatusCode::CANCELLED, "cancelled"));
    }

    void OnDone() override {
        if (service_.release(this)) unref();
        unref();
    }

    // Ends a call held without an answer.
    void release() { finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "simulator stopping")); }

    // A delayed answer or a hold keeps the call alive until it lets go.
    void ref() { ++refs_; }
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
            service_.log_.add(record);
            finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "unknown method " + path));
            return;
        }
        auto request = newMessage(method->input_type());
        const bool parsed = request->ParseFromString(raw);
        if (parsed) (void)google::protobuf::util::MessageToJsonString(*request, &record.json);
        service_.log_.add(record);
        if (!parsed) {
            finish(grpc::Status(grpc::StatusCode::INTERNAL, "request does not parse"));
            return;
        }
        bool kill = false;
        std::string commandLine;
        if (auto* task = dynamic_cast<const tkxd::TaskRequest*>(request.get())) {
            kill = task->kill_process();
            commandLine = task->command_line();
        }
        auto fault = service_.faults_.take(method->name(), kill, commandLine);

        if (fault && fault->action == Fault::Action::Hang) {
            ref();
            service_.hold(this);
            return;
        }
        if (fault && fault->action == Fault::Action::Drop) {
            service_.dropConnections_();
            finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "connection dropped"));
            return;
        }

        grpc::Status status = grpc::Status::OK;
        std::string replyBytes;
        if (fault && fault->action == Fault::Action::Fail) {
            status = grpc::Status(static_cast<grpc::StatusCode>(fault->code), fault->message);
        } else if (fault && fault->action == Fault::Action::Raw) {
            replyBytes = fault->raw;
        } else {
            auto reply = newMessage(method->output_type());
            try {
                service_.state_.handle(method->name(), *request, *reply);
            } catch (const std::exception& e) {
                finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, e.what()));
                return;
            }
            if (fault && fault->action == Fault::Action::Reply) {
                auto merged = google::protobuf::util::JsonStringToMessage(fault->reply.dump(), reply.get());
                if (!merged.ok()) {
                    finish(grpc::Status(grpc::StatusCode::INTERNAL, "bad reply fault: " + merged.ToString()));
                    return;
                }
            }
            reply->SerializeToString(&replyBytes);
        }

        int delayMs = fault ? fault->delayMs : 0;
        if (delayMs <= 0) {
            send(status, replyBytes);
            return;
        }
        ref();
        std::thread([this, status, replyBytes, delayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            if (!cancelled_) send(status, replyBytes);
            unref();
        }).detach();
    }

    void send(const grpc::Status& status, const std::string& replyBytes) {
        if (!status.ok()) {
            finish(status);
            return;
        }
        if (finished_.exchange(true)) return;
        reply_ = bufferOf(replyBytes);
        StartWriteAndFinish(&reply_, grpc::WriteOptions(), grpc::Status::OK);
    }

    void finish(const grpc::Status& status) {
        if (finished_.exchange(true)) return;
        Finish(status);
    }

    SimService& service_;
    grpc::GenericCallbackServerContext* context_;
    grpc::ByteBuffer request_;
    grpc::ByteBuffer reply_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<int> refs_{1};
};

SimService::SimService(DaemonState& state, FaultPlan& faults, RequestLog& log, std::function<void()> dropConnections)
    : state_(state), faults_(faults), log_(log), dropConnections_(std::move(dropConnections)) {}

SimService::~SimService() = default;

grpc::ServerGenericBidiReactor* SimService::CreateReactor(grpc::GenericCallbackServerContext* context) {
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

void SimService::releaseHungCalls() {
    std::set<Call*> calls;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls.swap(hung_);
    }
    for (auto* c : calls) {
        c->release();
        c->unref();
    }
}
