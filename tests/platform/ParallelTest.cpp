// SPDX-License-Identifier: MIT
#include "platform/Parallel.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace nimbrook::platform {
namespace {

// Calls forEachShare and answers how often each index was visited.
std::vector<int> visits(std::size_t count, std::size_t least) {
  std::vector<std::atomic<int>> seen(count);
  forEachShare(count, least, [&](std::size_t begin, std::size_t end) {
    for (std::size_t index = begin; index < end; ++index) {
      seen[index].fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::vector<int> result;
  result.reserve(count);
  for (const auto& value : seen) {
    result.push_back(value.load());
  }
  return result;
}

TEST(ForEachShare, VisitsEveryIndexOnce) {
  struct Case {
    std::size_t count;
    std::size_t least;
  };
  for (const Case test :
       {Case{0, 1}, Case{1, 1}, Case{7, 0}, Case{100, 1}, Case{1000, 512}, Case{1025, 512}, Case{10007, 3}}) {
    SCOPED_TRACE(testing::Message() << test.count << " by " << test.least);
    EXPECT_EQ(visits(test.count, test.least), std::vector<int>(test.count, 1));
  }
}

TEST(ForEachShare, AShareThatThrowsIsRethrownAfterEveryShareEnded) {
  std::atomic<std::size_t> visited{0};
  EXPECT_THROW(forEachShare(4096, 1,
                            [&](std::size_t begin, std::size_t end) {
                              visited.fetch_add(end - begin);
                              if (begin == 0) {
                                throw std::runtime_error("share failed");
                              }
                            }),
               std::runtime_error);
  EXPECT_EQ(visited.load(), 4096U);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Ends the process: 0 when every index was visited once under an address
// space limit that leaves room for the heap to grow a little and none for
// another thread's stack, 3 when the limit could not be set.
[[noreturn]] void shareUnderATightAddressLimit() {
  std::vector<std::atomic<int>> seen(4096);
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) {
      pages = 0;
    }
    std::fclose(statm);
  }
  const auto limit = static_cast<rlim_t>(pages * ::sysconf(_SC_PAGESIZE) + (2 << 20));
  struct rlimit address {};
  address.rlim_cur = limit;
  address.rlim_max = limit;
  if (pages == 0 || ::setrlimit(RLIMIT_AS, &address) != 0) {
    _exit(3);
  }
  forEachShare(seen.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t index = begin; index < end; ++index) {
      seen[index].fetch_add(1);
    }
  });
  for (const auto& value : seen) {
    if (value.load() != 1) {
      _exit(1);
    }
  }
  _exit(0);
}

// Without room for another thread's stack the shares still all run, on the
// calling thread: a thread that cannot be started does not end the process.
TEST(ForEachShare, SharesWithoutAThreadRunOnTheCaller) {
  EXPECT_EXIT(shareUnderATightAddressLimit(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace nimbrook::platform
