// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nimbrook::output {

/// The output formats a command can print, in their listing order.
enum class AgentCLIOutputFormat {
  /// Aligned text columns under a header line; the default of `--format`.
  table,
  /// One workspace-relative path per line.
  paths,
  /// One pretty-printed JSON document (an `AgentCLIPayload` record).
  json,
  /// Markdown.
  md,
};

/// Every format, in declaration order.
inline constexpr std::array<AgentCLIOutputFormat, 4> kAllOutputFormats{
    AgentCLIOutputFormat::table, AgentCLIOutputFormat::paths, AgentCLIOutputFormat::json,
    AgentCLIOutputFormat::md};

/// "table", "paths", "json" or "md".
std::string_view rawValue(AgentCLIOutputFormat format);

/// The format whose raw value is exactly `text` (case-sensitive, no trimming),
/// or nothing for any other text. Callers turn nothing into their usage error.
std::optional<AgentCLIOutputFormat> outputFormatFromRawValue(std::string_view text);

}  // namespace nimbrook::output
