// SPDX-License-Identifier: MIT
// In a thread-sanitizer build: a race between two tasks of the parallel loop
// is reported. Suppressions that name the pool's frames, or a hand-over to
// the sanitizer that orders one task after another, would make every run
// clean without checking the tasks at all.
#include "platform/Parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NIMBROOK_TEST_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define NIMBROOK_TEST_THREAD_SANITIZER 1
#endif

#if defined(NIMBROOK_TEST_THREAD_SANITIZER)
namespace nimbrook::platform {
namespace {

// The sanitizer's exit status when it reported something (its default).
constexpr int kReported = 66;
constexpr int kOneThread = 77;

// Every task adds to one counter without a lock. Ends the process: with the
// sanitizer's status once it has reported, with kOneThread when the pool
// never ran tasks on two threads (a one-core machine), so there was no race.
[[noreturn]] void raceBetweenTasks() {
  // Relaxed throughout: these order nothing for the sanitizer.
  std::atomic<int> threads{0};
  long unsynchronised = 0;
  platform::parallelForEach(256, [&](std::size_t) {
    thread_local bool counted = false;
    if (!counted) {
      counted = true;
      threads.fetch_add(1, std::memory_order_relaxed);
      // Give a second thread the chance to take up a share.
      for (int spin = 0; spin < 100'000 && threads.load(std::memory_order_relaxed) < 2; ++spin) {
        std::this_thread::yield();
      }
    }
    ++unsynchronised;
  });
  if (threads.load(std::memory_order_relaxed) < 2) {
    std::fputs("one thread\n", stderr);
    std::_Exit(kOneThread);
  }
  std::exit(unsynchronised > 0 ? 0 : 1);  // the sanitizer turns this into kReported
}

TEST(ParallelForEachSanitizer, ReportsARaceBetweenTwoTasks) {
  // A fresh process: a forked one would have no pool threads. Its reports go
  // to its error output, whatever log_path the run sets for everything else.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* options = std::getenv("TSAN_OPTIONS");
  const std::string saved = options == nullptr ? std::string() : std::string(options);
  ::setenv("TSAN_OPTIONS", (saved + ":log_path=stderr").c_str(), 1);
  const auto reportedOrAlone = [](int status) {
    return WIFEXITED(status) && (WEXITSTATUS(status) == kReported || WEXITSTATUS(status) == kOneThread);
  };
  EXPECT_EXIT(raceBetweenTasks(), reportedOrAlone, "ThreadSanitizer: data race|one thread");
  if (options == nullptr) {
    ::unsetenv("TSAN_OPTIONS");
  } else {
    ::setenv("TSAN_OPTIONS", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace nimbrook::platform
#endif
