// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "records/RecordJson.hpp"
#include "state/Invocation.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

/// Units of one large Markdown source ("nimbrook.units/v1"): the file is
/// streamed once and cut into the sections under ATX headings of one level,
/// or into labelled records, filtered by start line, phrase and record date,
/// and returned a page at a time within unit and output budgets. The units
/// command and the MCP units tool call `execute`.
namespace nimbrook::units {

/// The request; absent members take their defaults.
struct Request {
  std::string path;
  std::optional<int64_t> headingLevel;
  std::optional<std::string> contains;
  std::optional<int64_t> startLine;
  std::optional<std::string> expectedRevision;
  std::optional<int64_t> maxScanBytes;
  std::optional<int64_t> maxUnits;
  std::optional<int64_t> maxUnitChars;
  std::optional<int64_t> maxChars;
  std::optional<std::string> segmentation;
  std::optional<std::string> afterDate;
  std::optional<std::string> beforeDate;

  /// Reads the JSON form: "path" required, every other key optional (null
  /// counts as absent) with its own type; a whole number is an integer, read
  /// exactly. Unknown keys are ignored; text holding a NUL character anywhere
  /// is refused. Throws the invalid-request error.
  static Request fromJson(const platform::JsonValue& json);
  /// The JSON form; absent members left out.
  platform::JsonValue toJson() const;
  friend bool operator==(const Request&, const Request&) = default;
};

/// Called after each chunk read with the relative path and the chunk's size.
using ChunkHook = std::function<void(const std::string& relativePath, std::size_t count)>;

/// Validates `request`, streams the file of the resolved workspace and
/// returns the response. Throws `CommandError`:
/// usage for an invalid request, noWorkspace without a workspace or when its
/// folder is gone (`state::WorkspaceUnavailableError`), and the
/// semantic codes unit_input_limit, source_changed, unit_source_unavailable,
/// unit_line_limit and unit_output_limit.
records::EncodedDocument execute(const Request& request, const state::Invocation& context,
                                 const ChunkHook& afterReadChunk = {});

/// The invalid-request error (usage, no semantic code).
[[noreturn]] void invalidRequest();

/// User-perceived characters (extended grapheme clusters) of `text`.
std::size_t characterCount(std::string_view text);

}  // namespace nimbrook::units
