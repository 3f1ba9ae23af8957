// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MarkdownOutboundLink.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/WikilinkTargetResolver.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Result.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::platform {
class ConfinedRoot;
}

namespace nimbrook::metadata {

/// Markdown files larger than this are not read: left out like an unreadable
/// file, so that no file can exhaust memory or the Markdown parser's limits.
inline constexpr std::size_t kMaxMarkdownFileBytes = std::size_t{64} << 20;

/// The parser's result: the file's entry and its typed links in document
/// order (duplicates and unresolved links kept).
struct ParsedMarkdownDocument {
  MetadataIndexEntry entry;
  std::vector<MarkdownOutboundLink> outboundLinks;
  /// Size in bytes of the file read, from the descriptor it was read through
  /// (with `entry.modifiedAt`, what a cache may record about the file); 0
  /// from `parseBytes`.
  int64_t fileSize = 0;
  /// The stamp of the file read, when it showed the same stamp before and
  /// after the read (so the bytes parsed are those the stamp stands for);
  /// nothing from `parseBytes` or for a file that changed while read.
  std::optional<platform::FileStamp> stamp;
};

/// Whether links to other sites (http, mailto, ...) are reported as typed links.
enum class RemoteLinks { excluded, included };

/// Whether links are resolved to workspace files, or reported as written.
enum class WorkspaceLinks { unresolved, resolved };

/// What the inline extraction found in one document's body.
struct InlineMetadata {
  /// Hashtag names (without "#") and mention names (without "@"), as written.
  std::set<std::string> tags;
  std::set<std::string> mentions;
  /// Resolved paths of the links.
  std::set<std::string> outboundLinks;
  /// Every link met, in document order.
  std::vector<MarkdownOutboundLink> typedLinks;
};

/// Turns Markdown files of one workspace into metadata records: frontmatter,
/// hashtags, mentions and links of the body (never inside code), links
/// resolved to existing workspace files. Const operations are thread-safe;
/// parsers built with the same resolver share its stem index.
class MarkdownMetadataParser {
 public:
  /// A parser for the workspace at `workspaceRoot` (standardized here), with
  /// `resolver` (one for the same root) for wikilinks and link targets, or a
  /// new one of its own when none is given.
  explicit MarkdownMetadataParser(std::string_view workspaceRoot,
                                  std::shared_ptr<const WikilinkTargetResolver> resolver = nullptr);

  const std::string& workspaceRoot() const { return m_workspaceRoot; }

  /// Reads and parses the file at `filePath` (absolute, below the workspace
  /// root): dates from the file system (creation falls back to modification),
  /// frontmatter, body metadata with workspace links resolved and remote links
  /// left out, SHA-256 of the bytes; the entry's `fileSize` stays absent. The
  /// file is opened beneath the root without following any symbolic link on
  /// the way, and its dates and size come from that descriptor. Fails when
  /// the path is not below the root or goes through a symbolic link, when the
  /// file cannot be opened, read or examined, is not a regular file, is
  /// larger than `kMaxMarkdownFileBytes`, or is not valid UTF-8.
  platform::Result<ParsedMarkdownDocument> parseWithLinks(const std::string& filePath) const;

  /// `parseWithLinks` beneath `workspaceFolder`, the workspace root held open
  /// (so that many files do not each open the root again); `filePath` must
  /// lie below `workspaceFolder.path()`.
  platform::Result<ParsedMarkdownDocument> parseWithLinks(const platform::ConfinedRoot& workspaceFolder,
                                                          const std::string& filePath) const;

  /// Parses already-read `bytes` as the file at `filePath` with the given dates.
  /// Fails only when `bytes` is not valid UTF-8.
  platform::Result<ParsedMarkdownDocument> parseBytes(std::string_view bytes, const std::string& filePath,
                                                      platform::Date createdAt, platform::Date modifiedAt) const;

  /// Hashtags, mentions and links of a document's Markdown `body` (its text
  /// after the frontmatter). Text in code spans and code blocks is skipped;
  /// text of links, headings, table cells and image descriptions counts.
  /// Hashtags and mentions are read in the text with smart punctuation, link
  /// targets as written (a straight apostrophe in a wikilink stays straight).
  /// With `WorkspaceLinks::unresolved` every link is reported as written
  /// without a resolved path (remote ones included).
  InlineMetadata extractInlineMetadata(std::string_view body, std::string_view filePath, RemoteLinks remoteLinks,
                                       WorkspaceLinks workspaceLinks) const;

  /// The typed link of a Markdown link destination written in the file at
  /// `filePath`, or nothing for an empty destination, a bare "#anchor" or
  /// "?query", one with control characters, and (unless included) a remote
  /// address. Query and fragment are dropped, percent escapes are kept; the
  /// rest is taken relative to the linking file's folder (or as an absolute
  /// path) and resolved to the first existing candidate inside the workspace.
  std::optional<MarkdownOutboundLink> classifyLinkDestination(std::string_view destination, std::string_view filePath,
                                                              RemoteLinks remoteLinks) const;

  /// Resolves again, in the workspace as it is now, the typed links that a
  /// parse of the file at `filePath` gave (kind and target as written are
  /// all it reads): each `resolvedPath` becomes what a parse now would give.
  /// Returns the paths they lead to, sorted without duplicates (the entry's
  /// `outboundLinks`).
  std::vector<std::string> resolveLinks(std::vector<MarkdownOutboundLink>& links, std::string_view filePath) const;

  /// The paths to try for a link to `path` (standardized): `path` alone when
  /// its last component has an extension, else `path` and `path` + ".md".
  static std::vector<std::string> linkCandidates(std::string_view path);

 private:
  // Whether the extraction gathers the resolved paths into `outboundLinks`
  // (a parse takes them from the typed links instead).
  enum class LinkedPaths { gathered, notGathered };

  InlineMetadata extract(std::string_view body, std::string_view filePath, RemoteLinks remoteLinks,
                         WorkspaceLinks workspaceLinks, LinkedPaths linkedPaths) const;

  std::string m_workspaceRoot;
  std::shared_ptr<const WikilinkTargetResolver> m_resolver;
};

}  // namespace nimbrook::metadata
