// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>

namespace nimbrook::platform {

/// How much the tasks of a loop allocate.
enum class TaskMemory {
  /// They build large structures: each worker's heap is offered huge pages
  /// (`adviseThreadHeap`) when it takes up a share.
  large,
  /// They allocate little (system calls and small records): the heaps are
  /// left as they are, since gathering a huge page costs more than the
  /// faults it would spare.
  little,
};

/// Runs `task(index)` for every index in [0, `count`) on the shared worker
/// pool (as many threads as the machine has cores, the caller included) and
/// returns when all have ended. Tasks run in no particular order and must not
/// share unsynchronised state. When a task throws, tasks not yet started are
/// cancelled and the first exception is rethrown to the caller once the
/// running tasks have ended. A `count` of 0 runs nothing.
void parallelForEach(std::size_t count, const std::function<void(std::size_t index)>& task,
                     TaskMemory memory = TaskMemory::large);

/// Runs `share(begin, end)` over [0, `count`) cut into contiguous shares of
/// at least `least` indexes, one share for each core this process may run
/// on (at most), each share on a thread of its own that ends with the loop
/// (the caller takes the first). For a loop of many light tasks, such as a
/// system call each: no worker is kept waiting for more work afterwards, so
/// none takes processor time from the rest of the program or from other
/// programs. When a share throws, the first exception is rethrown to the
/// caller once every share has ended. A `count` of 0 runs nothing.
void forEachShare(std::size_t count, std::size_t least,
                  const std::function<void(std::size_t begin, std::size_t end)>& share);

/// Has the worker pool started in the background, without waiting for it:
/// a caller about to do some serial work before its first `parallelForEach`
/// then finds the workers running (and the pool's library set up, which
/// the first start does on a thread of its own).
void startWorkers();

}  // namespace nimbrook::platform
