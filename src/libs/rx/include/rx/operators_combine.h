// Operators that combine streams: zip, combine_latest, merge, concat. Inputs
// may deliver on different threads; the combined stream is serialised and
// combines on the thread that delivers the value completing a set.
#pragma once

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "rx/observable.h"
#include "rx/operators_transform.h"
#include "rx/sources.h"

namespace rx {

namespace detail {

// What a combining run hands to its serialised output: a set of values to
// combine, an error, or (neither) completion.
template <class V>
struct combined_item {
    std::optional<V> values;
    error_ptr error;
};

// Stands in when the caller gives no selector. make_tuple decays its arguments, so the resulting
// tuple owns the values moved into it.
struct tuple_selector {
    template <class... A>
    auto operator()(A&&... a) const {
        return std::make_tuple(std::forward<A>(a)...);
    }
};

// The sink of a run's serial_drain: calls come one at a time and without the run's mutex held, so
// the selector and `dest` may cause further input. The error is tested first because an error item
// has no values either.
template <class R, class F, class V>
void combine_out(const subscriber<R>& dest, F& selector, combined_item<V>& item) {
    if (item.error) {
        detail::relay::error(dest, item.error);
        return;
    }
    if (!item.values) {
        detail::relay::completed(dest);
        return;
    }
    // Optional, so R needs no default constructor and the delivery below stays outside the try:
    // only an exception from the selector becomes an error of the stream here.
    std::optional<R> r;
    try {
        r.emplace(std::apply(selector, std::move(*item.values)));
    } catch (...) {
        detail::relay::error(dest, std::current_exception());
        return;
    }
    detail::relay::next(dest, std::move(*r));
}

// One zip run: a queue per input; emits when every queue holds a value;
// completes when an input has completed and its queue is empty.
template <class R, class F, class... Ts>
struct zip_run {
    static constexpr std::size_t N = sizeof...(Ts);
    using result_type = R;
    using values = std::tuple<Ts...>;

    // The sink captures `this`, so a run must stay at one address; it is made in a shared_ptr that
    // the input handlers share.
    zip_run(subscriber<R> d, F f)
        : dest(d), selector(std::move(f)), out([this](combined_item<values>& v) { combine_out(dest, selector, v); }) {}

    subscriber<R> dest;
    F selector;
    std::mutex m;
    std::tuple<std::deque<Ts>...> queues;
    std::array<bool, N> done{};
    // Guarded by `m`. Once set, next() drops further values, so no new set is formed.
    bool finished = false;
    serial_drain<combined_item<values>> out;

    template <std::size_t... I>
    bool all_ready(std::index_sequence<I...>) const {
        return (!std::get<I>(queues).empty() && ...);
    }
    // Call with `m` held and only after all_ready(): front() on an empty deque is undefined.
    template <std::size_t... I>
    values pop_all(std::index_sequence<I...>) {
        values v(std::move(std::get<I>(queues).front())...);
        (std::get<I>(queues).pop_front(), ...);
        return v;
    }
    // True when some input can never supply another value, so no further set can form.
    template <std::size_t... I>
    bool exhausted(std::index_sequence<I...>) const {
        return ((done[I] && std::get<I>(queues).empty()) || ...);
    }

    template <std::size_t I, class V>
    void next(V v) {
        // Filled under the lock but pushed after it, because push() may run the selector and
        // `dest` on this very thread, and these may lead back into this run.
        std::optional<values> ready;
        bool complete = false;
        {
            std::lock_guard<std::mutex> lock(m);
            if (finished) return;
            std::get<I>(queues).push_back(std::move(v));
            if (all_ready(std::index_sequence_for<Ts...>{})) {
                ready.emplace(pop_all(std::index_sequence_for<Ts...>{}));
                // Tested after the pop. If input 0 gave 1 and 2 and completed, the second value of
                // input 1 empties queue 0, so completion is pushed right behind the set holding 2.
                complete = finished = exhausted(std::index_sequence_for<Ts...>{});
            }
        }
        if (ready) out.push(combined_item<values>{std::move(ready), nullptr});
        if (complete) out.push(combined_item<values>{});
    }
    template <std::size_t I>
    void completed_input() {
        {
            std::lock_guard<std::mutex> lock(m);
            done[I] = true;
            // Values still queued can yet be paired, so the run goes on; next() ends it once the
            // last of them is used.
            if (finished || !std::get<I>(queues).empty()) return;
            finished = true;
        }
        out.push(combined_item<values>{});
    }
    void error(error_ptr e) {
        {
            std::lock_guard<std::mutex> lock(m);
            // Unlike completion, an error does not wait for queued values: those not yet part of a
            // set are never combined.
            finished = true;
        }
        out.push(combined_item<values>{std::nullopt, e});
    }
};

// One combine_latest run: emits the latest of every input once each has one;
// completes when all inputs have completed.
template <class R, class F, class... Ts>
struct combine_run {
    static constexpr std::size_t N = sizeof...(Ts);
    using result_type = R;
    using values = std::tuple<Ts...>;

    combine_run(subscriber<R> d, F f)
        : dest(d), selector(std::move(f)), out([this](combined_item<values>& v) { combine_out(dest, selector, v); }) {}

    subscriber<R> dest;
    F selector;
    std::mutex m;
    // Empty until the input's first value, then overwritten but never cleared, so a completed
    // input's last value keeps taking part.
    std::tuple<std::optional<Ts>...> latest;
    std::size_t completed_count = 0;
    serial_drain<combined_item<values>> out;

    template <std::size_t... I>
    std::optional<values> snapshot(std::index_sequence<I...>) const {
        if (!(std::get<I>(latest).has_value() && ...)) return std::nullopt;
        // Copies instead of moving, since the same values may be needed for the next set.
        return values(*std::get<I>(latest)...);
    }

    template <std::size_t I, class V>
    void next(V v) {
        std::optional<values> ready;
        {
            std::lock_guard<std::mutex> lock(m);
            // With two inputs, 1 alone emits nothing, a following `a` gives (1, a), and a
            // following 2 gives (2, a).
            std::get<I>(latest) = std::move(v);
            ready = snapshot(std::index_sequence_for<Ts...>{});
        }
        if (ready) out.push(combined_item<values>{std::move(ready), nullptr});
    }
    template <std::size_t I>
    void completed_input() {
        {
            std::lock_guard<std::mutex> lock(m);
            // Relies on each input completing at most once. With N = 2 the first completion
            // returns here and the second ends the stream, even if no set was ever formed.
            if (++completed_count < N) return;
        }
        out.push(combined_item<values>{});
    }
    void error(error_ptr e) { out.push(combined_item<values>{std::nullopt, e}); }
};

// Subscribes the inputs in argument order on the calling thread. A synchronous source runs to its
// end before the next one starts: combine_latest over 1, 2, 3 and a, b gives (3, a) and (3, b).
template <class State, class... Os, std::size_t... I>
void subscribe_inputs(const std::shared_ptr<State>& st, const subscriber<typename State::result_type>& dest,
                      const std::tuple<Os...>& sources, std::index_sequence<I...>) {
    auto one = [&](auto index, const auto& src) {
        constexpr std::size_t K = decltype(index)::value;
        using V = typename std::decay_t<decltype(src)>::value_type;
        // Each input gets its own lifetime because a run ends its lifetime when it terminates;
        // with a shared one, the first input to complete would stop the others. Adding it to
        // `dest` makes the end of the combined stream end every input.
        composite_subscription life;
        dest.add(life);
        src.subscribe(make_subscriber<V>(
            life, [st](V v) { st->template next<K>(std::move(v)); }, [st](error_ptr e) { st->error(e); },
            [st]() { st->template completed_input<K>(); }));
    };
    (one(std::integral_constant<std::size_t, I>{}, std::get<I>(sources)), ...);
}

}  // namespace detail

// zip(selector, others...) combines the n-th values of every stream; zip(others...)
// without a selector makes tuples. The first error ends it and the other inputs.
template <class T>
template <class F, class... Us>
auto observable<T>::zip(F selector, observable<Us>... others) const {
    // The first argument is itself a stream here, so it moves into the list of streams behind a
    // tuple_selector. The second call then takes the other branch, where the result type can be
    // worked out from a real selector.
    if constexpr (detail::is_observable<F>::value) {
        return zip(detail::tuple_selector(), selector, others...);
    } else {
        using R = std::decay_t<std::invoke_result_t<F&, T, Us...>>;
        // Copies of the handles, sharing the source functions, so the result can be subscribed
        // after the original observables are gone.
        auto sources = std::make_tuple(*this, others...);
        return make_observable<R>([sources, selector](const subscriber<R>& dest) {
            // Made per subscription, so two runs never share queues or a selector object.
            auto st = std::make_shared<detail::zip_run<R, F, T, Us...>>(dest, selector);
            detail::subscribe_inputs(st, dest, sources, std::index_sequence_for<T, Us...>{});
        });
    }
}

template <class T>
template <class F, class... Us>
auto observable<T>::combine_latest(F selector, observable<Us>... others) const {
    // Same dispatch as in zip(): a stream in the selector's place means tuples are wanted.
    if constexpr (detail::is_observable<F>::value) {
        return combine_latest(detail::tuple_selector(), selector, others...);
    } else {
        using R = std::decay_t<std::invoke_result_t<F&, T, Us...>>;
        auto sources = std::make_tuple(*this, others...);
        return make_observable<R>([sources, selector](const subscriber<R>& dest) {
            // Fresh state per subscription: a new run starts without any latest values.
            auto st = std::make_shared<detail::combine_run<R, F, T, Us...>>(dest, selector);
            detail::subscribe_inputs(st, dest, sources, std::index_sequence_for<T, Us...>{});
        });
    }
}

// Values of every stream as they come; completes when all have completed.
template <class T>
template <class... Os>
observable<T> observable<T>::merge(Os... others) const {
    // Converts every argument to observable<T>, with this stream first. The list emits whole
    // streams, which flat_map flattens into their values.
    std::vector<observable<T>> all{*this, observable<T>(others)...};
    return observable<>::iterate(std::move(all)).flat_map([](const observable<T>& o) { return o; });
}

// Each stream after the previous one has completed.
template <class T>
template <class... Os>
observable<T> observable<T>::concat(Os... others) const {
    // The order in this list is the order of play: this stream, then the arguments from left to
    // right.
    std::vector<observable<T>> all{*this, observable<T>(others)...};
    return observable<>::iterate(std::move(all)).concat_map([](const observable<T>& o) { return o; });
}

}  // namespace rx
