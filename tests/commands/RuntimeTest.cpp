// SPDX-License-Identifier: MIT
#include "commands/Runtime.hpp"

#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace nimbrook::commands {
namespace {

using state::CommandError;
using state::ExitCode;

// Captures the status and both output streams of one execute call.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the body with string streams in place of stdout and stderr, so the test can compare exact
// text.
Outcome execute(bool jsonErrors, const Runtime::Body& body) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = Runtime::execute(jsonErrors, body, out, err);
  return {status, out.str(), err.str()};
}

TEST(Runtime, ReturningBodyExitsZeroAndPrintsNothing) {
  // A body that returns gives status 0, and execute adds no output of its own.
  const Outcome outcome = execute(true, [] {});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}

TEST(Runtime, CommandErrorPrintsTheEnvelopeOnlyWithJsonErrors) {
  // The '/' in the message checks that slashes are escaped in the JSON only.
  const auto body = [] { throw CommandError(ExitCode::usage, "Bad path a/b"); };
  Outcome outcome = execute(true, body);
  // ExitCode::usage maps to status 2 and the code string "usage_error".
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out,
            "{\n  \"error\" : {\n    \"code\" : \"usage_error\",\n    \"message\" : \"Bad path a\\/b\"\n  },\n"
            "  \"schema\" : \"nimbrook.cli\\/v1\"\n}\n");
  // stderr always receives "nimbrook: ", the raw message and a newline, whether or not JSON errors
  // are on.
  EXPECT_EQ(outcome.err, "nimbrook: Bad path a/b\n");

  outcome = execute(false, body);
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "nimbrook: Bad path a/b\n");
}

TEST(Runtime, SemanticCodeReplacesTheCodeStringEvenWhenEmpty) {
  // A third constructor argument replaces the code string derived from the exit code, even when
  // that argument is empty.
  Outcome outcome = execute(true, [] { throw CommandError(ExitCode::notFound, "m", "project_not_found"); });
  EXPECT_EQ(outcome.status, 4);
  EXPECT_NE(outcome.out.find("\"code\" : \"project_not_found\""), std::string::npos);
  outcome = execute(true, [] { throw CommandError(ExitCode::notFound, "m", ""); });
  EXPECT_NE(outcome.out.find("\"code\" : \"\""), std::string::npos);
}

TEST(Runtime, ExitStatusIsTheErrorsCode) {
  const std::pair<ExitCode, int> cases[] = {
      {ExitCode::noWorkspace, 3},  {ExitCode::notFound, 4},  {ExitCode::storeConflict, 6},
      {ExitCode::lintFindings, 7}, {ExitCode::noResults, 8},
  };
  for (const auto& [code, status] : cases) {
    // code is captured by copy, because a structured binding cannot be captured directly before
    // C++20.
    EXPECT_EQ(execute(false, [code = code] { throw CommandError(code, "x"); }).status, status);
  }
}

TEST(Runtime, OtherErrorsExitTwoWithoutJson) {
  // An exception that is not a CommandError gives status 2 and its what() text on stderr. No
  // envelope is written, even with JSON errors on.
  const Outcome outcome = execute(true, [] { throw std::runtime_error("Cannot read /a: Permission denied"); });
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "nimbrook: Cannot read /a: Permission denied\n");
}

TEST(Runtime, EnvelopeStaysValidJsonForAMessageThatIsNotUTF8) {
  const Outcome outcome = execute(true, [] { throw CommandError(ExitCode::noWorkspace, "points at /w/\xff."); });
  // The invalid byte becomes U+FFFD inside the JSON string, so the envelope stays valid UTF-8.
  // stderr keeps the original byte.
  EXPECT_NE(outcome.out.find("\"message\" : \"points at \\/w\\/\xEF\xBF\xBD.\""), std::string::npos) << outcome.out;
  EXPECT_EQ(outcome.err, "nimbrook: points at /w/\xff.\n");
}

TEST(Runtime, MultiLineMessageIsWrittenUnchanged) {
  const Outcome outcome = execute(false, [] { throw CommandError(ExitCode::usage, "line one\nline two"); });
  // Newlines in the message are neither escaped nor prefixed again on stderr.
  EXPECT_EQ(outcome.err, "nimbrook: line one\nline two\n");
}

TEST(Runtime, OutputPrintedBeforeTheFailureStays) {
  std::ostringstream out;
  std::ostringstream err;
  Runtime::execute(
      true,
      [&out] {
        out << "partial\n";
        throw CommandError(ExitCode::usage, "m");
      },
      out, err);
  // Output written before the throw is kept, and the envelope is appended directly after it.
  EXPECT_EQ(out.str().rfind("partial\n{\n", 0), 0u);
}

// Records its destruction in a shared log.
struct Tracked {
  // Non-owning. Null marks a moved-from object that must record nothing.
  std::vector<std::string>* log;
  std::string name;
  Tracked(std::vector<std::string>* destroyed, std::string label) : log(destroyed), name(std::move(label)) {}
  // Taking the log from the source means a temporary moved into keepUntilExit does not log when it
  // dies. Only the kept object logs.
  Tracked(Tracked&& other) noexcept : log(std::exchange(other.log, nullptr)), name(std::move(other.name)) {}
  // Move assignment is deleted; only move construction is supported.
  Tracked& operator=(Tracked&&) = delete;
  ~Tracked() {
    if (log != nullptr) {
      log->push_back(name);
    }
  }
};

TEST(Runtime, ExecuteDestroysWhatTheBodyKeptOnceItEnds) {
  struct Case {
    std::string name;
    bool throws;
  };
  for (const auto& c : {Case{"returns", false}, Case{"throws", true}}) {
    std::vector<std::string> destroyed;
    const Outcome outcome = execute(false, [&] {
      // keepUntilExit returns a reference to the stored object, which stays valid for the rest of
      // the body.
      Tracked& first = Runtime::keepUntilExit(Tracked(&destroyed, "first"));
      Runtime::keepUntilExit(Tracked(&destroyed, "second"));
      EXPECT_EQ(first.name, "first");
      // Kept values outlive the body's own values.
      const Tracked local(&destroyed, "local");
      if (c.throws) {
        throw CommandError(ExitCode::usage, "m");
      }
    });
    EXPECT_EQ(outcome.status, c.throws ? 2 : 0) << c.name;
    // Kept values are destroyed after the body's locals, last kept first. This happens both when
    // the body returns and when it throws.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"local", "second", "first"})) << c.name;
  }
}

TEST(Runtime, RunEndsWithoutDestroyingWhatTheBodyKept) {
  // The "threadsafe" death-test style re-executes the test binary for the child process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A kept value whose destruction aborts: the status shows it was left alone.
  struct AbortsWhenDestroyed {
    // If this destructor ran, the child would die by SIGABRT instead of exiting with 0.
    ~AbortsWhenDestroyed() { std::abort(); }
  };
  // Unlike execute, run ends the process. Exit code 0, with "answered" on stderr, shows the body
  // finished and the kept value was never destroyed.
  EXPECT_EXIT(Runtime::run(false,
                           [] {
                             Runtime::keepUntilExit(std::make_unique<AbortsWhenDestroyed>());
                             std::cerr << "answered" << std::endl;
                           }),
              ::testing::ExitedWithCode(0), "answered");
}

}  // namespace
}  // namespace nimbrook::commands
