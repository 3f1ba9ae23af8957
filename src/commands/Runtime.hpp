// SPDX-License-Identifier: MIT
#pragma once

#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

/// The one place where a command's outcome becomes output and an exit status.
namespace nimbrook::commands::Runtime {

/// A command body: does the command's checks and work, prints its answer on
/// standard output and reports every expected failure by throwing
/// `state::CommandError`.
using Body = std::function<void()>;

/// A failure whose answer the command words itself, for the commands whose
/// errors have a shape of their own (`search`, `context`): `output` is written
/// to standard output as it is, `error` (when not empty) to standard error as
/// any message is, and the command ends with `status`.
class PresentedFailure : public std::exception {
 public:
  PresentedFailure(std::string output, std::string error, int status)
      : m_output(std::move(output)), m_error(std::move(error)), m_status(status) {}
  const char* what() const noexcept override { return "The command failed."; }
  const std::string& output() const { return m_output; }
  const std::string& error() const { return m_error; }
  int status() const { return m_status; }

 private:
  std::string m_output;
  std::string m_error;
  int m_status;
};

/// Runs `body` once and ends the process, never returning:
/// - the body returns: status 0;
/// - it throws `PresentedFailure` f: f's output, f's error, status f.status();
/// - it throws `CommandError` e: with `jsonErrors`, the error envelope
///   ("nimbrook.cli/v1", code = e's semantic code when present, else its exit
///   case's code string) and a line feed on standard output; always
///   "nimbrook: " + e.message + "\n" on standard error; status = e.code;
/// - it throws anything else: "nimbrook: " + its description on standard
///   error, no JSON, status 2.
/// Standard error is written with `writeStandardError` (controls replaced on a
/// terminal).
/// Leaf commands call it exactly once, with `jsonErrors` true exactly when
/// their `--format` value is "json".
[[noreturn]] void run(bool jsonErrors, const Body& body);

/// Makes every later `run` hand its body to `interceptor` instead of running
/// it and ending the process. `interceptor` must not return (it throws, which
/// ends the parse that reached the command). For the argument layer's fuzz
/// target, which parses command lines in one process; commands never set it.
void interceptRuns(std::function<void(bool jsonErrors, const Body& body)> interceptor);

/// `run` without ending the process: prints to `out` and `err` and returns
/// the exit status. Destroys what the body kept (`keepUntilExit`) before it
/// returns. For tests.
int execute(bool jsonErrors, const Body& body, std::ostream& out, std::ostream& err);

/// Moves `value` into the runtime's keeping and answers the kept value, which
/// lives until the command ends: `execute` destroys what its body kept (last
/// kept first) once the body has ended, whether it returned or threw; `run`
/// ends the process without destroying it, since the system takes back the
/// memory at once, while freeing the many small blocks of a workspace
/// snapshot one by one is a visible share of a short command. For large
/// values that live until the answer is printed; call it only on the thread
/// that runs the body.
template <typename T>
std::decay_t<T>& keepUntilExit(T&& value);

/// Hands an owner to the keeping of the body that runs (see `keepUntilExit`).
void keepOwner(std::shared_ptr<void> owner);

// Inline implementations

template <typename T>
std::decay_t<T>& keepUntilExit(T&& value) {
  auto owner = std::make_shared<std::decay_t<T>>(std::forward<T>(value));
  std::decay_t<T>& kept = *owner;
  keepOwner(std::move(owner));
  return kept;
}

}  // namespace nimbrook::commands::Runtime
