// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/MarkdownOutboundLink.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Dates.hpp"
#include "platform/FileStatus.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// The live workspace snapshot: walk the Markdown files of a workspace (or a
/// given set of candidates), reuse the parse cache for unchanged files, parse
/// the others in parallel, and return the immutable metadata. A namespace of
/// free functions without state; other folders may add their own functions to
/// it (the query layer's saved-view lookup, for instance).
namespace nimbrook::metadata::LiveSnapshot {

/// Version of the metadata parser, written to the parse cache and demanded of it.
inline constexpr std::string_view kParserVersion = "053-v1";

/// One listed file.
struct MarkdownFile {
  /// Absolute path of the file as listed (below the standardized root).
  std::string url;
  /// Size in bytes.
  int64_t size = 0;
  /// Content modification time (microsecond precision kept).
  platform::Date modifiedAt = platform::kDistantPast;
  /// What proves the file unchanged later (see `platform::FileStamp`).
  platform::FileStamp stamp;

  friend bool operator==(const MarkdownFile&, const MarkdownFile&) = default;
};

/// What a live snapshot holds beyond each entry's path, frontmatter, tags,
/// mentions, dates and hash.
struct SnapshotContent {
  /// Each entry's `outboundLinks`; without them they are empty, and so is the graph.
  bool outboundLinks = true;
  /// The link graph (`linkGraphOf` can add it later).
  bool linkGraph = true;
};

/// A snapshot plus every document's typed links (for graph, path and
/// reference features).
struct GraphSnapshot {
  MetadataIndexQuerySnapshot query;
  /// One key per entry of `query` (absolute path), the links in document
  /// order, possibly empty.
  std::map<std::string, std::vector<MarkdownOutboundLink>, std::less<>> typedLinksByPath;
};

/// Builds the live snapshot of the workspace at `workspaceRoot` (made absolute
/// against the working folder and standardized lexically; symbolic links are
/// not resolved).
///
/// Without `candidatePaths` the whole workspace is walked (`markdownFiles`).
/// With them, each workspace-relative candidate is listed when it names a
/// regular Markdown file (".md" or ".markdown", any case) that lies inside the
/// workspace after resolving symbolic links; others are dropped silently.
///
/// `cacheURL`: the parse-cache file, or nothing to neither read nor write it.
/// A cached record is reused when it was written by a snapshot and the file
/// shows the stamp (device, inode, size, modification and status change
/// times) of the file it was made from; a damaged record is no record (its
/// file is parsed and the cache written back without the damage). The
/// records keep every typed link: when the tree differs from the one the
/// cache's links were resolved in (a file added, removed or renamed), a
/// snapshot that reads links resolves the kept ones again instead of parsing
/// the files, and one that reads none leaves that to the next. The cache is
/// rewritten (atomically, streamed) only when a file was parsed, a cached
/// file is no longer listed or links were resolved again; beside a large
/// cache, a few parsed or vanished files leave it as it is (the next runs
/// parse those files again, with the same answers, until the changes add up).
///
/// Files are read beneath the root without following any symbolic link on
/// the way, and a record is cached with the stamp of the descriptor it was
/// read through (none when the file changed while it was read).
///
/// Entries are sorted by path (current locale, case-insensitive, ties by code
/// point); `builtAt` is `now`. Unreadable folders and files, files that are
/// not UTF-8, files over `kMaxMarkdownFileBytes`, files reached through a
/// symbolic link and every cache problem only leave files out (or the cache
/// unused). Without candidates, a root that cannot be opened and listed
/// fails with `state::WorkspaceUnavailableError`: a workspace whose folder is
/// gone is never answered as an empty one.
///
/// `content` lets a caller that reads no links skip them: the links are about
/// half of what a warm snapshot decodes, and the graph copies each twice.
MetadataIndexQuerySnapshot liveSnapshot(std::string_view workspaceRoot, const std::optional<std::string>& cacheURL,
                                        platform::Date now,
                                        const std::optional<std::set<std::string>>& candidatePaths = std::nullopt,
                                        SnapshotContent content = {});

/// `liveSnapshot` without candidates, shared: a kept snapshot (see
/// `keepSnapshotsWarm`) is handed out as it is, without a copy, so its
/// `builtAt` is the moment of the build that made it; the caller's `now`
/// says when this one was taken. It is never changed: calls may read it at
/// the same time. Without kept snapshots it is a fresh one.
std::shared_ptr<const MetadataIndexQuerySnapshot> sharedLiveSnapshot(std::string_view workspaceRoot,
                                                                     const std::optional<std::string>& cacheURL,
                                                                     platform::Date now, SnapshotContent content = {});

/// Makes the live snapshots of this process (with `keep` true) reuse what an
/// earlier one built, for a process that answers request after request; a
/// later snapshot of the same workspace, cache file and content gets a copy of
/// a kept one's entries (or, shared, the kept one itself) when building it
/// again would give the same:
/// - with a cache file: the earlier one read every record from it and wrote
///   nothing, the cache file still has the stamp it had (the same file,
///   unchanged) and the walk lists the same files with the same stamps, so
///   the records read and what is done with them would be the same;
/// - without one: every file and folder of the walk has the stamp it had (a
///   folder's changes with any entry added, removed or renamed), none had
///   changed within five seconds before the earlier walk (file system times
///   are coarse: a later change could otherwise leave a stamp as it was),
///   every file was read with the stamp the walk saw, no name was left out, no entry
///   was a symbolic link or could not be examined, and no link was resolved
///   by asking the file system what the walk did not see.
/// Anything else (a changed file, a rewritten cache, candidates) builds the
/// snapshot as usual. A few snapshots are kept, the least recently used
/// dropped first; `keep` false drops them all and stops. Commands never call it.
void keepSnapshotsWarm(bool keep);

/// The link graph a live snapshot of `entries` carries: every entry's path with
/// its outbound links. Independent of the entries' order. Never fails.
LinkGraph linkGraphOf(const std::vector<MetadataIndexEntry>& entries);

/// `liveSnapshot` without candidates, plus each file's typed links. A cached
/// record is reused only when it holds typed links or says the file has none
/// (an earlier writer's record of a file with links could leave them out),
/// so the answer is the same whichever command wrote the cache. `content` as for
/// `liveSnapshot`: readers of the typed links alone need neither the
/// entries' links nor the link graph. Fails only as `liveSnapshot` does
/// without candidates.
GraphSnapshot liveGraphSnapshot(std::string_view workspaceRoot, const std::optional<std::string>& cacheURL,
                                platform::Date now, SnapshotContent content = {});

/// `liveGraphSnapshot`, shared as `sharedLiveSnapshot` is.
std::shared_ptr<const GraphSnapshot> sharedLiveGraphSnapshot(std::string_view workspaceRoot,
                                                             const std::optional<std::string>& cacheURL,
                                                             platform::Date now, SnapshotContent content = {});

/// The regular files with the extension "md" (any case) below `root`, in walk
/// order, with size and modification time. Hidden files and folders are
/// walked, folders named ".git", ".hg" or ".svn" are not; symbolic links are
/// neither listed nor followed; unreadable folders are skipped; a name that is
/// not valid UTF-8 is left out (a folder so named is not entered). Fails with
/// `state::WorkspaceUnavailableError` only when `root` cannot be listed.
std::vector<MarkdownFile> markdownFiles(std::string_view root);

/// The path of `target` relative to the standardized `root`: `target` is
/// taken as absolute when it begins with "/", else relative to `root`, and
/// standardized lexically. Returns the absolute root path itself when the
/// target is the root.
/// Throws `state::CommandError` (usage) with "Path '<target>' is outside the
/// workspace." or "Path '<target>' does not exist in the workspace."
std::string validatedRelativeTarget(std::string_view target, std::string_view root);

}  // namespace nimbrook::metadata::LiveSnapshot
