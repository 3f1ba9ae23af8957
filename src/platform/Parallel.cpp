// SPDX-License-Identifier: MIT
#include "platform/Parallel.hpp"

#include "platform/Memory.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

#if defined(NIMBROOK_TSAN_HAND_OVER)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace nimbrook::platform {

namespace {

// oneTBB is not built with the thread sanitizer (nor is this file in a
// sanitized build, for oneTBB's header templates), so the ordering its
// scheduler gives (the caller's writes before the tasks, the tasks' writes
// before parallel_for returns) is invisible to it. In a sanitized build these
// hand it over explicitly; elsewhere they are nothing. The two directions use
// two objects: one task's end is not ordered before another task's start, so
// a race between two tasks is still reported even when they ran one after
// the other.
struct HandOver {
#if defined(NIMBROOK_TSAN_HAND_OVER)
  void release() {
    __tsan_release(this);
  }
  void acquire() {
    __tsan_acquire(this);
  }
#else
  void release() {
  }
  void acquire() {
  }
#endif
};

}  // namespace

namespace {

// The thread that starts the pool for the first time; joined when the
// process ends (it has long ended by then).
struct FirstStart {
  std::thread thread;
  FirstStart(const FirstStart&) = delete;
  FirstStart& operator=(const FirstStart&) = delete;
  FirstStart() = default;
  ~FirstStart() {
    if (thread.joinable()) {
      thread.join();
    }
  }
};

}  // namespace

void forEachShare(std::size_t count, std::size_t least,
                  const std::function<void(std::size_t begin, std::size_t end)>& share) {
  if (count == 0) {
    return;
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const std::size_t cores =
      ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? static_cast<std::size_t>(CPU_COUNT(&allowed)) : 1;
  const std::size_t shares = std::max<std::size_t>(1, std::min(cores, count / std::max<std::size_t>(least, 1)));
  const auto bounds = [&](std::size_t which) { return which * count / shares; };
  std::vector<std::exception_ptr> failures(shares);
  const auto run = [&](std::size_t which) {
    try {
      share(bounds(which), bounds(which + 1));
    } catch (...) {
      failures[which] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(shares - 1);
  std::size_t started = 1;
  for (; started < shares; ++started) {
    try {
      threads.emplace_back(run, started);
    } catch (const std::system_error&) {
      // No thread to spare: the shares left run here, and the threads
      // already started are still waited for.
      break;
    }
  }
  for (std::size_t which = started; which < shares; ++which) {
    run(which);
  }
  run(0);
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

void startWorkers() {
  // An empty task handed to the pool makes it bring up its threads. The
  // first time, the library also loads and sets itself up (some
  // milliseconds): that is done on a thread of its own, so the caller goes
  // on at once; a loop that comes before it is done waits for it.
  static FirstStart first;
  static std::once_flag once;
  std::call_once(once, [] {
    try {
      first.thread = std::thread([] { tbb::this_task_arena::enqueue([] {}); });
    } catch (const std::system_error&) {
      // No thread to spare: the pool starts here.
      tbb::this_task_arena::enqueue([] {});
    }
  });
}

void parallelForEach(std::size_t count, const std::function<void(std::size_t index)>& task, TaskMemory memory) {
  if (count == 0) {
    return;
  }
  if (count == 1) {
    task(0);
    return;
  }
  // oneTBB cancels the remaining work of the group and rethrows the first
  // exception in the calling thread, which is the contract above.
  HandOver toTasks;
  HandOver fromTasks;
  toTasks.release();
  try {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&task, &toTasks, &fromTasks, memory](const tbb::blocked_range<std::size_t>& range) {
                        toTasks.acquire();
                        // Whichever thread takes up a share builds part of some
                        // index in its own heap; a new heap is offered huge pages.
                        if (memory == TaskMemory::large) {
                          adviseThreadHeap();
                        }
                        try {
                          for (std::size_t index = range.begin(); index != range.end(); ++index) {
                            task(index);
                          }
                        } catch (...) {
                          fromTasks.release();
                          throw;
                        }
                        fromTasks.release();
                      });
  } catch (...) {
    fromTasks.acquire();
    throw;
  }
  fromTasks.acquire();
}

}  // namespace nimbrook::platform
