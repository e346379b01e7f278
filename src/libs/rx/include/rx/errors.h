// Errors in the reactive library: they travel as std::exception_ptr; what()
// turns one into text, and errors that nobody handles go to one replaceable
// handler instead of ending the process.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace rx {

using error_ptr = std::exception_ptr;

// The text of an error: what() of a std::exception, a fixed text otherwise,
// and an empty text for an empty pointer.
inline std::string what(error_ptr ep) {
    if (!ep) return std::string();
    try {
        std::rethrow_exception(ep);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "<not derived from std::exception>";
    }
}

// Thrown by as_blocking().first()/last() on a stream that ends without a value.
class empty_error : public std::runtime_error {
 public:
    explicit empty_error(const std::string& m) : std::runtime_error(m) {}
};

// Delivered by timeout() when no value arrives in time.
class timeout_error : public std::runtime_error {
 public:
    explicit timeout_error(const std::string& m) : std::runtime_error(m) {}
};

using unhandled_error_handler = std::function<void(error_ptr)>;

namespace detail {
struct unhandled_slot {
    std::mutex m;
    std::shared_ptr<unhandled_error_handler> handler;
};
inline unhandled_slot& unhandled() {
    static unhandled_slot* slot = new unhandled_slot();  // never destroyed: used by detached threads
    return *slot;
}
}  // namespace detail

// Replaces the handler for errors nobody handles: subscriptions made without an
// on_error, exceptions thrown by cleanup actions and scheduled actions. The
// default writes one line to stderr. Returns the previous handler.
inline unhandled_error_handler set_unhandled_error_handler(unhandled_error_handler h) {
    auto& s = detail::unhandled();
    std::lock_guard<std::mutex> lock(s.m);
    auto prev = s.handler ? *s.handler : unhandled_error_handler();
    s.handler = h ? std::make_shared<unhandled_error_handler>(std::move(h)) : nullptr;
    return prev;
}

inline void report_unhandled(error_ptr ep) {
    std::shared_ptr<unhandled_error_handler> h;
    {
        auto& s = detail::unhandled();
        std::lock_guard<std::mutex> lock(s.m);
        h = s.handler;
    }
    if (h) {
        try {
            (*h)(ep);
        } catch (...) {
        }
        return;
    }
    std::fprintf(stderr, "rx: unhandled error: %s\n", what(ep).c_str());
}

namespace util {
using rx::error_ptr;
using rx::what;
}  // namespace util

}  // namespace rx
