// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "records/RecordJson.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

/// The records that commands print with `--format json`, and their one encoder.
///
/// How a record is written (follow this for every record of the namespace):
/// - a plain aggregate whose fields carry the JSON key names, in the order the
///   output contract lists them; top-level records start with `schema`, which
///   the builder sets to `kSchema`; nested records have none;
/// - `void write(platform::JsonWriter&) const` is its one JSON encoding: it
///   writes every field under its name with the members in key order (UTF-8
///   byte order), leaves an empty `std::optional` out (never null), writes
///   empty lists as [] and dates with `platform::formatISO8601`;
/// - nothing in the program reads these documents back: the readers of the
///   tests and fuzz targets are in tests/support/RecordDecoders.hpp;
/// - defaulted `operator==`.
/// Commands print `encodeToString(record)` followed by one line feed; a front
/// end that embeds a record in a document of its own takes `valueOf(record)`.
namespace nimbrook::records {

/// The schema identifier of every top-level command payload.
inline constexpr std::string_view kSchema = "nimbrook.cli/v1";

/// A record that JSON cannot carry (a non-finite number). Deliberately not an
/// `CommandError`: the runtime reports it on standard error and exits 2, so a
/// failed encoding is never mistaken for an empty answer.
class EncodingError : public std::runtime_error {
 public:
  explicit EncodingError(const std::string& message) : std::runtime_error(message) {}
};

/// The command-payload text of `document`: pretty-printed (two-space indent,
/// `"key" : value`), keys sorted at every level, every "/" written as "\/",
/// no final line feed. Throws `EncodingError` when the document holds a
/// non-finite number.
std::string encodeToString(const platform::JsonValue& document);

using records::encodeToString;
using records::valueOf;

/// Names the workspace an answer belongs to.
struct WorkspaceRef {
  /// The registered display name.
  std::string name;
  /// The registered root path.
  std::string root;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const WorkspaceRef&, const WorkspaceRef&) = default;
};

/// One registered workspace in the `workspaces` listing.
struct WorkspaceRow {
  std::string name;
  std::string root;
  /// Saved views in the workspace's state document, hidden ones included;
  /// absent when that document cannot be read.
  std::optional<int64_t> viewCount;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const WorkspaceRow&, const WorkspaceRow&) = default;
};

/// The `workspaces --format json` document.
struct Workspaces {
  std::string schema;
  /// In registry order; [] when nothing is registered.
  std::vector<WorkspaceRow> workspaces;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const Workspaces&, const Workspaces&) = default;
};

/// The `workspaces` answer: the listing its JSON prints, and which workspace
/// the invocation resolved to, which only its text form shows.
struct WorkspacesAnswer {
  Workspaces listing;
  /// The registered root of the resolved workspace; absent when none.
  std::optional<std::string> activeRoot;
  /// How it was chosen: "--workspace", "NIMBROOK_WORKSPACE" or "cwd".
  std::string activeSource;

  friend bool operator==(const WorkspacesAnswer&, const WorkspacesAnswer&) = default;
};

/// The body of an error envelope.
struct ErrorBody {
  /// The error's semantic code when it has one, else its exit case's code string.
  std::string code;
  std::string message;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ErrorBody&, const ErrorBody&) = default;
};

/// The JSON error envelope the runtime prints for a failed command with JSON errors.
struct ErrorResult {
  std::string schema;
  ErrorBody error;

  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const ErrorResult&, const ErrorResult&) = default;
};

}  // namespace nimbrook::records
