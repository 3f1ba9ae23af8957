// SPDX-License-Identifier: MIT
#include "platform/Parallel.hpp"

#include "platform/Memory.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace nimbrook::platform {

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
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count),
                    [&task](const tbb::blocked_range<std::size_t>& range) {
                      // Whichever thread takes up a share builds part of some
                      // index in its own heap; a new heap is offered huge pages.
                      adviseThreadHeap();
                      for (std::size_t index = range.begin(); index != range.end(); ++index) {
                        task(index);
                      }
                    });
}

}  // namespace nimbrook::platform
