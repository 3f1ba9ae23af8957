// SPDX-License-Identifier: MIT
#include "context/Errors.hpp"

#include "context/Request.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"

namespace nimbrook::context {

namespace {

using records::member;

// The texts follow ErrorCode's declaration order. wireText indexes this array by the enum value,
// and contextErrorCode turns an index back into a code, so adding or reordering a code needs the
// same change here.
constexpr std::string_view kCodeTexts[] = {
    "invalid_arguments",        "invalid_range",          "input_limit",       "budget_too_small", "invalid_cursor",
    "scan_budget_insufficient", "workspace_not_resolved", "outside_workspace", "unsupported_file", "source_changed",
};

// Both the message and the action must pass this: not blank by platform::isBlank, and free of NUL
// bytes.
bool isUsableText(std::string_view text) {
  return !platform::isBlank(text) && text.find('\0') == std::string_view::npos;
}

}  // namespace

std::string_view wireText(ErrorCode code) {
  return kCodeTexts[static_cast<int>(code)];
}

// A linear search with an exact, case-sensitive match, so "Invalid_Cursor" or a text with
// surrounding spaces gives nothing.
std::optional<ErrorCode> contextErrorCode(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kCodeTexts); ++i) {
    if (kCodeTexts[i] == text) {
      return static_cast<ErrorCode>(i);
    }
  }
  return std::nullopt;
}

std::string_view wireText(Schema schema) {
  return schema == Schema::cliV1 ? "nimbrook.cli/v1" : "nimbrook.mcp/v1";
}

Error::Error(ErrorCode code, std::string message, std::string action, std::optional<RequiredLimits> requiredLimits)
    : m_code(code), m_message(std::move(message)), m_action(std::move(action)),
      m_requiredLimits(std::move(requiredLimits)) {
  bool valid = isUsableText(m_message) && isUsableText(m_action);
  if (valid && m_requiredLimits) {
    // Every entry is checked, so one unknown name or a zero or negative value rejects the whole
    // error; an empty map passes.
    for (const auto& [name, value] : *m_requiredLimits) {
      if (!Request::isValidRequiredLimitName(name) || value <= 0) {
        valid = false;
      }
    }
  }
  if (!valid) {
    throw ValidationError(ValidationCase::invalidError,
                          "context errors require a message, recovery action, and positive known limits");
  }
}

std::optional<int64_t> Error::neededBudget() const {
  // Only a budget_too_small error whose limits hold "max_chars" gives a value; for example,
  // {"max_chars": 900} gives 900.
  if (m_code != ErrorCode::budgetTooSmall || !m_requiredLimits) {
    return std::nullopt;
  }
  const auto found = m_requiredLimits->find("max_chars");
  return found == m_requiredLimits->end() ? std::nullopt : std::optional<int64_t>(found->second);
}

void Error::write(platform::JsonWriter& writer) const {
  // Members are written in alphabetical key order (action, code, message, required_limits), which
  // is the sorted form the rendered response promises.
  writer.openObject();
  member(writer, "action", m_action);
  member(writer, "code", wireText(m_code));
  member(writer, "message", m_message);
  if (m_requiredLimits) {
    // An empty map is still written, as {}.
    writer.key("required_limits");
    writer.openObject();
    for (const auto& [name, value] : *m_requiredLimits) {
      member(writer, name, value);
    }
    writer.close('}');
  }
  writer.close('}');
}

void ErrorResponse::write(platform::JsonWriter& writer) const {
  // Keys go in alphabetical order here too: error, operation, schema.
  writer.openObject();
  member(writer, "error", error);
  member(writer, "operation", operation);
  member(writer, "schema", wireText(schema));
  writer.close('}');
}

std::string renderContextErrorResponse(const Error& error, Schema schema) {
  std::string text = records::compactText(ErrorResponse{schema, "context", error});
  // When the compact text is not valid UTF-8, for example because the message holds invalid bytes,
  // the caller gets "{}" instead of a partial body.
  if (!platform::isValidUTF8(text)) {
    return "{}";
  }
  return text;
}

}  // namespace nimbrook::context
