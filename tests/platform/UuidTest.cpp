// SPDX-License-Identifier: MIT
#include "platform/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace nimbrook::platform {
namespace {

// Generates 100 UUID strings and checks each is 36 characters, uppercase, version 4 with variant
// digit 8, 9, A or B, and unique, then checks that isUUIDString rejects bad lengths and separators
// but accepts lowercase.
TEST(Uuid, RandomVersion4InUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = makeUUIDString();
    ASSERT_EQ(36u, uuid.size());
    EXPECT_TRUE(isUUIDString(uuid));
    EXPECT_EQ('4', uuid[14]);
    EXPECT_NE(std::string::npos, std::string("89AB").find(uuid[19]));
    EXPECT_EQ(std::string::npos, uuid.find_first_of("abcdef"));
    seen.insert(uuid);
  }
  EXPECT_EQ(100u, seen.size());
  EXPECT_FALSE(isUUIDString("E621E1F8-C36C-495A-93FC-0C247A3E6E5"));
  EXPECT_FALSE(isUUIDString("E621E1F8xC36C-495A-93FC-0C247A3E6E5F"));
  EXPECT_TRUE(isUUIDString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
}

}  // namespace
}  // namespace nimbrook::platform
