// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/FrontmatterValue.hpp"
#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "platform/JsonWriter.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The context bundle: the files of one Agent Brief with their titles,
/// excerpts, frontmatter summaries and deep links, read within fixed limits,
/// and the warnings met on the way. Lives for one brief; nothing is stored.
namespace nimbrook::brief {

/// How a file takes part in a brief; the order is that of the role groups.
enum class ContextBundleItemRole { primary, reference, example, verification };

/// Where the file list came from.
enum class ContextBundleSourceKind { activeFile, selectedFiles, smartViewResults };

/// Which part of a document an excerpt shows.
enum class ContextBundleExcerptSource { documentStart, section, selection };

/// The raw values: the case names ("primary", "activeFile", "documentStart").
std::string_view rawValue(ContextBundleItemRole role);
std::string_view rawValue(ContextBundleSourceKind kind);
std::string_view rawValue(ContextBundleExcerptSource source);

/// "Primary", "Reference", "Example", "Verification".
std::string_view displayLabel(ContextBundleItemRole role);

/// "active file", "selected files", "smart view results".
std::string_view displayLabel(ContextBundleSourceKind kind);

/// A file left out or cut, or the brief cut. Equal when the case and every
/// payload value are equal.
struct ContextBundleWarning {
  enum class Case {
    /// `limit`: the file limit.
    tooManyFiles,
    /// `limit`: the output limit in characters.
    outputTooLarge,
    /// `path`: relative.
    skippedNonMarkdown,
    /// `path`: relative.
    missingFile,
    /// `path`: relative.
    unreadableFile,
    /// `path`: absolute, standardized.
    outsideWorkspace,
    /// `path`: relative; `limit`: the byte limit applied.
    inputTooLarge,
  };
  Case kind = Case::tooManyFiles;
  std::string path;
  int64_t limit = 0;

  static ContextBundleWarning tooManyFiles(int64_t limit) { return {Case::tooManyFiles, {}, limit}; }
  static ContextBundleWarning outputTooLarge(int64_t limit) { return {Case::outputTooLarge, {}, limit}; }
  static ContextBundleWarning skippedNonMarkdown(std::string path) {
    return {Case::skippedNonMarkdown, std::move(path), 0};
  }
  static ContextBundleWarning missingFile(std::string path) { return {Case::missingFile, std::move(path), 0}; }
  static ContextBundleWarning unreadableFile(std::string path) { return {Case::unreadableFile, std::move(path), 0}; }
  static ContextBundleWarning outsideWorkspace(std::string path) {
    return {Case::outsideWorkspace, std::move(path), 0};
  }
  static ContextBundleWarning inputTooLarge(std::string path, int64_t limit) {
    return {Case::inputTooLarge, std::move(path), limit};
  }
  /// JSON: an object with exactly one key, the case name, holding an object
  /// of the payload ({"tooManyFiles":{"limit":20}}). An object with any
  /// other number of keys, or whose one key names no case, is refused with
  /// "Invalid number of keys found, expected one.". Throws
  /// `platform::JsonDecodeError`.
  void write(platform::JsonWriter& writer) const;
  static ContextBundleWarning fromJson(const platform::JsonValue& json);
  friend bool operator==(const ContextBundleWarning&, const ContextBundleWarning&) = default;
};

/// One accepted file.
struct ContextBundleItem {
  /// The file's standardized absolute path.
  std::string fileURL;
  /// Below the workspace root, without a leading "/".
  std::string relativePath;
  std::optional<std::string> title;
  std::optional<std::string> excerpt;
  /// Selected frontmatter keys and their joined values.
  std::map<std::string, std::string> frontmatterSummary;
  /// The Markdown link form of the file's deep link.
  std::optional<std::string> nimbrookLink;
  ContextBundleItemRole role = ContextBundleItemRole::primary;
  std::optional<ContextBundleExcerptSource> excerptSource;
  /// JSON: keys are the field names, absent optionals left out; `fileURL`
  /// is written as "file" URL text and read back to a path. Throws
  /// `platform::JsonDecodeError` on reading.
  void write(platform::JsonWriter& writer) const;
  static ContextBundleItem fromJson(const platform::JsonValue& json);
  friend bool operator==(const ContextBundleItem&, const ContextBundleItem&) = default;
};

/// The limits and switches of a bundle and its brief.
struct ContextBundleOptions {
  int64_t maxFiles = 20;
  /// In user-perceived characters (grapheme clusters).
  int64_t maxExcerptCharacters = 700;
  /// In user-perceived characters; read by the output cut.
  int64_t maxOutputCharacters = 30000;
  int64_t maxInputBytes = 64000;
  bool includeNimbrookLinks = true;
  bool includeLocalFirstNote = true;
  std::vector<std::string> frontmatterKeys = {"title", "description", "summary", "status",
                                              "tags",  "owner",       "author",  "due"};
  /// JSON: keys are the field names; every key is required on reading.
  /// Throws `platform::JsonDecodeError` on reading.
  void write(platform::JsonWriter& writer) const;
  static ContextBundleOptions fromJson(const platform::JsonValue& json);
  friend bool operator==(const ContextBundleOptions&, const ContextBundleOptions&) = default;
};

struct ContextBundle {
  std::string id;
  ContextBundleSourceKind sourceKind = ContextBundleSourceKind::selectedFiles;
  /// Standardized.
  std::string workspaceRoot;
  /// Accepted files, in input order.
  std::vector<ContextBundleItem> items;
  /// In order of occurrence, repeats removed.
  std::vector<ContextBundleWarning> warnings;
  platform::Date createdAt;
  /// JSON: keys are the field names; `workspaceRoot` as the folder's "file"
  /// URL text, `createdAt` as seconds since 2001-01-01T00:00:00Z. Writing
  /// throws `records::EncodingError` when `createdAt` is
  /// not finite; reading throws `platform::JsonDecodeError`.
  void write(platform::JsonWriter& writer) const;
  static ContextBundle fromJson(const platform::JsonValue& json);
  friend bool operator==(const ContextBundle&, const ContextBundle&) = default;
};

namespace ContextBundleGenerator {

/// Builds the bundle of `filePaths` (absolute paths, in order). Never fails:
/// a file that cannot be used becomes a warning and is left out. Paths are
/// standardized lexically; a repeat is skipped silently; a path not below
/// the root is `outsideWorkspace`; an extension other than md or markdown
/// (any case) `skippedNonMarkdown`; nothing there `missingFile`. Files are
/// opened beneath the root without following any symbolic link: a link on
/// the way counts as `outsideWorkspace`, a file that is no regular file or
/// cannot be read `unreadableFile`. At most `maxInputBytes` bytes are read
/// (`inputTooLarge` when the file is larger) and decoded as UTF-8, each
/// ill-formed sequence replaced by U+FFFD. Generation stops with
/// `tooManyFiles` when `maxFiles` items are built and a path remains.
ContextBundle generate(ContextBundleSourceKind sourceKind, const std::string& workspaceRoot,
                       const std::vector<std::string>& filePaths, const ContextBundleOptions& options,
                       platform::Date createdAt, std::string id);

/// The title of a document: the first text of a "title" frontmatter value,
/// trimmed, when not empty; else the trimmed rest of the first line that
/// begins with "# " and has more after it, lines being cut at line feeds not
/// preceded by a carriage return (so a CR LF document is one line);
/// frontmatter lines take part.
std::optional<std::string> title(std::string_view content, const metadata::FrontmatterMap& frontmatter);

/// The excerpt of a body: CR LF made LF, lines trimmed, empty lines dropped,
/// joined by LF and trimmed; when longer than `maxCharacters` grapheme
/// clusters, the first `maxCharacters` of them, trimmed, and "...". Nothing
/// for an empty result or a limit of 0 or less.
std::optional<std::string> excerpt(std::string_view body, int64_t maxCharacters);

/// `warnings` without later repeats, in order of first occurrence.
std::vector<ContextBundleWarning> deduplicated(const std::vector<ContextBundleWarning>& warnings);

}  // namespace ContextBundleGenerator

}  // namespace nimbrook::brief
