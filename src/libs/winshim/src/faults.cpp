/*
 * Keeps a table from call names to error codes, which tests fill and injectedFailure consults and
 * counts down, both under one mutex, so that a call can be made to fail without a real fault.
 */
#include <map>
#include <mutex>

#include "winshim/support/faults.h"
#include "winshim/testing/faults.h"

namespace {

struct Armed {
    DWORD code;
    int remaining;  // < 0: always
};

std::mutex& faultMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, Armed>& faults() {
    static std::map<std::string, Armed> table;
    return table;
}

}  // namespace

namespace winshim::detail {

std::optional<DWORD> injectedFailure(const std::string& call) {
    std::lock_guard<std::mutex> lock(faultMutex());
    auto it = faults().find(call);
    if (it == faults().end()) return std::nullopt;
    DWORD code = it->second.code;
    // A count of 2 fails two lookups: the second brings it to 0 and erases the entry. A negative
    // count is not touched.
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults().erase(it);
    return code;
}

}  // namespace winshim::detail

namespace winshim::testing {

void failCall(const std::string& call, DWORD code, int count) {
    std::lock_guard<std::mutex> lock(faultMutex());
    if (count == 0) {
        faults().erase(call);
        return;
    }
    faults()[call] = Armed{code, count};
}

void clearFailures() {
    std::lock_guard<std::mutex> lock(faultMutex());
    faults().clear();
}

}  // namespace winshim::testing
