// The threads the resolver queries run on: a query takes a thread that an earlier query
// left idle, or a new one when none is idle, so that each query still has a thread of its
// own while a discovery's queries need not start and end one each (with the TLS library's
// per-thread state and the allocator's arena that go with it).
#pragma once

#include <functional>

// Runs `job` on a thread of the pool. Work under way counts as the new-thread work that
// rx::schedulers::wait_for_new_threads_to_end waits for. Any thread.
void runOnQueryThread(std::function<void()> job);
