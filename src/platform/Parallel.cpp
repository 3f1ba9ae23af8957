// SPDX-License-Identifier: MIT
#include "platform/Parallel.hpp"

#include "platform/Memory.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_scheduler_observer.h>

namespace nimbrook::platform {
namespace {

// Every thread that works for the pool builds part of some index in its own
// heap; each is offered huge pages once, as it joins.
class HeapAdvisor : public tbb::task_scheduler_observer {
 public:
  HeapAdvisor() { observe(true); }
  void on_scheduler_entry(bool) override { adviseThreadHeap(); }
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
  // Never destroyed: the pool may outlive static destruction at exit.
  static HeapAdvisor* const advisor = new HeapAdvisor();
  (void)advisor;
  // The calling thread works for the loop too, and may be no worker.
  adviseThreadHeap();
  // oneTBB cancels the remaining work of the group and rethrows the first
  // exception in the calling thread, which is the contract above.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&task](const tbb::blocked_range<std::size_t>& range) {
                      adviseThreadHeap();
                      for (std::size_t index = range.begin(); index != range.end(); ++index) {
                        task(index);
                      }
                    });
}

}  // namespace nimbrook::platform
