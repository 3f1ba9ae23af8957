// SPDX-License-Identifier: MIT
#pragma once

#include "context/Relations.hpp"
#include "platform/Digest.hpp"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

// The scan for documents that point at a context read's anchor, and the state
// a relations page keeps of it (digests, counts, where a limit stopped it).
namespace nimbrook::context {

/// SHA-256 of text parts joined by line feeds, fed as the parts arrive so
/// that a digest at any point costs a copy, not a second pass.
class RunningDigest {
 public:
  void append(std::string_view part) { appendPieces({part}); }
  /// Appends the part that `pieces` make in a row, without joining them first.
  void appendPieces(std::initializer_list<std::string_view> pieces) {
    if (m_count++ > 0) {
      m_hasher.update("\n");
    }
    for (const std::string_view piece : pieces) {
      m_hasher.update(piece);
    }
    check();
  }
  std::string digest() const { return m_hasher.copy().finishHex(); }
  /// Keeps the state reached so far in `into`, whose digest can be made
  /// later: far cheaper than a digest, and it allocates nothing.
  void checkpoint(platform::Sha256Hasher& into) const { into.copyFrom(m_hasher); }
  /// The number of parts appended.
  int64_t count() const { return static_cast<int64_t>(m_count); }
  /// Keeps the digest of the first `parts` parts once they are appended.
  void watch(int64_t parts) {
    m_watch = parts;
    check();
  }
  /// The digest of the watched parts, once they are appended.
  const std::optional<std::string>& watched() const { return m_watched; }

 private:
  void check() {
    if (m_watch && *m_watch == count()) {
      m_watched = digest();
    }
  }

  platform::Sha256Hasher m_hasher;
  std::size_t m_count = 0;
  std::optional<int64_t> m_watch;
  std::optional<std::string> m_watched;
};

/// What stopped a scan at a limit: the listing of a folder, a file to read,
/// or the anchor itself (too large for the byte budget).
struct Obstacle {
  enum class Kind : uint8_t { listing, file, anchor };
  Kind kind = Kind::file;
  /// The folder or the file.
  std::string relativePath;
  /// The file's size as listed (a symbolic link's own).
  int64_t listedSize = 0;
};

/// Where a scan stopped at a limit: how far its prefix digest and counts
/// had got (the entries listed and bytes consumed before the obstacle), all
/// that the next page re-verifies before it reads on.
struct Checkpoint {
  int64_t parts = 0;
  platform::Sha256Hasher state;
  int64_t entries = 0;
  int64_t consumed = 0;
  int64_t inspected = 0;
};

struct ScanState {
  int64_t catalogEntries = 0;
  int64_t catalogProbes = 0;
  int64_t enumeratedFiles = 0;
  int64_t inspectedFiles = 0;
  int64_t bytesRead = 0;
  int64_t budgetConsumed = 0;
  /// What a continuation's re-verified prefix took (entries listed, bytes
  /// beyond the anchor's): it does not count against the page's limits.
  int64_t freeEntries = 0;
  int64_t freeBytes = 0;
  /// The catalog parts of every listing of the walk: those the scan visits
  /// when it is complete, the only case in which the digest is used.
  RunningDigest catalogFingerprint;
  RunningDigest prefix;
  std::optional<std::string> lastScannedPath;
  std::map<std::string, int64_t> excluded;
  std::set<CoverageReason> reasons;
  bool complete = true;
  /// Set when a limit stopped the scan (or kept it from starting).
  std::optional<Checkpoint> stop;
  Obstacle obstacle;

  void exclude(const std::string& key, CoverageReason reason) {
    ++excluded[key];
    reasons.insert(reason);
    complete = false;
  }
  void handled(const std::string& path) { lastScannedPath = path; }
  void stopAt(Obstacle what) {
    Checkpoint at;
    at.parts = prefix.count();
    prefix.checkpoint(at.state);
    at.entries = catalogEntries;
    at.consumed = budgetConsumed;
    at.inspected = inspectedFiles;
    stop = std::move(at);
    obstacle = std::move(what);
    complete = false;
  }
};

/// `a` + `b`, held at the largest value instead of overflowing (a cursor's
/// counts are not trusted to be small).
inline int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? INT64_MAX : INT64_MIN) : sum;
}

/// The order of two workspace-relative file paths as the incoming scan meets
/// them: by their scalars (canonically composed); paths that differ only in
/// how equivalent names are spelt, component by component.
int compareSourcePaths(std::string_view a, std::string_view b);

/// The key of `relation` in the map of the relations found: equal keys are
/// one relation.
std::string relationKey(const Relation& relation);

/// The depth-first, name-ordered scan for documents pointing at the anchor.
///
/// It runs in three steps. The walk lists and examines the folders (on all
/// cores) and puts them in scan order, up to the listing that exceeds the
/// file allowance: what a folder holds does not depend on the files read
/// before it, so the walk meets the same entries and stops at the same
/// listing as a scan that reads as it goes. It also makes each entry's
/// catalog record. The Markdown files the scan may read within its byte
/// budget are then read and parsed on all cores, while the catalog records
/// are digested. Last, the scan proper replays the walk one entry at a time
/// in order, with every budget, record, digest and exclusion as before,
/// taking each file from what was read ahead when that read succeeded within
/// the file's allowance, and reading it then otherwise.
class IncomingScan {
 public:
  IncomingScan(RelationsEngine& engine, ReadEngine& reader, const Request& request, const ReadSnapshot& anchor,
               ScanState& scan, std::map<std::string, Relation>& tuples);
  ~IncomingScan();
  IncomingScan(const IncomingScan&) = delete;
  IncomingScan& operator=(const IncomingScan&) = delete;

  /// Walks, reads ahead and scans, filling the scan state and the relations.
  void run();

  /// The names the folder `relativeDirectory` holds, counted up to one past
  /// `maximum` (one past it for a folder that cannot be listed).
  int64_t namesIn(const std::string& relativeDirectory, int64_t maximum) const;

  /// The entries a scan from the root must list before it meets its first
  /// Markdown file (or all of them, when it meets none), when that is at
  /// most `maximum`.
  std::optional<int64_t> entriesToFirstFile(int64_t maximum) const;

  /// The size of the file at `relativePath` (the one a symbolic link leads
  /// to), or `listedSize` when it cannot be opened.
  int64_t sizeOf(const std::string& relativePath, int64_t listedSize) const;

 private:
  class Walk;
  std::unique_ptr<Walk> m_walk;
};

}  // namespace nimbrook::context
