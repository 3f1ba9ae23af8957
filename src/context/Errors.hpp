// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"
#include "platform/Result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// The two kinds of failure of a context read: the internal validation error
// every record constructor throws, and the coded, machine-facing error with a
// recovery action that the command and the MCP tool write out.
namespace nimbrook::context {

/// Which rule a context record broke; the message says how.
enum class ValidationCase {
  invalidArguments,
  invalidRange,
  invalidCursor,
  invalidRelation,
  invalidCoverage,
  invalidObservation,
  invalidError,
  invalidResult,
};

/// Thrown by every constructor and codec of a context record when the record
/// would break its contract. Equal when case and message are equal.
class ValidationError : public std::runtime_error {
 public:
  ValidationError(ValidationCase validationCase, const std::string& message)
      : std::runtime_error(message), m_case(validationCase) {}
  ValidationCase validationCase() const { return m_case; }
  std::string message() const { return what(); }
  friend bool operator==(const ValidationError& a, const ValidationError& b) {
    return a.m_case == b.m_case && std::string_view(a.what()) == b.what();
  }

 private:
  ValidationCase m_case;
};

/// The wire code of a context error.
enum class ErrorCode {
  invalidArguments,
  invalidRange,
  inputLimit,
  budgetTooSmall,
  invalidCursor,
  scanBudgetInsufficient,
  workspaceNotResolved,
  outsideWorkspace,
  unsupportedFile,
  sourceChanged,
};

/// "invalid_arguments", "invalid_range", ... as written in JSON.
std::string_view wireText(ErrorCode code);
/// The code named exactly by `text`, or nothing.
std::optional<ErrorCode> contextErrorCode(std::string_view text);

/// The schema of the interface a context document is written for.
enum class Schema { cliV1, mcpV1 };
/// "nimbrook.cli/v1" or "nimbrook.mcp/v1".
std::string_view wireText(Schema schema);

/// Limits to raise, by request key, with the smallest value that lets the
/// read go on.
using RequiredLimits = std::map<std::string, int64_t, std::less<>>;

/// A coded context failure: code, one-sentence message, recovery action and
/// the limits to raise. Thrown as an exception by the operation and caught by
/// the command and the MCP tool.
class Error : public std::exception {
 public:
  /// Validating constructor: throws `invalidError` "context errors require a
  /// message, recovery action, and positive known limits" when the message or
  /// action is blank after trimming, holds a NUL, or a required limit is not
  /// one of the six limit names or not positive. Texts are kept untrimmed.
  Error(ErrorCode code, std::string message, std::string action,
        std::optional<RequiredLimits> requiredLimits = std::nullopt);

  ErrorCode code() const { return m_code; }
  const std::string& message() const { return m_message; }
  const std::string& action() const { return m_action; }
  const std::optional<RequiredLimits>& requiredLimits() const { return m_requiredLimits; }
  /// The budget a `budget_too_small` error names ("max_chars"); absent for
  /// any other error and for one that names no budget.
  std::optional<int64_t> neededBudget() const;
  const char* what() const noexcept override { return m_message.c_str(); }

  /// {"code","message","action"[,"required_limits"]}; an empty map is written as {}.
  void write(platform::JsonWriter& writer) const;

  friend bool operator==(const Error& a, const Error& b) {
    return a.m_code == b.m_code && a.m_message == b.m_message && a.m_action == b.m_action &&
           a.m_requiredLimits == b.m_requiredLimits;
  }

 private:
  ErrorCode m_code;
  std::string m_message;
  std::string m_action;
  std::optional<RequiredLimits> m_requiredLimits;
};

/// The whole JSON body of a failed context call.
struct ErrorResponse {
  Schema schema = Schema::cliV1;
  std::string operation = "context";
  Error error;

  /// {"schema","operation","error"}.
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ErrorResponse&, const ErrorResponse&) = default;
};

/// The compact JSON text of the error response for `error` under `schema`
/// (sorted keys, "/" unescaped): what the command prints and the MCP tool
/// returns in its failed result. "{}" when it cannot be written.
std::string renderContextErrorResponse(const Error& error, Schema schema);

}  // namespace nimbrook::context
