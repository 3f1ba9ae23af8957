// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>

namespace nimbrook::platform {

/// Runs `task(index)` for every index in [0, `count`) on the shared worker
/// pool (as many threads as the machine has cores, the caller included) and
/// returns when all have ended. Tasks run in no particular order and must not
/// share unsynchronised state. When a task throws, tasks not yet started are
/// cancelled and the first exception is rethrown to the caller once the
/// running tasks have ended. A `count` of 0 runs nothing.
void parallelForEach(std::size_t count, const std::function<void(std::size_t index)>& task);

/// Has the worker pool started in the background, without waiting for it:
/// a caller about to do some serial work before its first `parallelForEach`
/// then finds the workers running (and the pool's library set up, which
/// the first start does on a thread of its own).
void startWorkers();

}  // namespace nimbrook::platform
