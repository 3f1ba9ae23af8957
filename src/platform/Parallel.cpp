// SPDX-License-Identifier: MIT
#include "platform/Parallel.hpp"

#include "platform/Memory.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace nimbrook::platform {

namespace {

// oneTBB is not built with the thread sanitizer, so the ordering its
// scheduler gives (the caller's writes before the tasks, the tasks' writes
// before parallel_for returns) is invisible to it. In a sanitized build these
// hand it over explicitly; elsewhere they are nothing.
struct HandOver {
#if defined(__SANITIZE_THREAD__)
  void release() { __tsan_release(this); }
  void acquire() { __tsan_acquire(this); }
#else
  void release() {}
  void acquire() {}
#endif
};

}  // namespace

void parallelForEach(std::size_t count, const std::function<void(std::size_t index)>& task) {
  if (count == 0) {
    return;
  }
  if (count == 1) {
    task(0);
    return;
  }
  // oneTBB cancels the remaining work of the group and rethrows the first
  // exception in the calling thread, which is the contract above.
  HandOver handOver;
  handOver.release();
  try {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                      [&task, &handOver](const tbb::blocked_range<std::size_t>& range) {
                        handOver.acquire();
                        // Whichever thread takes up a share builds part of some
                        // index in its own heap; a new heap is offered huge pages.
                        adviseThreadHeap();
                        try {
                          for (std::size_t index = range.begin(); index != range.end(); ++index) {
                            task(index);
                          }
                        } catch (...) {
                          handOver.release();
                          throw;
                        }
                        handOver.release();
                      });
  } catch (...) {
    handOver.acquire();
    throw;
  }
  handOver.acquire();
}

}  // namespace nimbrook::platform
