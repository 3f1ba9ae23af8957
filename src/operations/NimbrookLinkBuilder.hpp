// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrook::operations {

/// What a deep link should open: a document, optionally inside a workspace
/// root, optionally at a line (from 1) and column (from 0). Paths are absolute
/// file-system paths (the Linux stand-in for file URLs).
struct NimbrookLinkDescriptor {
  /// The label to show; cleaned by `NimbrookLinkBuilder::sanitizedLabel` before use.
  std::string label;
  /// The workspace root; when present the link carries it and a root-relative path.
  std::optional<std::string> root;
  /// The document's absolute path.
  std::string fileURL;
  std::optional<int64_t> line;
  std::optional<int64_t> column;

  friend bool operator==(const NimbrookLinkDescriptor&, const NimbrookLinkDescriptor&) = default;
};

/// A built deep link in every printed form.
struct NimbrookLinkOutput {
  /// The link itself ("nimbrook://open?..."); equal to `raw`.
  std::string url;
  /// "[label](raw)" with the label escaped for Markdown.
  std::string markdown;
  /// The OSC 8 terminal hyperlink of `raw` with the label as its text.
  std::string osc8;
  /// The cleaned label.
  std::string plainLabel;
  /// The absolute text of the link.
  std::string raw;

  friend bool operator==(const NimbrookLinkOutput&, const NimbrookLinkOutput&) = default;
};

/// Why a received deep link is refused. This program only ever raises
/// `malformedURL`; the other cases name refusals of the receiving side.
enum class DeepLinkRejection {
  unsupportedScheme,
  unsupportedAction,
  missingPath,
  pathEscapesRoot,
  unsupportedFileType,
  fileMissing,
  malformedURL,
};

/// The failure of `NimbrookLinkBuilder::build`: the link could not be formed.
class DeepLinkParseError : public std::runtime_error {
 public:
  explicit DeepLinkParseError(DeepLinkRejection reason)
      : std::runtime_error("The deep link could not be formed."), rejection(reason) {}
  DeepLinkRejection rejection;
};

/// Builds the "nimbrook://open" deep links that open a workspace file in the
/// companion application, with their Markdown, terminal-hyperlink and label forms.
namespace NimbrookLinkBuilder {

/// The link of `descriptor`: query items root (the standardized root), path
/// (root-relative when the file lies under the root, else absolute), line
/// (at least 1) and column (at least 0), each only when it applies. Names and
/// values are percent-encoded as UTF-8; "&", "=" and "+" are always encoded so
/// any query parser reads back the same path. Throws `DeepLinkParseError`
/// (`malformedURL`) when no link can be formed.
NimbrookLinkOutput build(const NimbrookLinkDescriptor& descriptor);

/// `build(descriptor).raw` alone: the link does not depend on the label, so
/// none of the other forms is made. Throws as `build` does.
std::string url(const NimbrookLinkDescriptor& descriptor);

/// The link of `filePath` (absolute) in the workspace at `root`, at a line
/// and column, without a label. Throws as `build` does.
std::string positionURL(const std::string& root, const std::string& filePath, int64_t line, int64_t column);

/// `label` with tab, line feed and carriage return turned into one space (runs
/// collapse, leading ones vanish), other control characters (C0, DEL and C1)
/// dropped, and white space trimmed at both ends; "Open in Nimbrook" when
/// nothing is left. Never fails.
std::string sanitizedLabel(std::string_view label);

/// A readable label for a document: the explicit title when not blank, else
/// the "title" of its leading frontmatter, else its first "# " heading, else
/// its file name without extension with "_" and "-" shown as spaces. Every
/// choice is cleaned by `sanitizedLabel`. Never fails.
std::string suggestedLabel(std::string_view fileURL, const std::optional<std::string>& content,
                           const std::optional<std::string>& explicitTitle);

}  // namespace NimbrookLinkBuilder

}  // namespace nimbrook::operations
