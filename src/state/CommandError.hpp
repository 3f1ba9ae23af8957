// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrook::state {

/// The process exit status of a command, with the code string that names it
/// in JSON error envelopes. No case has the value 1 or 5.
enum class ExitCode : int32_t {
  success = 0,
  usage = 2,
  noWorkspace = 3,
  notFound = 4,
  storeConflict = 6,
  lintFindings = 7,
  noResults = 8,
};

/// "success", "usage_error", "workspace_not_resolved", "not_found_or_invalid",
/// "store_conflict", "lint_findings", "no_results".
std::string_view codeString(ExitCode code);

/// The case whose value is `rawValue`, or nothing for 1, 5, negatives and values above 8.
std::optional<ExitCode> exitCodeFromRaw(int32_t rawValue);

/// The error every command body and engine throws when the command cannot
/// succeed. The runtime prints `message` as is and exits with `code`;
/// `semanticCode`, when present (even empty), replaces the case's code string
/// in JSON error envelopes.
class CommandError : public std::runtime_error {
 public:
  CommandError(ExitCode exitCode, std::string text, std::optional<std::string> semantic = std::nullopt)
      : std::runtime_error(text), code(exitCode), message(std::move(text)), semanticCode(std::move(semantic)) {}

  ExitCode code;
  std::string message;
  std::optional<std::string> semanticCode;

  friend bool operator==(const CommandError& a, const CommandError& b) {
    return a.code == b.code && a.message == b.message && a.semanticCode == b.semanticCode;
  }
};

/// A registered workspace whose folder is gone: moved away, renamed, on a
/// disk that is not mounted, or something other than a folder in its place.
/// Every command and tool that reads the folder fails with it rather than
/// answering as if the workspace were empty. Front ends whose errors carry an
/// action show `kMessage` and `kAction` apart; elsewhere the message holds
/// both.
class WorkspaceUnavailableError : public CommandError {
 public:
  static constexpr std::string_view kMessage = "The selected workspace is unavailable.";
  static constexpr std::string_view kAction = "Select a registered workspace and retry.";
  static constexpr std::string_view kCode = "workspace_not_resolved";

  WorkspaceUnavailableError()
      : CommandError(ExitCode::noWorkspace, std::string(kMessage) + " " + std::string(kAction), std::string(kCode)) {}
};

// Inline implementations

inline std::string_view codeString(ExitCode code) {
  switch (code) {
  case ExitCode::success:
    return "success";
  case ExitCode::usage:
    return "usage_error";
  case ExitCode::noWorkspace:
    return "workspace_not_resolved";
  case ExitCode::notFound:
    return "not_found_or_invalid";
  case ExitCode::storeConflict:
    return "store_conflict";
  case ExitCode::lintFindings:
    return "lint_findings";
  case ExitCode::noResults:
    return "no_results";
  }
  return "usage_error";
}

inline std::optional<ExitCode> exitCodeFromRaw(int32_t rawValue) {
  switch (rawValue) {
  case 0:
  case 2:
  case 3:
  case 4:
  case 6:
  case 7:
  case 8:
    return static_cast<ExitCode>(rawValue);
  default:
    return std::nullopt;
  }
}

}  // namespace nimbrook::state
