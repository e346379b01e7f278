// Loaded into a program under measurement (LD_PRELOAD): counts the threads the program creates,
// every one, also those that end between two looks at /proc. The count is a 64-bit number at the
// start of the file named by TKX_BENCH_THREAD_COUNT, mapped shared, so the benchmark reads it
// while the program runs without the program doing anything for it. The program's own children
// count nothing: both variables are taken out of its environment at load.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

std::uint64_t* counter = nullptr;

Create realCreate() {
    static Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

__attribute__((constructor)) void mapCounter() {
    realCreate();
    if (const char* path = std::getenv("TKX_BENCH_THREAD_COUNT")) {
        const int fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            void* at = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (at != MAP_FAILED) counter = static_cast<std::uint64_t*>(at);
            ::close(fd);
        }
    }
    ::unsetenv("TKX_BENCH_THREAD_COUNT");
    ::unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (counter) __atomic_fetch_add(counter, 1, __ATOMIC_RELAXED);
    return realCreate()(thread, attr, start, arg);
}
