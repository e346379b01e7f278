// observable<T>: a cold, type-erased stream. Creating one does nothing; every
// subscribe() runs it again, synchronously, on the subscribing thread (only
// subscribe_on, observe_on, timers and delays move work to another thread).
// Operators are declared here and defined in the operator headers by family.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "rx/coordination.h"
#include "rx/subscriber.h"

namespace rx {

template <class T = void>
class observable;

template <class T>
class blocking_observable;
template <class T>
class connectable_observable;

namespace detail {
template <class X>
struct is_observable : std::false_type {};
template <class X>
struct is_observable<observable<X>> : std::true_type {};

template <class X>
struct is_subscriber : std::false_type {};
template <class X>
struct is_subscriber<subscriber<X>> : std::true_type {};

template <class X>
using plain = std::remove_cv_t<std::remove_reference_t<X>>;

template <class X>
constexpr bool is_handler_v = !is_subscriber<plain<X>>::value && !std::is_base_of_v<subscription, plain<X>>;
}  // namespace detail

template <class T>
class observable {
 public:
    using value_type = T;
    using source_fn = std::function<void(const subscriber<T>&)>;

    // A stream that never emits.
    observable() : src_(std::make_shared<const source_fn>([](const subscriber<T>&) {})) {}
    explicit observable(source_fn f) : src_(std::make_shared<const source_fn>(std::move(f))) {}

    // ---- subscribing: runs the stream once; returns the subscription of this run.
    // Without an on_error handler, errors go to the unhandled-error handler.
    composite_subscription subscribe(const subscriber<T>& s) const {
        if (s.is_subscribed()) {
            try {
                (*src_)(s);
            } catch (...) {
                // After the run has ended (say an on_error handler threw) nobody is
                // left to tell: report it instead of losing it.
                if (s.is_subscribed()) s.on_error(std::current_exception());
                else report_unhandled(std::current_exception());
            }
        }
        return s.get_subscription();
    }
    composite_subscription subscribe() const { return subscribe(make_subscriber<T>(composite_subscription())); }

    template <class N, std::enable_if_t<detail::is_handler_v<N>, int> = 0>
    composite_subscription subscribe(N on_next) const {
        return subscribe(make_subscriber<T>(composite_subscription(), std::move(on_next)));
    }
    // (on_next, on_error) or (on_next, on_completed), told apart by the handler's arity.
    template <class N, class E, std::enable_if_t<detail::is_handler_v<N>, int> = 0>
    composite_subscription subscribe(N on_next, E second) const {
        return subscribe(composite_subscription(), std::move(on_next), std::move(second));
    }
    template <class N, class E, class C, std::enable_if_t<detail::is_handler_v<N>, int> = 0>
    composite_subscription subscribe(N on_next, E on_error, C on_completed) const {
        return subscribe(make_subscriber<T>(composite_subscription(), std::move(on_next), std::move(on_error),
                                            std::move(on_completed)));
    }
    // The run's lifetime is `lifetime` itself: the run ends it when it terminates.
    template <class N>
    composite_subscription subscribe(composite_subscription lifetime, N on_next) const {
        return subscribe(make_subscriber<T>(std::move(lifetime), std::move(on_next)));
    }
    template <class N, class E>
    composite_subscription subscribe(composite_subscription lifetime, N on_next, E second) const {
        if constexpr (std::is_invocable_v<E&>) {
            return subscribe(make_subscriber<T>(std::move(lifetime), std::move(on_next), detail::default_on_error(),
                                                std::move(second)));
        } else {
            return subscribe(make_subscriber<T>(std::move(lifetime), std::move(on_next), std::move(second)));
        }
    }
    template <class N, class E, class C>
    composite_subscription subscribe(composite_subscription lifetime, N on_next, E on_error, C on_completed) const {
        return subscribe(
            make_subscriber<T>(std::move(lifetime), std::move(on_next), std::move(on_error), std::move(on_completed)));
    }

    observable<T> as_dynamic() const { return *this; }

    // ---- transforming (operators_transform.h)
    template <class F>
    auto map(F f) const;
    template <class P>
    observable<T> filter(P pred) const;
    observable<T> take(std::size_t n) const;
    observable<T> skip(std::size_t n) const;
    template <class N>
    observable<T> tap(N on_next) const;
    template <class N, class E>
    observable<T> tap(N on_next, E on_error_or_completed) const;
    template <class N, class E, class C>
    observable<T> tap(N on_next, E on_error, C on_completed) const;
    template <class A>
    observable<T> finally(A action) const;
    observable<T> distinct_until_changed() const;
    observable<T> start_with(T v) const;
    template <class F>
    auto flat_map(F f) const;
    template <class F>
    auto flat_map(F f, coordination c) const;  // results observed through `c` (identity: in place)
    template <class F>
    auto concat_map(F f) const;
    template <class F>
    auto concat_map(F f, coordination c) const;
    observable<T> first() const;  // the first value; rx::empty_error if the stream ends without one

    // ---- errors (operators_error.h)
    template <class F>
    observable<T> on_error_resume_next(F f) const;
    observable<T> retry() const;
    observable<T> retry(std::size_t attempts) const;
    observable<T> timeout(schedulers::duration d, coordination c) const;

    // ---- combining (operators_combine.h)
    template <class F, class... Us>
    auto zip(F selector, observable<Us>... others) const;
    template <class F, class... Us>
    auto combine_latest(F selector, observable<Us>... others) const;
    template <class... Os>
    observable<T> merge(Os... others) const;
    template <class... Os>
    observable<T> concat(Os... others) const;

    // ---- threads and time (operators_thread.h)
    observable<T> subscribe_on(coordination c) const;
    observable<T> observe_on(coordination c) const;
    observable<T> delay(schedulers::duration d, coordination c) const;

    // ---- sharing and blocking (operators_multicast.h, blocking.h)
    connectable_observable<T> publish() const;
    blocking_observable<T> as_blocking() const;

 private:
    std::shared_ptr<const source_fn> src_;
};

// Makes an observable from a subscribe function (the building block of operators).
template <class T, class F>
observable<T> make_observable(F f) {
    return observable<T>(typename observable<T>::source_fn(std::move(f)));
}

}  // namespace rx
