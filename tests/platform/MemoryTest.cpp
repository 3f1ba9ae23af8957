// SPDX-License-Identifier: MIT
#include "platform/Memory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrook::platform {
namespace {

// A heap reservation of 64 MiB at 0x7f0004000000, as /proc/self/maps lists it.
constexpr uintptr_t kBegin = 0x7f0004000000;
constexpr uintptr_t kEnd = 0x7f0008000000;

TEST(Memory, CoversWithAnonymousMemoryTakesEveryListingOfAHeap) {
  const std::string before = "55d0a0000000-55d0a0021000 rw-p 00000000 00:00 0                          [heap]\n";
  const std::string after = "7f0010000000-7f0010021000 r--p 00000000 08:01 1234                       /usr/lib/x.so\n";
  struct Case {
    const char* name;
    std::string lines;
    bool covered;
  };
  const std::vector<Case> cases = {
      {"one mapping", "7f0004000000-7f0008000000 rw-p 00000000 00:00 0 \n", true},
      {"used part and the rest",
       "7f0004000000-7f0004021000 rw-p 00000000 00:00 0 \n7f0004021000-7f0008000000 ---p 00000000 00:00 0 \n", true},
      // Once both have the same advice, the system joins a heap to the one
      // below it: one mapping then starts before the reservation.
      {"joined with the heap below", "7f0000000000-7f0008000000 rw-p 00000000 00:00 0 \n", true},
      {"joined with the heaps on both sides", "7f0000000000-7f000c000000 rw-p 00000000 00:00 0 \n", true},
      {"a gap", "7f0004000000-7f0004021000 rw-p 00000000 00:00 0 \n7f0004022000-7f0008000000 ---p 00000000 00:00 0 \n",
       false},
      {"a file in the range", "7f0004000000-7f0008000000 r--p 00000000 08:01 99 /tmp/file\n", false},
      {"a named mapping", "7f0004000000-7f0008000000 rw-p 00000000 00:00 0 [stack]\n", false},
      {"ends short", "7f0004000000-7f0006000000 rw-p 00000000 00:00 0 \n", false},
      {"not listed", "", false},
      {"not the listing's text", "7f0004000000 rw-p\n", false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(coversWithAnonymousMemory(before + test.lines + after, kBegin, kEnd), test.covered);
  }
}

}  // namespace
}  // namespace nimbrook::platform
