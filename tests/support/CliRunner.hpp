// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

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

/// A program started by `CliRunner::start` that keeps running while a test
/// talks to it line by line, as a client talks to a server over standard
/// input and output. Killed and reaped when destroyed, whichever way the test
/// leaves.
class RunningProgram {
 public:
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  /// Writes `line` and a line feed to its standard input and returns the next
  /// line of its standard output without the line feed; nothing when the
  /// program closed its output (ended, say) or gave no line within `seconds`.
  std::optional<std::string> exchange(const std::string& line, int seconds);

  /// Closes its standard input, waits up to `seconds` for it to end (then
  /// kills it) and tells how it ended: `out` holds what it wrote after the
  /// last line `exchange` returned, `err` all it wrote to standard error.
  CliResult finish(int seconds);

 private:
  friend class CliRunner;
  RunningProgram(pid_t pid, int input, int output, int errors);
  /// Reads what is ready on its output and error pipes, waiting at most until
  /// `deadline`; false when both are closed.
  bool collect(std::chrono::steady_clock::time_point deadline);

  pid_t m_pid = -1;
  int m_input = -1;
  int m_output = -1;
  int m_errors = -1;
  std::string m_out;
  std::string m_err;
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

  /// Starts the program with `args` and returns at once, its standard input,
  /// output and error connected to the test (the settings of
  /// `standardInput`, `timeoutSeconds` and `killAfter` do not apply).
  /// Throws std::runtime_error when the process cannot be started.
  RunningProgram start(const std::vector<std::string>& args) const;

  /// The nimbrook binary under test (the NIMBROOK_BINARY of the build).
  static std::string defaultProgram();

 private:
  /// Forks and execs the program with `args`; see CliRunner.cpp.
  struct Child;
  Child spawn(const std::vector<std::string>& args, bool pipeInput) const;

  std::string m_program;
  std::map<std::string, std::string> m_setEnv;
  std::set<std::string> m_unsetEnv;
  std::optional<std::string> m_workingDirectory;
  std::optional<std::string> m_standardInput;
  int m_timeoutSeconds = 60;
  std::optional<std::chrono::microseconds> m_killAfter;
};

}  // namespace nimbrook::testing
