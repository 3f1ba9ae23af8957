// SPDX-License-Identifier: MIT
#include "platform/Process.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace nimbrook::platform {
namespace {

TEST(Process, RunsAProgramWithoutAShell) {
  const Result<int> ok = runProgram("/bin/sh", {"-c", "exit 3"});
  ASSERT_TRUE(ok.hasValue()) << ok.error().message;
  EXPECT_EQ(3, *ok);
  // Arguments reach the program as they are: no shell sees "; exit 5".
  const Result<int> literal = runProgram("/bin/echo", {"x; exit 5"});
  ASSERT_TRUE(literal.hasValue());
  EXPECT_EQ(0, *literal);
  const Result<int> missing = runProgram("/nonexistent/program", {});
  ASSERT_FALSE(missing.hasValue());
  EXPECT_NE(std::string::npos, missing.error().message.find("/nonexistent/program"));
  EXPECT_FALSE(runProgram("sh", {}).hasValue());  // no PATH search
  EXPECT_TRUE(isExecutableFile("/bin/sh"));
  EXPECT_FALSE(isExecutableFile("/etc/passwd"));
  EXPECT_FALSE(isExecutableFile("/bin"));
}

TEST(Process, ChildStartsWithTheDefaultBrokenPipeAction) {
  // The MCP server ignores SIGPIPE; a program it starts must not inherit that.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const Result<int> status = runProgram("/bin/sh", {"-c", "kill -PIPE $$; exit 0"});
  std::signal(SIGPIPE, previous);
  ASSERT_TRUE(status.hasValue()) << status.error().message;
  EXPECT_EQ(128 + SIGPIPE, *status);
}

TEST(Process, BoundedWaitStopsAProgramThatDoesNotEnd) {
  const Result<ProgramEnd> quick = runProgram("/bin/sh", {"-c", "exit 4"}, std::chrono::seconds(60));
  ASSERT_TRUE(quick.hasValue()) << quick.error().message;
  EXPECT_TRUE(quick->finished);
  EXPECT_EQ(4, quick->status);
  // A program that would run for a minute is stopped and reaped at the bound.
  const Result<ProgramEnd> stuck = runProgram("/bin/sleep", {"60"}, std::chrono::milliseconds(50));
  ASSERT_TRUE(stuck.hasValue()) << stuck.error().message;
  EXPECT_FALSE(stuck->finished);
  const Result<ProgramEnd> missing = runProgram("/nonexistent/launcher", {}, std::chrono::seconds(1));
  ASSERT_FALSE(missing.hasValue());
  EXPECT_NE(std::string::npos, missing.error().message.find("/nonexistent/launcher"));
}

}  // namespace
}  // namespace nimbrook::platform
