// Subjects: hot streams fed through a subscriber. subject<T> passes on what is
// published after a subscriber joined; behavior<T> also hands a new subscriber
// the current value at once; replay<T> hands it the last n values. Publishing
// is allowed from any thread at once: publications are queued and delivered one
// at a time, in publication order, with no lock held while observers run. A
// terminated subject stays terminated: late subscribers get the terminal event
// (a behaviour subject gives them no value) and later publications are dropped.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "rx/observable.h"

namespace rx {
namespace subjects {
namespace detail {

template <class T>
class subject_core : public std::enable_shared_from_this<subject_core<T>> {
    struct op {
        enum kind_t { next, error, completed, join } kind = completed;
        std::optional<T> value;
        error_ptr err;
        std::optional<subscriber<T>> joiner;
    };
    using list = std::vector<subscriber<T>>;

 public:
    enum class mode { plain, behavior, replay };

    subject_core(mode m, std::optional<T> initial, std::size_t replay_count)
        : mode_(m),
          value_(std::move(initial)),
          replay_count_(replay_count),
          observers_(std::make_shared<const list>()),
          drain_([this](op& o) { apply(o); }) {}

    void publish_next(T v) { drain_.push(op{op::next, std::optional<T>(std::move(v)), nullptr, std::nullopt}); }
    void publish_error(error_ptr e) { drain_.push(op{op::error, std::nullopt, e, std::nullopt}); }
    void publish_completed() { drain_.push(op{op::completed, std::nullopt, nullptr, std::nullopt}); }

    void join(const subscriber<T>& s) {
        if (!s.is_subscribed()) return;
        std::weak_ptr<subject_core> self = this->shared_from_this();
        const void* id = s.id();
        s.add([self, id] {
            if (auto core = self.lock()) core->leave(id);
        });
        op o{op::join, std::nullopt, nullptr, s};
        // A subscriber joining from inside a delivery of this subject (same thread)
        // is served at once, so it still gets the current value inside subscribe.
        if (drain_.draining_here()) apply(o);
        else drain_.push(std::move(o));
    }

    bool has_observers() const {
        std::lock_guard<std::mutex> lock(m_);
        return !observers_->empty();
    }

    std::optional<T> value() const {
        std::lock_guard<std::mutex> lock(m_);
        return value_;
    }

 private:
    void leave(const void* id) {
        std::shared_ptr<const list> old;  // released outside the lock
        std::lock_guard<std::mutex> lock(m_);
        auto copy = std::make_shared<list>();
        for (const auto& o : *observers_)
            if (o.id() != id) copy->push_back(o);
        if (copy->size() != observers_->size()) {
            old = observers_;
            observers_ = std::move(copy);
        }
    }

    // Runs on the draining thread only, one op at a time.
    void apply(op& o) {
        if (o.kind == op::join) {
            serve_join(*o.joiner);
            return;
        }
        std::shared_ptr<const list> targets;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (done_) return;
            targets = observers_;
            if (o.kind == op::next) {
                if (mode_ == mode::behavior) value_ = *o.value;
                if (mode_ == mode::replay) {
                    buffer_.push_back(*o.value);
                    while (buffer_.size() > replay_count_) buffer_.pop_front();
                }
            } else {
                done_ = true;
                error_ = o.err;
                observers_ = std::make_shared<const list>();
            }
        }
        for (const auto& s : *targets) {
            try {
                switch (o.kind) {
                    case op::next:
                        rx::detail::relay::next(s, *o.value);
                        break;
                    case op::error:
                        rx::detail::relay::error(s, o.err);
                        break;
                    default:
                        rx::detail::relay::completed(s);
                        break;
                }
            } catch (...) {
                report_unhandled(std::current_exception());  // one observer's handler must not starve the others
            }
        }
    }

    void serve_join(const subscriber<T>& s) {
        std::deque<T> replayed;  // not a vector: vector<bool> hands out proxies, not values
        bool done;
        error_ptr err;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!s.is_subscribed()) return;
            if (mode_ == mode::behavior && value_ && !done_) replayed.push_back(*value_);
            if (mode_ == mode::replay) replayed.assign(buffer_.begin(), buffer_.end());
            done = done_;
            err = error_;
            if (!done) {
                auto copy = std::make_shared<list>(*observers_);
                copy->push_back(s);
                observers_ = std::move(copy);
            }
        }
        for (auto& v : replayed) rx::detail::relay::next(s, std::move(v));
        if (done) {
            if (err) rx::detail::relay::error(s, err);
            else rx::detail::relay::completed(s);
        }
    }

    const mode mode_;
    mutable std::mutex m_;
    std::optional<T> value_;
    std::size_t replay_count_;
    std::deque<T> buffer_;
    bool done_ = false;
    error_ptr error_;
    std::shared_ptr<const list> observers_;
    rx::detail::serial_drain<op> drain_;
};

template <class T>
class input_observer final : public observer<T> {
 public:
    explicit input_observer(std::shared_ptr<subject_core<T>> c) : core_(std::move(c)) {}
    void on_next(T v) override { core_->publish_next(std::move(v)); }
    void on_error(error_ptr e) override { core_->publish_error(e); }
    void on_completed() override { core_->publish_completed(); }

 private:
    std::shared_ptr<subject_core<T>> core_;
};

template <class T>
class subject_base {
 public:
    // The input: on_next/on_error/on_completed may be called from any thread.
    subscriber<T> get_subscriber() const { return input_; }
    observable<T> get_observable() const {
        auto core = core_;
        return make_observable<T>([core](const subscriber<T>& s) { core->join(s); });
    }
    bool has_observers() const { return core_->has_observers(); }

 protected:
    using core_type = subject_core<T>;
    subject_base(typename core_type::mode m, std::optional<T> initial, std::size_t n)
        : core_(std::make_shared<core_type>(m, std::move(initial), n)),
          input_(composite_subscription(), std::make_shared<input_observer<T>>(core_)) {}
    std::shared_ptr<core_type> core_;
    subscriber<T> input_;
};

}  // namespace detail

// Passes on what is published after a subscriber joined.
template <class T>
class subject : public detail::subject_base<T> {
 public:
    subject() : detail::subject_base<T>(detail::subject_core<T>::mode::plain, std::nullopt, 0) {}
};

// Holds a current value, handed to each new subscriber synchronously inside
// subscribe() (unless the subject has terminated), followed by later values.
template <class T>
class behavior : public detail::subject_base<T> {
 public:
    explicit behavior(T initial)
        : detail::subject_base<T>(detail::subject_core<T>::mode::behavior, std::optional<T>(std::move(initial)), 0) {}
    T get_value() const { return *this->core_->value(); }
};

// Hands each new subscriber the last `count` values (even after termination),
// then what follows; deliveries go through `c`.
template <class T>
class replay : public detail::subject_base<T> {
 public:
    explicit replay(std::size_t count, coordination c = identity_current_thread())
        : detail::subject_base<T>(detail::subject_core<T>::mode::replay, std::nullopt, count), c_(std::move(c)) {}
    observable<T> get_observable() const { return detail::subject_base<T>::get_observable().observe_on(c_); }

 private:
    coordination c_;
};

}  // namespace subjects
}  // namespace rx
