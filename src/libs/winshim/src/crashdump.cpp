/*
 * Turns fatal signals into calls of a Windows-style exception filter and writes the text dump that
 * such a filter can ask for. Setting a filter stores it and, the first time, installs the signal
 * handlers; on a crash the handler describes the signal as an exception record, calls the filter
 * and, if that returns, lets the signal kill the process. The dump is a list of "key value" lines
 * followed by a backtrace and "end". The reader at the bottom parses those same lines, so writer
 * and reader must change together.
 */
#include "winshim/crashdump.h"

#include <execinfo.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>

#include "file_handles.h"
#include "winshim/lasterror.h"
#include "winshim/testing/crashdump.h"

namespace {

// Shared with the signal handler, which may interrupt a thread at any point. A mutex held by the
// interrupted thread would deadlock there, so these are atomics.
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> installedFilter{nullptr};
std::atomic<bool> handlersInstalled{false};
std::atomic<void (*)()> dumpWriteHook{nullptr};
std::atomic<DWORD> dumpWriteFailure{ERROR_SUCCESS};

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// SIGFPE covers integer and floating-point faults alike, and only si_code tells them apart. Of the
// signals in kFatalSignals, SIGABRT alone reaches the default.
DWORD exceptionCodeFor(int signal, const siginfo_t* info) {
    switch (signal) {
        case SIGSEGV:
            return EXCEPTION_ACCESS_VIOLATION;
        case SIGBUS:
            return EXCEPTION_IN_PAGE_ERROR;
        case SIGILL:
            return EXCEPTION_ILLEGAL_INSTRUCTION;
        case SIGFPE:
            return info && (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF) ? EXCEPTION_INT_DIVIDE_BY_ZERO
                                                                                        : EXCEPTION_FLT_DIVIDE_BY_ZERO;
        default:
            return STATUS_STACK_BUFFER_OVERRUN;
    }
}

// The reverse of exceptionCodeFor, where both divide codes lead back to SIGFPE. A code with no
// signal gives 0, which the dump shows as "signal 0".
int signalFor(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
            return SIGSEGV;
        case EXCEPTION_IN_PAGE_ERROR:
            return SIGBUS;
        case EXCEPTION_ILLEGAL_INSTRUCTION:
            return SIGILL;
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return SIGFPE;
        case STATUS_STACK_BUFFER_OVERRUN:
            return SIGABRT;
        default:
            return 0;
    }
}

void* instructionPointer(void* context) {
    if (!context) return nullptr;
    auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

// Runs in signal context, so whatever is called from here, the filter included, should keep to
// async-signal-safe work. The filter's return value is not used: returning at all means the
// process dies of the signal.
void onFatalSignal(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (LPTOP_LEVEL_EXCEPTION_FILTER filter = installedFilter.load()) {
        EXCEPTION_RECORD record{};
        record.ExceptionCode = exceptionCodeFor(signal, info);
        record.ExceptionAddress = instructionPointer(context);
        if (signal == SIGSEGV || signal == SIGBUS) {
            record.NumberParameters = 2;
            record.ExceptionInformation[0] = 0;
            // The address whose access failed, which MiniDumpWriteDump prints as "data-address"
            // when a record has at least two parameters.
            record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info ? info->si_addr : nullptr);
        }
        EXCEPTION_POINTERS pointers{&record, static_cast<CONTEXT*>(context)};
        filter(&pointers);
    }
    // The filter let it pass: die of the signal the way the process would have.
    struct sigaction fallback {};
    // The default action has to be back before raise(), or the signal would enter this handler
    // again. SA_NODEFER leaves the signal unblocked, so raise() takes effect at once and the
    // parent sees the original signal as the cause of death.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    errno = savedErrno;
    raise(signal);
}

void installHandlers() {
    // The exchange lets exactly one caller install the handlers, even when several threads set a
    // filter at once.
    if (handlersInstalled.exchange(true)) return;
    // backtrace() loads its unwinder on first use, which is not safe inside a handler.
    void* frames[4];
    backtrace(frames, 4);

    // A crash from stack overflow leaves no room for the handler on the normal stack. This one is
    // static because it must outlive the call.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    // SA_NODEFER: a crash inside the filter enters it again, so that it can tell and end.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);
}

// Output into a fixed buffer, flushed with write(2): no allocation, no lock.
class DumpWriter {
 public:
    // Borrows the descriptor and never closes it; the destructor only writes out what is still
    // buffered.
    explicit DumpWriter(int fd) : fd_(fd) {}
    ~DumpWriter() { flush(); }
    DumpWriter& text(const char* s) {
        while (*s) put(*s++);
        return *this;
    }
    DumpWriter& number(unsigned long long value, unsigned base = 10) {
        // Enough for any 64-bit value, which takes at most 20 decimal or 16 hexadecimal digits.
        char digits[24];
        int n = 0;
        // The digits come out lowest first and are then put in reverse: 255 in base 16 yields "f",
        // "f" and prints as "0xff". Testing after the division makes 0 print as "0" instead of
        // nothing.
        do {
            digits[n++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value);
        if (base == 16) text("0x");
        while (n) put(digits[--n]);
        return *this;
    }
    void flush() {
        size_t done = 0;
        while (done < used_) {
            const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            // An interrupted write is repeated, and a partial one continues from `done`.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // The failure sticks, so a later successful flush cannot hide it from ok(). The
                // buffer is emptied even then, which guarantees put() a free place.
                ok_ = false;
                break;
            }
            done += static_cast<size_t>(n);
        }
        used_ = 0;
    }
    bool ok() const { return ok_; }

 private:
    void put(char c) {
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = c;
    }
    int fd_;
    char buffer_[512];
    size_t used_ = 0;
    bool ok_ = true;
};

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER lpTopLevelExceptionFilter) {
    LPTOP_LEVEL_EXCEPTION_FILTER previous = installedFilter.exchange(lpTopLevelExceptionFilter);
    // A null filter leaves installed handlers in place; finding no filter, they go straight to the
    // default action.
    if (lpTopLevelExceptionFilter) installHandlers();
    return previous;
}

BOOL MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                       PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam,
                       PMINIDUMP_USER_STREAM_INFORMATION UserStreamParam,
                       PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
    // Only the calling process can be dumped, and extra streams or callbacks are refused rather
    // than ignored.
    if (hProcess != GetCurrentProcess() || ProcessId != GetCurrentProcessId() || UserStreamParam || CallbackParam) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const int fd = winshim::detail::fileDescriptorOf(hFile);
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Comes before the first write, so a simulated failure leaves the file as it was.
    if (DWORD failure = dumpWriteFailure.load()) {
        SetLastError(failure);
        return FALSE;
    }
    DumpWriter out(fd);
    out.text("MDMP\n");
    out.text("type ").number(static_cast<DWORD>(DumpType), 16).text("\n");
    out.text("process ").number(ProcessId).text("\n");
    // The header must be in the file before the hook runs: if the hook never returns, a dump
    // without "end" remains, and readCrashDump reports it as incomplete.
    out.flush();
    if (auto hook = dumpWriteHook.load()) hook();
    // Any missing link in the chain of pointers gives a dump without exception details, not a
    // failure.
    const EXCEPTION_RECORD* record = ExceptionParam && ExceptionParam->ExceptionPointers
                                         ? ExceptionParam->ExceptionPointers->ExceptionRecord
                                         : nullptr;
    out.text("thread ").number(ExceptionParam ? ExceptionParam->ThreadId : GetCurrentThreadId()).text("\n");
    out.text("exception ").text(record ? "yes" : "no").text("\n");
    if (record) {
        out.text("code ").number(record->ExceptionCode, 16).text("\n");
        out.text("address ").number(reinterpret_cast<std::uintptr_t>(record->ExceptionAddress), 16).text("\n");
        if (record->NumberParameters >= 2)
            out.text("data-address ").number(record->ExceptionInformation[1], 16).text("\n");
        out.text("signal ").number(static_cast<unsigned>(signalFor(record->ExceptionCode))).text("\n");
    }
    if (ExceptionParam) out.text("client-pointers ").number(ExceptionParam->ClientPointers ? 1 : 0).text("\n");
    out.text("backtrace\n");
    // backtrace_symbols_fd writes straight to the descriptor, so lines still buffered here would
    // land after the frames. It is used because, unlike backtrace_symbols, it does not allocate.
    out.flush();
    void* frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), fd);
    out.text("end\n");
    out.flush();
    if (!out.ok()) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

namespace winshim::testing {

LPTOP_LEVEL_EXCEPTION_FILTER installedExceptionFilter() { return installedFilter.load(); }

// Calls the filter as a plain function, without a signal, and hands back its answer. The record
// carries only the code, its other fields being zero; without `withPointers` the filter gets null.
LONG raiseUnhandled(DWORD code, bool withPointers) {
    LPTOP_LEVEL_EXCEPTION_FILTER filter = installedFilter.load();
    if (!filter) return EXCEPTION_CONTINUE_SEARCH;
    EXCEPTION_RECORD record{};
    record.ExceptionCode = code;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    return filter(withPointers ? &pointers : nullptr);
}

void setDumpWriteHook(void (*hook)()) { dumpWriteHook.store(hook); }

void failDumpWrite(DWORD code) { dumpWriteFailure.store(code); }

// A file that cannot be opened and one with a different first line both give an empty result. A
// dump that stops early is still returned, with `complete` left unset.
std::optional<DumpRecord> readCrashDump(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line) || line != "MDMP") return std::nullopt;
    DumpRecord dump;
    bool inBacktrace = false;
    while (std::getline(in, line)) {
        if (line == "end") {
            dump.complete = true;
            break;
        }
        // Frame lines are copied unparsed, so their text is never mistaken for a key.
        if (inBacktrace) {
            dump.backtrace += line + "\n";
            continue;
        }
        std::istringstream fields(line);
        std::string key, value;
        fields >> key >> value;
        // In base 16 stoul accepts the "0x" that the writer puts first: "0xff" gives 255. Keys not
        // listed below, such as "address", are skipped.
        auto asNumber = [&](int base) { return static_cast<DWORD>(std::stoul(value, nullptr, base)); };
        if (key == "type") dump.type = asNumber(16);
        else if (key == "process") dump.processId = asNumber(10);
        else if (key == "thread") dump.threadId = asNumber(10);
        else if (key == "exception") dump.hasException = value == "yes";
        else if (key == "code") dump.exceptionCode = asNumber(16);
        else if (key == "signal") dump.signal = static_cast<int>(asNumber(10));
        else if (key == "client-pointers") dump.clientPointers = value == "1";
        else if (key == "backtrace") inBacktrace = true;
    }
    return dump;
}

}  // namespace winshim::testing
