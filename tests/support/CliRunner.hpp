// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nimbrook::testing {

/// What one run of a program produced.
struct CliResult {
  /// The exit status; -1 when the process ended by a signal or timed out.
  int exitCode = -1;
  /// The signal that ended the process, 0 when it exited normally.
  int termSignal = 0;
  bool timedOut = false;
  std::string out;
  std::string err;
};

/// Runs a program (by default the built `nimbrook`, NIMBROOK_BINARY) with
/// fork/exec, no shell and no PATH search, and captures its standard output,
/// standard error and exit status.
///
/// The child's environment is this process's environment with every variable
/// whose name starts with "NIMBROOK_" removed (so a developer's shell cannot
/// leak into a test), then the changes made with `setEnv`/`unsetEnv`.
///
///   CliRunner cli;
///   cli.setEnv("NIMBROOK_CLI_BASE_OVERRIDE", data).workingDirectory(root);
///   CliResult r = cli.run({"workspaces", "--format", "json"});
class CliRunner {
 public:
  /// `program` is an absolute path; defaults to the nimbrook binary under test.
  explicit CliRunner(std::string program = defaultProgram());

  /// Sets `name` to `value` in the child's environment (empty values allowed).
  CliRunner& setEnv(const std::string& name, const std::string& value);
  /// Removes `name` from the child's environment.
  CliRunner& unsetEnv(const std::string& name);
  /// Runs the child in `path` (default: this process's working directory).
  CliRunner& workingDirectory(const std::string& path);
  /// Feeds `text` to the child's standard input, then closes it. Without it
  /// the child's standard input is /dev/null.
  CliRunner& standardInput(const std::string& text);
  /// Kills the child after `seconds` (default 60) and reports `timedOut`.
  CliRunner& timeoutSeconds(int seconds);
  /// Sends SIGKILL to the child `delay` after it started, if it still runs
  /// (a writer killed at a chosen point); `termSignal` then says whether the
  /// signal arrived before the child ended.
  CliRunner& killAfter(std::chrono::microseconds delay);

  /// Runs the program with `args` (argv[1...]) and waits for it.
  /// Throws std::runtime_error when the process cannot be started.
  CliResult run(const std::vector<std::string>& args) const;

  /// The nimbrook binary under test (the NIMBROOK_BINARY of the build).
  static std::string defaultProgram();

 private:
  std::string m_program;
  std::map<std::string, std::string> m_setEnv;
  std::set<std::string> m_unsetEnv;
  std::optional<std::string> m_workingDirectory;
  std::optional<std::string> m_standardInput;
  int m_timeoutSeconds = 60;
  std::optional<std::chrono::microseconds> m_killAfter;
};

}  // namespace nimbrook::testing
