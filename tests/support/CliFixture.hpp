// SPDX-License-Identifier: MIT
#pragma once

#include "support/CliRunner.hpp"
#include "support/ComparableAnswers.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::testing {

/// What an end-to-end test of the built binary starts from: a temporary data
/// folder ("data"), home folder ("home") and workspace root ("w"), the root
/// registered under `workspaceName()` in the data folder's registry.
class CliFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  /// The display name the root is registered under; "Notes" unless a test
  /// overrides it.
  virtual std::string workspaceName() const { return "Notes"; }

  /// Writes `content` to `relative` below the workspace root (folders made as
  /// needed) and returns the file's path; with `modified`, sets its access and
  /// modification times to that second.
  std::string write(const std::string& relative, const std::string& content,
                    std::optional<time_t> modified = std::nullopt) const;

  /// Runs nimbrook with `args` in `cwd` (default: the workspace root), the
  /// data folder as NIMBROOK_CLI_BASE_OVERRIDE, `home` as HOME, the
  /// variables of `environment` and, unless `cache`, NIMBROOK_NO_CACHE=1.
  CliResult run(const std::vector<std::string>& args, const std::string& cwd = "", bool cache = false) const;

  /// The runner `run` uses, for a test that sets variables of its own on
  /// one run (NIMBROOK_WORKSPACE, say).
  CliRunner runner(const std::string& cwd = "", bool cache = false) const;

  /// Starts `nimbrook mcp` in the workspace root, with the caches of the data
  /// folder.
  RunningProgram startServer() const;

  /// What a server that can use no cache (started on a second data folder
  /// registering the same root under the same name, where no cache can be
  /// made) answers to each of `calls` in turn, as `comparableToolAnswer`
  /// gives it; "no answer" for a call it did not answer.
  std::vector<std::string> toolAnswersWithoutCache(const std::vector<ToolCall>& calls) const;

  TempDir dir;
  std::string data, root, home;
  /// More variables for every run (USER, say).
  std::map<std::string, std::string> environment;
};

/// Expects `result` to be the failure `exitCode` with standard error
/// "nimbrook: <message>\n". With `jsonCode`, standard output must be the JSON
/// error envelope of that code and message; without, standard output must be
/// empty.
void expectError(const CliResult& result, int exitCode, const std::string& message,
                 const std::optional<std::string>& jsonCode = std::nullopt);

}  // namespace nimbrook::testing
