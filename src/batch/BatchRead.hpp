// SPDX-License-Identifier: MIT
#pragma once

#include "context/Output.hpp"
#include "records/RecordJson.hpp"
#include "scope/ScopeManifest.hpp"
#include "state/Invocation.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Batch reads ("nimbrook.context-batch/v1"): up to 32 line ranges of
/// workspace Markdown files answered in one budgeted document, every file read
/// and parsed once through one shared read engine, with declared frontmatter
/// fields per item and, on request, the evidence families of the sources.
/// The context-batch command and the MCP context-batch tool call `execute`.
namespace nimbrook::batch {

/// One requested range; absent members take their defaults.
struct Range {
  std::string path;
  std::optional<int64_t> startLine;
  std::optional<int64_t> lines;
  std::optional<std::string> expectedRevision;
  friend bool operator==(const Range&, const Range&) = default;
};

/// The request as decoded; bounds are checked by `execute`.
struct Request {
  std::vector<Range> ranges;
  std::vector<std::string> fields;
  std::optional<std::string> relations;
  std::optional<int64_t> maxInputBytes;
  std::optional<int64_t> maxReadBytes;
  std::optional<int64_t> itemMaxChars;
  std::optional<int64_t> maxChars;
  std::optional<std::vector<std::string>> familyFields;

  /// Decodes the request's JSON text: at most 1048576 bytes, an object with
  /// only the request keys (none repeated), "ranges" an array of objects with
  /// only the range keys, members of their own types (null counts as absent,
  /// integers are read exactly), no text holding a NUL character. Throws the
  /// invalid-request error for every failure.
  static Request decode(std::string_view bytes);

  /// Reads the request file at `path` (relative to the current directory):
  /// a regular file of at most 1048576 bytes, never blocking on a FIFO, then
  /// `decode`. Throws the invalid-request error.
  static Request load(const std::string& path);

  friend bool operator==(const Request&, const Request&) = default;
};

/// Runs the batch against the resolved workspace of `context`, confined to
/// `selection` when one is bound, fitting each item's context for `format`.
/// Returns the response. Throws `CommandError`.
records::EncodedDocument execute(const Request& request, const state::Invocation& context,
                                 const std::optional<scope::ScopeManifest::Binding>& selection,
                                 context::OutputFormat format);

/// The invalid-request error (usage, no semantic code).
[[noreturn]] void invalidRequest();

}  // namespace nimbrook::batch
