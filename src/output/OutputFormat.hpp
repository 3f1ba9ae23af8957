// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace nimbrook::output {

/// The output formats a command can print, in their listing order.
enum class OutputFormat {
  /// Aligned text columns under a header line; the default of `--format`.
  table,
  /// One workspace-relative path per line.
  paths,
  /// One pretty-printed JSON document (an `records` record).
  json,
  /// Markdown.
  md,
};

/// Every format, in declaration order.
inline constexpr std::array<OutputFormat, 4> kAllOutputFormats{OutputFormat::table, OutputFormat::paths,
                                                               OutputFormat::json, OutputFormat::md};

/// "table", "paths", "json" or "md".
std::string_view rawValue(OutputFormat format);

/// The format whose raw value is exactly `text` (case-sensitive, no trimming),
/// or nothing for any other text. Callers turn nothing into their usage error.
std::optional<OutputFormat> outputFormatFromRawValue(std::string_view text);

}  // namespace nimbrook::output
