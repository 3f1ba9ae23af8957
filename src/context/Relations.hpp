// SPDX-License-Identifier: MIT
#pragma once

#include "context/Cursor.hpp"
#include "context/ReadEngine.hpp"
#include "context/Records.hpp"
#include "context/Request.hpp"
#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/MarkdownOutboundLink.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::context {

/// One page of the typed direct relations of an anchor document.
struct RelationsSnapshot {
  std::vector<Relation> relations;
  /// Number of relations found, when the scan is complete.
  std::optional<int64_t> totalRelations;
  bool relationsComplete = false;
  bool scanComplete = false;
  std::optional<int64_t> nextRelationOffset;
  std::optional<std::string> nextRelationCursor;
  /// The payload of this page; absent when no continuation can be validated.
  std::optional<CursorPayload> cursorTemplate;
  std::optional<std::string> catalogFingerprint;
  std::string prefixDigest;
  std::optional<std::string> lastScannedPath;
  /// Sorted by wire text.
  std::vector<CoverageReason> reasons;
  Scan scan;
  /// When the listing exceeded max_scan_files before a file was scanned: the
  /// entries a scan must be allowed to list to reach its first file, when
  /// that is within the supported maximum.
  std::optional<int64_t> listingEntriesNeeded;

  /// The cursor that follows the first `delivered` relations of this page:
  /// the page's own next cursor when all were delivered; absent when the
  /// page cannot be continued. Throws `invalidResult` for a count outside
  /// the page.
  std::optional<std::string> relationCursor(int64_t delivered) const;
};

/// Lists the outgoing relations of a document (its links and path-like
/// frontmatter values, resolved inside the workspace) and its incoming ones
/// (other workspace documents that point at it, found by a bounded,
/// depth-first scan in name order), one page at a time, with cursors that
/// prove the relation set did not change between pages.
class RelationsEngine {
 public:
  /// One relation candidate of a document.
  struct Candidate {
    std::string raw;
    std::string type;
    std::optional<std::string> field;
    /// Absent for frontmatter candidates.
    std::optional<metadata::MarkdownLinkKind> kind;
  };

  /// Where a candidate leads.
  struct Resolution {
    std::string target;
    std::optional<std::string> canonicalPath;
    RelationStatus status = RelationStatus::unresolved;
  };

  explicit RelationsEngine(ReadEngine& reader) : m_reader(reader) {}

  /// The page of relations `request` asks for, around the anchor `anchor`.
  /// Throws `Error` (source_changed, scan_budget_insufficient),
  /// `ValidationError` and the cursor codec's errors.
  RelationsSnapshot read(const Request& request, const ReadSnapshot& anchor);

  /// Links (when their type is requested) in document order, then path-like
  /// values of the requested frontmatter fields, keys in ascending order.
  static std::vector<Candidate> candidates(const metadata::ParsedMarkdownDocument& document, const Request& request);
  /// The same from a document's frontmatter and typed links.
  static std::vector<Candidate> candidates(const metadata::FrontmatterMap& frontmatter,
                                           const std::vector<metadata::MarkdownOutboundLink>& links,
                                           const Request& request);
  /// Only the frontmatter candidates, appended to `found`.
  static void appendFrontmatterCandidates(const metadata::FrontmatterMap& frontmatter, const Request& request,
                                          std::vector<Candidate>& found);

  /// Resolves `raw`, written in the document at `sourcePath`, inside the
  /// workspace. Opens files only to learn what they are.
  Resolution resolve(const std::string& raw, const std::string& sourcePath,
                     const std::optional<metadata::MarkdownLinkKind>& kind) const;

  /// A file that links are tested against, with what the test needs of its
  /// name worked out once.
  struct Target {
    std::string canonicalPath;
    /// The file's name up to its last ".".
    std::string stem;
    /// The same of the symbolic links in the workspace that lead to the file:
    /// a link may name the file by one of them.
    std::vector<std::string> aliasStems;
    /// Names a link may pass through to places the test knows nothing of
    /// (a folder that cannot be listed, a link to a folder outside the
    /// workspace): a link that holds one is resolved, whatever it names.
    std::vector<std::string> unknownNames;
    /// Whether no link can lead to the file by another path than its own
    /// (the workspace holds no symbolic link): the names a link stands for
    /// then decide alone.
    bool namesDecide = true;
  };
  static Target target(const std::string& canonicalPath);

  /// Whether `raw` could resolve to the file at `canonicalPath` at all: one
  /// of the names resolution would try is that file. Opens nothing, so a
  /// scan resolves only the few candidates that may point at its anchor.
  bool mayResolveTo(const std::string& raw, const std::string& sourcePath,
                    const std::optional<metadata::MarkdownLinkKind>& kind, const std::string& canonicalPath) const;
  /// The same for a target worked out beforehand; most links are ruled out
  /// without a copy of their text.
  bool mayResolveTo(const std::string& raw, const std::string& sourcePath,
                    const std::optional<metadata::MarkdownLinkKind>& kind, const Target& target) const;

  /// The outgoing relations of `document`, in candidate order.
  std::vector<Relation> collect(const metadata::ParsedMarkdownDocument& document, const std::string& sourcePath,
                                const Request& request) const;

  /// Whether the frontmatter value `value` names the workspace file `path`.
  static bool frontmatterReference(const std::string& value, const std::string& path);

  /// The proof that `request` may be answered with relations only: it carries
  /// exactly this relations cursor, no text cursor, a relation mode, and the
  /// cursor decodes for `workspaceRoot`. Throws `invalidCursor`.
  static ValidatedRelationsPage afterCursorValidation(const Request& request, const std::string& cursor,
                                                      const std::string& workspaceRoot);

 private:
  /// The path `raw` stands for (scheme, query and fragment taken off,
  /// percent escapes decoded); absent for a remote or blank link (`remote`,
  /// `blank`) and for a path holding NUL.
  static std::optional<std::string> linkPath(const std::string& raw,
                                             const std::optional<metadata::MarkdownLinkKind>& kind, bool& remote,
                                             bool& blank);

  /// The absolute file names `raw` may name, in the order resolution tries
  /// them (names outside the root left out).
  std::vector<std::string> fileNames(const std::string& raw, const std::string& sourcePath,
                                     const std::optional<metadata::MarkdownLinkKind>& kind, bool& outside, bool& remote,
                                     bool& blank) const;

  ReadEngine& m_reader;
};

}  // namespace nimbrook::context
