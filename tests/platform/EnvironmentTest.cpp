// SPDX-License-Identifier: MIT
#include "platform/Environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace nimbrook::platform {
namespace {

// A variable set to "" must come back as an empty string, while an unset one comes back as
// nullopt.
TEST(Environment, AbsentDiffersFromEmpty) {
  ::setenv("NIMBROOK_PLATFORM_TEST_EMPTY", "", 1);
  ::unsetenv("NIMBROOK_PLATFORM_TEST_ABSENT");
  EXPECT_EQ(std::optional<std::string>(""), environmentVariable("NIMBROOK_PLATFORM_TEST_EMPTY"));
  EXPECT_EQ(std::nullopt, environmentVariable("NIMBROOK_PLATFORM_TEST_ABSENT"));
  ::unsetenv("NIMBROOK_PLATFORM_TEST_EMPTY");
  const std::optional<std::string> user = systemUserName();
  // systemUserName may find no name, but any name it does return must be non-empty.
  if (user) {
    EXPECT_FALSE(user->empty());
  }
}

}  // namespace
}  // namespace nimbrook::platform
