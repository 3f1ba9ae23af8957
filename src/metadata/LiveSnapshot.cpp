// SPDX-License-Identifier: MIT
#include "metadata/LiveSnapshot.hpp"

#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/MetadataPaths.hpp"
#include "metadata/ParseCache.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/RecentlyUsed.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace nimbrook::metadata::LiveSnapshot {
namespace {

// What one folder of the walk holds: its Markdown files, its subfolders to
// walk, its other entries, and the entries whose kind is not certain
// (symbolic links, entries that could not be examined).
struct FolderListing {
  bool listed = false;
  /// The folder's own stamp (when asked for): any entry added, removed or
  /// renamed in it changes its status change time.
  platform::FileStamp stamp;
  /// Entries left out because their names are not UTF-8.
  bool skippedNames = false;
  std::vector<MarkdownFile> files;
  std::vector<std::string> folders;
  std::vector<std::string> others;
  std::vector<std::string> uncertain;
};

// Whether a folder of the walk may be reached through a symbolic link: only
// the root may.
enum class FolderLink { follow, refuse };

// Sorts one entry of the folder open as `descriptor` into `listing`.
void listEntry(FolderListing& listing, const std::string& folder, int descriptor, const char* entryName,
               unsigned char type) {
  const std::string_view name(entryName);
  if (name == "." || name == "..") {
    return;
  }
  // A path that is not UTF-8 could never be reported: such a name is left
  // out, and such a folder is not entered.
  if (!platform::isValidUTF8(name)) {
    listing.skippedNames = true;
    return;
  }
  const bool markdownName = platform::hasMdExtension(name);
  platform::FileStatus status;
  if (type == DT_UNKNOWN || (type == DT_REG && markdownName)) {
    // An entry that vanished since the listing is left out.
    platform::FileResult<platform::FileStatus> looked = platform::statEntryNoFollow(descriptor, entryName);
    if (!looked) {
      listing.uncertain.push_back(platform::childPath(folder, name));
      return;
    }
    status = *looked;
    type = status.kind == platform::FileKind::regular        ? DT_REG
           : status.kind == platform::FileKind::directory    ? DT_DIR
           : status.kind == platform::FileKind::symbolicLink ? DT_LNK
                                                             : DT_UNKNOWN;
  }
  if (type == DT_DIR && !platform::isVersionControlFolder(name)) {
    listing.folders.push_back(platform::childPath(folder, name));
  } else if (type == DT_REG && markdownName) {
    listing.files.push_back({platform::childPath(folder, name), static_cast<int64_t>(status.size),
                             status.modificationDate(), status.stamp()});
  } else if (type == DT_LNK) {
    listing.uncertain.push_back(platform::childPath(folder, name));
  } else {
    listing.others.push_back(platform::childPath(folder, name));
  }
}

// Lists one folder without following symbolic links inside it. A folder
// that cannot be opened is empty and not `listed`. The entries are read
// straight from the system into a buffer of the thread's (no directory
// stream: it would ask the system about the folder twice more and allocate
// a buffer of its own for every folder of the walk).
FolderListing listFolder(const std::string& folder, FolderLink link, bool stamps) {
  FolderListing listing;
  const platform::FileDescriptor directory(
      ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (link == FolderLink::refuse ? O_NOFOLLOW : 0)));
  if (!directory.isOpen()) {
    return listing;
  }
  const int descriptor = directory.get();
  listing.listed = true;
  if (stamps) {
    if (const platform::FileResult<platform::FileStatus> status = platform::statDescriptor(descriptor)) {
      listing.stamp = status->stamp();
    }
  }
  constexpr std::size_t kEntryBytes = std::size_t{32} << 10;
  thread_local const std::unique_ptr<char[]> buffer(new char[kEntryBytes]);
  for (;;) {
    const ssize_t filled = ::getdents64(descriptor, buffer.get(), kEntryBytes);
    if (filled <= 0) {
      break;  // the end, or a folder that cannot be read further
    }
    for (ssize_t offset = 0; offset < filled;) {
      const auto* item = reinterpret_cast<const dirent64*>(buffer.get() + offset);
      listEntry(listing, folder, descriptor, item->d_name, item->d_type);
      offset += item->d_reclen;
    }
  }
  return listing;
}

// The candidate check of project scopes: after resolving symbolic links the
// file lies below the root and is a regular file, and its relative path is a
// plain relative Markdown path.
bool isProjectFile(const std::string& path, const std::string& resolvedRoot) {
  const std::string resolved = platform::resolvingSymlinks(path);
  const std::optional<std::string_view> relative = platform::pathBelow(resolved, resolvedRoot);
  if (!relative) {
    return false;
  }
  const auto status = platform::statFollow(path);
  if (!status || status->kind != platform::FileKind::regular) {
    return false;
  }
  return platform::isSafeRelativePath(*relative) && platform::hasMarkdownExtension(*relative);
}

std::vector<MarkdownFile> candidateFiles(const std::string& root, const std::set<std::string>& candidatePaths) {
  std::vector<MarkdownFile> files;
  std::unordered_set<std::string> seen;
  const std::string resolvedRoot = platform::resolvingSymlinks(root);
  for (const auto& candidate : candidatePaths) {
    std::string path = platform::standardizedPath(platform::childPath(root, candidate));
    if (seen.contains(path) || !isProjectFile(path, resolvedRoot)) {
      continue;
    }
    const auto status = platform::statFollow(path);
    if (!status) {
      continue;
    }
    seen.insert(path);
    files.push_back({std::move(path), static_cast<int64_t>(status->size), status->modificationDate(), status->stamp()});
  }
  return files;
}

enum class SnapshotKind { plain, graph };

struct SnapshotParts {
  std::string root;
  std::vector<MetadataIndexEntry> entries;
  std::vector<std::vector<MarkdownOutboundLink>> typedLinks;  // graph snapshots only, same order
};

// Whether `a` may come before `b` in the order of live snapshots: the
// current locale's case-insensitive order, ties by code point, then bytes.
bool inPathOrder(std::string_view a, std::string_view b) {
  const int order = platform::localizedCaseInsensitiveCompare(a, b);
  return order != 0 ? order < 0 : a <= b;
}

// The permutation that sorts `paths` in snapshot order. `guess`, when given,
// is a candidate order (the one the last snapshot wrote its cache in): it is
// checked pair by pair, which costs a fraction of a sort, and used when right;
// with `guessIsSorted` it is known to be right.
std::vector<std::size_t> pathOrder(const std::vector<std::string_view>& paths,
                                   std::optional<std::vector<std::size_t>> guess, bool guessIsSorted) {
  if (guess && guess->size() == paths.size() && guessIsSorted) {
    return std::move(*guess);
  }
  if (guess && guess->size() == paths.size()) {
    const std::vector<std::size_t>& candidate = *guess;
    constexpr std::size_t kPairsPerTask = 512;
    const std::size_t pairs = paths.empty() ? 0 : paths.size() - 1;
    std::atomic<bool> sorted = true;
    platform::parallelForEach((pairs + kPairsPerTask - 1) / kPairsPerTask, [&](std::size_t task) {
      const std::size_t end = std::min(pairs, (task + 1) * kPairsPerTask);
      for (std::size_t pair = task * kPairsPerTask; pair < end && sorted.load(std::memory_order_relaxed); ++pair) {
        if (!inPathOrder(paths[candidate[pair]], paths[candidate[pair + 1]])) {
          sorted.store(false, std::memory_order_relaxed);
        }
      }
    });
    if (sorted) {
      return std::move(*guess);
    }
  }
  std::vector<std::string> keys(paths.size());
  platform::parallelForEach(
      paths.size(), [&](std::size_t index) { keys[index] = platform::localizedCaseInsensitiveSortKey(paths[index]); });
  std::vector<std::size_t> order(paths.size());
  for (std::size_t index = 0; index < order.size(); ++index) {
    order[index] = index;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (const int byKey = keys[a].compare(keys[b]); byKey != 0) {
      return byKey < 0;
    }
    return pathLess(paths[a], paths[b]);
  });
  return order;
}

LinkGraph buildLinkGraph(const std::vector<MetadataIndexEntry>& entries) {
  std::vector<const MetadataIndexEntry*> byBytes;
  byBytes.reserve(entries.size());
  for (const auto& entry : entries) {
    byBytes.push_back(&entry);
  }
  std::sort(byBytes.begin(), byBytes.end(),
            [](const MetadataIndexEntry* a, const MetadataIndexEntry* b) { return a->path < b->path; });
  // The graph owns copies of every link; they are made on all cores.
  std::vector<std::vector<std::string>> lists(byBytes.size());
  platform::parallelForEach(byBytes.size(), [&](std::size_t index) { lists[index] = byBytes[index]->outboundLinks; });
  LinkGraph::PathLists outbound;
  for (std::size_t index = 0; index < byBytes.size(); ++index) {
    outbound.emplace_hint(outbound.end(), byBytes[index]->path, std::move(lists[index]));
  }
  return LinkGraph(std::move(outbound));
}

// The Markdown files below `root`, and what else the walk saw.
struct WorkspaceWalk {
  std::vector<MarkdownFile> files;
  /// Folders whose every entry was recorded (the root aside: it may be a link).
  std::vector<std::string> listedFolders;
  /// Entries other than the Markdown files that exist: folders, other files.
  std::vector<std::string> otherEntries;
  /// Symbolic links and entries that could not be examined.
  std::vector<std::string> uncertain;
  /// With stamps: each listed folder's (the root's included).
  std::vector<std::pair<std::string, platform::FileStamp>> folderStamps;
  /// Some entry was left out for its name.
  bool skippedNames = false;
  /// The root could be opened and listed.
  bool rootListed = false;

  friend bool operator==(const WorkspaceWalk&, const WorkspaceWalk&) = default;
};

WorkspaceWalk walkWorkspace(std::string_view root, bool stamps = false) {
  // Breadth first, one level at a time, each level's folders listed in
  // parallel; within a level the order is the parent's listing order.
  WorkspaceWalk walk;
  std::vector<std::string> level{platform::standardizedPath(root)};
  bool atRoot = true;
  while (!level.empty()) {
    std::vector<FolderListing> listings(level.size());
    platform::parallelForEach(level.size(), [&](std::size_t index) {
      listings[index] = listFolder(level[index], atRoot ? FolderLink::follow : FolderLink::refuse, stamps);
    });
    std::vector<std::string> next;
    for (std::size_t index = 0; index < listings.size(); ++index) {
      FolderListing& listing = listings[index];
      if (listing.listed && !atRoot) {
        walk.listedFolders.push_back(level[index]);
      }
      walk.rootListed = walk.rootListed || (atRoot && listing.listed);
      if (listing.listed && stamps) {
        walk.folderStamps.emplace_back(level[index], listing.stamp);
      }
      walk.skippedNames = walk.skippedNames || listing.skippedNames;
      walk.otherEntries.insert(walk.otherEntries.end(), listing.folders.begin(), listing.folders.end());
      std::move(listing.others.begin(), listing.others.end(), std::back_inserter(walk.otherEntries));
      std::move(listing.uncertain.begin(), listing.uncertain.end(), std::back_inserter(walk.uncertain));
      std::move(listing.files.begin(), listing.files.end(), std::back_inserter(walk.files));
      std::move(listing.folders.begin(), listing.folders.end(), std::back_inserter(next));
    }
    atRoot = false;
    level = std::move(next);
  }
  return walk;
}

// A fingerprint of the tree the walk saw, as far as resolving a link may ask
// about it: every Markdown file, every other entry, the folders listed whole
// and the entries of uncertain kind. Independent of the order of the walk.
std::string treeFingerprint(const WorkspaceWalk& walk) {
  uint64_t sum = 0;
  uint64_t mixed = 0;
  const auto add = [&](uint64_t kind, std::string_view path) {
    // splitmix64's finalizer over the path's hash and its kind.
    uint64_t value = std::hash<std::string_view>{}(path) + kind * 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    value ^= value >> 31;
    sum += value;
    mixed ^= value * 0xD6E8FEB86659FD93ULL + (value >> 17);
  };
  for (const auto& file : walk.files) {
    add(1, file.url);
  }
  for (const auto& path : walk.otherEntries) {
    add(2, path);
  }
  for (const auto& path : walk.listedFolders) {
    add(3, path);
  }
  for (const auto& path : walk.uncertain) {
    add(4, path);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%016llx%016llx-%zu", static_cast<unsigned long long>(sum),
                static_cast<unsigned long long>(mixed),
                walk.files.size() + walk.otherEntries.size() + walk.listedFolders.size() + walk.uncertain.size());
  return text;
}

// What the walk saw, for existence tests without system calls while parsing.
std::shared_ptr<const WikilinkTargetResolver::KnownTree> knownTree(WorkspaceWalk& walk) {
  auto tree = std::make_shared<WikilinkTargetResolver::KnownTree>();
  tree->existing.reserve(walk.files.size() + walk.otherEntries.size());
  for (const auto& file : walk.files) {
    tree->existing.insert(file.url);
  }
  tree->existing.insert(std::make_move_iterator(walk.otherEntries.begin()),
                        std::make_move_iterator(walk.otherEntries.end()));
  tree->listedFolders.insert(std::make_move_iterator(walk.listedFolders.begin()),
                             std::make_move_iterator(walk.listedFolders.end()));
  tree->uncertain.insert(std::make_move_iterator(walk.uncertain.begin()),
                         std::make_move_iterator(walk.uncertain.end()));
  return tree;
}

// The stamp of the regular file at `path`, or nothing.
std::optional<platform::FileStamp> regularFileStamp(const std::string& path) {
  const auto status = platform::statFollow(path);
  if (!status || status->kind != platform::FileKind::regular) {
    return std::nullopt;
  }
  return status->stamp();
}

// Without a cache file nothing vouches for a kept snapshot but the workspace
// itself: it is kept only when parsing it again would read the same bytes
// and see the same tree. Every file and every folder must still have the
// stamp it had when the snapshot was built (a folder's changes with any entry
// added, removed or renamed in it), no stamp may be so recent that a later
// change could leave it as it is (file system times are coarse), every file
// must have been read with the stamp the walk saw, and
// resolving links must have asked nothing of the file system that the walk
// did not see.
constexpr int64_t kSettledNanoseconds = 5'000'000'000;

// What tells kept snapshots apart: one workspace may have several kinds.
struct SnapshotKey {
  std::string root;
  std::optional<std::string> cacheURL;
  SnapshotKind kind = SnapshotKind::plain;
  bool outboundLinks = true;
  bool linkGraph = true;

  friend bool operator==(const SnapshotKey&, const SnapshotKey&) = default;
};

// A kept snapshot is never changed once kept: calls running at the same time
// read it through their own `shared_ptr`.
struct WarmSnapshot {
  SnapshotKey key;
  platform::FileStamp cacheFile;
  std::vector<MarkdownFile> files;
  /// With a cache file: the tree the links were resolved in.
  std::string linkTree;
  /// Without a cache file: the whole walk, stamps included.
  WorkspaceWalk walk;
  /// The snapshot as built (its link graph when asked for); graph snapshots
  /// hold it within `graph`. `builtAt` is the first build's.
  std::shared_ptr<const MetadataIndexQuerySnapshot> snapshot;
  std::shared_ptr<const GraphSnapshot> graph;
};

// `snapshot` with its entries copied on every core, taken at `now`.
MetadataIndexQuerySnapshot copied(const MetadataIndexQuerySnapshot& snapshot, platform::Date now) {
  MetadataIndexQuerySnapshot copy;
  copy.workspaceRoot = snapshot.workspaceRoot;
  copy.builtAt = now;
  copy.linkGraph = snapshot.linkGraph;
  copy.entries.resize(snapshot.entries.size());
  constexpr std::size_t kEntriesPerTask = 256;
  platform::parallelForEach((snapshot.entries.size() + kEntriesPerTask - 1) / kEntriesPerTask, [&](std::size_t task) {
    const std::size_t end = std::min(snapshot.entries.size(), (task + 1) * kEntriesPerTask);
    for (std::size_t position = task * kEntriesPerTask; position < end; ++position) {
      copy.entries[position] = snapshot.entries[position];
    }
  });
  return copy;
}

int64_t nowNanoseconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Whether no stamp of `walk` is within `kSettledNanoseconds` of `walkStarted`
// (or after it).
bool settled(const WorkspaceWalk& walk, int64_t walkStarted) {
  const auto recent = [&](const platform::FileStamp& stamp) {
    return std::max(stamp.modified, stamp.changed) > walkStarted - kSettledNanoseconds;
  };
  return std::none_of(walk.files.begin(), walk.files.end(),
                      [&](const MarkdownFile& file) { return recent(file.stamp); }) &&
         std::none_of(walk.folderStamps.begin(), walk.folderStamps.end(),
                      [&](const auto& folder) { return recent(folder.second); });
}

// A few kinds of snapshot per workspace (with links and their graph, with
// links alone, without, graph).
constexpr std::size_t kMaxKeptSnapshots = 5;

platform::RecentlyUsed<SnapshotKey, WarmSnapshot>& warmSnapshots() {
  static platform::RecentlyUsed<SnapshotKey, WarmSnapshot> snapshots(kMaxKeptSnapshots);
  return snapshots;
}

void keepWarm(std::shared_ptr<const WarmSnapshot> kept) {
  SnapshotKey key = kept->key;
  warmSnapshots().keep(std::move(key), std::move(kept));
}

// What `buildSnapshot` found: a kept snapshot that building again would give,
// or the parts of a fresh one, with what to keep of it when it may be reused
// (the caller adds the snapshot and keeps it).
struct BuiltSnapshot {
  std::shared_ptr<const WarmSnapshot> warm;
  SnapshotParts parts;
  std::shared_ptr<WarmSnapshot> toKeep;
};

// One build of a snapshot, cut into its phases: each reads what the phases
// before it left in these members, and `buildSnapshot` runs them in order.
//
// A listed file's entry comes from one of two places: its record in the
// cache, decoded straight into its place in the snapshot (only what the
// snapshot holds: a warm command decodes nothing else and copies nothing), or
// a whole record made here (parsed, or read whole to resolve its links again).
struct SnapshotBuild {
  using Record = ParseCache::Record;
  using StoredFile = ParseCache::StoredFile;
  static constexpr uint32_t kNoRecord = UINT32_MAX;

  // What was asked for.
  const std::optional<std::string>& cacheURL;
  const std::optional<std::set<std::string>>& candidatePaths;
  SnapshotKind kind;
  SnapshotContent content;

  BuiltSnapshot built;
  SnapshotKey snapshotKey;

  // The warm snapshot and the cache.
  bool warmable = false;
  bool strict = false;
  std::optional<platform::FileStamp> stampBefore;
  std::shared_ptr<const WarmSnapshot> warm;
  std::shared_ptr<const StoredFile> cache;

  // The walk.
  int64_t walkStarted = 0;
  WorkspaceWalk walk;
  std::string linkTree;
  std::optional<WorkspaceWalk> strictWalk;

  // One slot per listed file (see `matchRecords`).
  std::vector<uint32_t> cachePositions;
  /// Whether the file's record is reused: not (0), straight into the
  /// snapshot (`kDecodedInPlace`) or read whole first (`kReadWhole`).
  std::vector<char> reused;
  static constexpr char kDecodedInPlace = 1;
  static constexpr char kReadWhole = 2;
  bool anyReadWhole = false;
  std::vector<Record*> made;
  std::vector<uint32_t> contextPositions;
  std::size_t listedWithRecord = 0;
  /// Records of listed files found damaged: their files are parsed, and the
  /// cache is written back.
  std::size_t damagedRecords = 0;
  /// Graph snapshots: the typed links of the reused records.
  std::vector<std::vector<MarkdownOutboundLink>> reusedTypedLinks;

  // Resolving links and parsing.
  bool otherTree = false;
  bool relink = false;
  std::shared_ptr<const WikilinkTargetResolver> resolver;
  std::optional<MarkdownMetadataParser> parser;
  std::vector<Record> wholeRecords;
  std::vector<std::size_t> toParse;
  std::vector<Record> parsed;
  std::size_t parsedCount = 0;

  // The files with an entry, and their snapshot order.
  std::vector<std::size_t> present;
  std::vector<std::size_t> order;
  bool rewrite = false;

  SnapshotBuild(std::string_view workspaceRoot, const std::optional<std::string>& cachePath,
                const std::optional<std::set<std::string>>& candidates, SnapshotKind snapshotKind,
                SnapshotContent asked)
      : cacheURL(cachePath), candidatePaths(candidates), kind(snapshotKind), content(asked) {
    built.parts.root = platform::standardizedPath(workspaceRoot);
    snapshotKey =
        SnapshotKey{root(), cacheURL, kind, content.outboundLinks, content.outboundLinks && content.linkGraph};
  }

  const std::string& root() const { return built.parts.root; }

  // A kept snapshot of the same kind, whose cache file is still the one it
  // was read from, makes reading that file again unnecessary unless the walk
  // finds a file changed.
  void findWarmAndOpenCache() {
    warmable = !candidatePaths && warmSnapshots().enabled();
    strict = warmable && !cacheURL;
    if (warmable) {
      if (cacheURL) {
        stampBefore = regularFileStamp(*cacheURL);
      }
      warm = warmSnapshots().find(snapshotKey, [&](const WarmSnapshot& kept) {
        return !cacheURL || (stampBefore && kept.cacheFile == *stampBefore);
      });
    }
  }

  // Walks the workspace (or checks the candidates); true when the kept
  // snapshot found before would be built again as it is. The cache is
  // opened (its header and keys) meanwhile, as one more task of the pool;
  // its records are decoded later, only those that are reused.
  bool walkMatchesWarm() {
    walkStarted = nowNanoseconds();
    const bool openCache = cacheURL && !warm;
    platform::parallelForEach(openCache ? 2 : 1, [&](std::size_t task) {
      if (task == 1) {
        openCacheFile();
      } else if (candidatePaths) {
        walk.files = candidateFiles(root(), *candidatePaths);
      } else {
        walk = walkWorkspace(root(), strict);
      }
    });
    // A root that cannot be listed is a workspace gone, never an empty one
    // (nor one a kept snapshot answers for).
    if (!candidatePaths && !walk.rootListed) {
      throw state::WorkspaceUnavailableError();
    }
    const std::vector<MarkdownFile>& files = walk.files;
    // The tree links are resolved in; with candidates it is not known.
    linkTree = cacheURL && !candidatePaths ? treeFingerprint(walk) : std::string();
    return warm && (strict ? walk == warm->walk : files == warm->files && linkTree == warm->linkTree);
  }

  // The walk as seen, before parsing takes its lists over.
  void keepWalkAsSeen() {
    if (strict && !walk.skippedNames && walk.uncertain.empty()) {
      strictWalk = walk;
    }
  }

  // Opens the cache, and reads its links now when this snapshot reads them.
  void openCacheFile() {
    cache = StoredFile::open(*cacheURL);
    if (cache && (content.outboundLinks || kind == SnapshotKind::graph)) {
      cache->readLinks();
    }
  }

  // A kept snapshot found, which the walk does not match, left the cache unopened.
  void openCacheIfNotYet() {
    if (cacheURL && !cache) {
      openCacheFile();
    }
  }

  // Where each listed file's record is in the cache and whether it is
  // reused: only while the file shows the stamp the record was made from. A
  // record that is damaged (or malformed) is no record: its file is parsed
  // again and the cache written back without the damage. Files are matched
  // with their records on every core.
  void matchRecords() {
    const std::vector<MarkdownFile>& files = walk.files;
    // The position of each file's record in the cache file, which was
    // written in snapshot order: a guess at the order that is cheap to check.
    cachePositions.assign(files.size(), kNoRecord);
    reused.assign(files.size(), 0);
    made.assign(files.size(), nullptr);
    // The context reader's record of each listed file, kept through a rewrite.
    contextPositions.assign(files.size(), kNoRecord);
    listedWithRecord = 0;
    anyReadWhole = false;
    if (kind == SnapshotKind::graph) {
      reusedTypedLinks.assign(files.size(), {});
    }
    damagedRecords = 0;
    if (!cache) {
      return;
    }
    const bool contextKeys = cache->hasContextKeys();
    std::atomic<std::size_t> damaged = 0;
    constexpr std::size_t kFilesPerTask = 256;
    platform::parallelForEach((files.size() + kFilesPerTask - 1) / kFilesPerTask, [&](std::size_t task) {
      const std::size_t end = std::min(files.size(), (task + 1) * kFilesPerTask);
      for (std::size_t index = task * kFilesPerTask; index < end; ++index) {
        const MarkdownFile& file = files[index];
        if (contextKeys) {
          if (const auto context = cache->find(ParseCache::contextKey(file.url))) {
            contextPositions[index] = *context;
          }
        }
        const auto found = cache->find(file.url);
        if (!found) {
          continue;
        }
        cachePositions[index] = *found;
        const auto facts = cache->facts(*found);
        if (!facts) {
          damaged.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        if (facts->contextOnly == true || !facts->stamp || *facts->stamp != file.stamp) {
          continue;
        }
        // Links that the snapshot will decode must be sound too.
        if ((content.outboundLinks || kind == SnapshotKind::graph) && !cache->linksIntact(*found)) {
          damaged.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        // A record without typed links serves the graph only when it says
        // the file has none: a link that leads nowhere shows in no other field.
        if (kind == SnapshotKind::graph) {
          std::vector<MarkdownOutboundLink>& links = reusedTypedLinks[index];
          if (!cache->decodeTypedLinks(*found, links)) {
            links.clear();
            damaged.fetch_add(1, std::memory_order_relaxed);
            continue;
          }
          if (links.empty() && !facts->noTypedLinks) {
            continue;
          }
        }
        // A record whose path is not its key (no writer of ours makes one)
        // is not sorted by its key.
        reused[index] = facts->pathIsKey ? kDecodedInPlace : kReadWhole;
      }
    });
    damagedRecords = damaged;
    anyReadWhole = std::find(reused.begin(), reused.end(), kReadWhole) != reused.end();
    for (std::size_t index = 0; index < files.size(); ++index) {
      listedWithRecord += cachePositions[index] != kNoRecord ? 1 : 0;
    }
  }

  // Goes on as with no cache: a record whose bytes match their checksum
  // does not decode (no writer of ours makes one).
  void forgetCache() {
    cache.reset();
    wholeRecords.clear();
    toParse.clear();
    parsed.clear();
    parsedCount = 0;
    present.clear();
    order.clear();
    matchRecords();
  }

  // Where a link leads depends on which files exist, not only on the file
  // that holds it: in a tree other than the one the kept records were
  // resolved in (a file added, removed or renamed), a record may name a
  // target that is gone or miss one that now exists. Their typed links, kept
  // whole, are then resolved again, which costs no file a read; a snapshot
  // that reads no links leaves them as they are and writes the cache as
  // resolved in no one tree. Without a walk (candidates) the tree is not
  // known: only the same files in a cache resolved in one tree keep theirs.
  void decideWhatToResolve() {
    const std::vector<MarkdownFile>& files = walk.files;
    const std::size_t snapshotKeys = cache ? cache->snapshotKeyCount() : 0;
    const bool setChanged = cache && (listedWithRecord < files.size() || snapshotKeys > listedWithRecord);
    otherTree = cache && (candidatePaths ? setChanged || cache->linkTree().empty() : cache->linkTree() != linkTree);
    relink = otherTree && (content.outboundLinks || kind == SnapshotKind::graph);
    const bool anyToParse = std::find(reused.begin(), reused.end(), 0) != reused.end();

    // One parser and one wikilink stem index serve every task: the index is
    // built once, on the first stem lookup.
    if (relink || anyToParse) {
      resolver = std::make_shared<const WikilinkTargetResolver>(root(), candidatePaths ? nullptr : knownTree(walk));
      parser.emplace(root(), resolver);
    }
  }

  // Reads whole the reused records that cannot be decoded straight into the
  // snapshot: all of them when their links are resolved again, else those
  // whose path is not their key. A record whose links lead where they did is
  // written back as it was read.
  void readWholeRecords() {
    if (!relink && !anyReadWhole) {
      return;
    }
    const std::vector<MarkdownFile>& files = walk.files;
    wholeRecords.resize(files.size());
    constexpr std::size_t kRecordsPerTask = 64;
    platform::parallelForEach((files.size() + kRecordsPerTask - 1) / kRecordsPerTask, [&](std::size_t task) {
      const std::size_t end = std::min(files.size(), (task + 1) * kRecordsPerTask);
      for (std::size_t index = task * kRecordsPerTask; index < end; ++index) {
        if (reused[index] == 0) {
          continue;
        }
        const uint32_t position = cachePositions[index];
        if (!relink && reused[index] != kReadWhole) {
          continue;
        }
        auto whole = cache->decode(position);
        reused[index] = 0;
        if (!whole) {
          continue;  // parsed instead
        }
        Record& record = wholeRecords[index];
        record = std::move(*whole);
        if (relink) {
          const std::vector<MarkdownOutboundLink> before = record.typedLinks;
          record.entry.outboundLinks = parser->resolveLinks(record.typedLinks, record.entry.path);
          if (record.typedLinks != before) {
            record.stored = {};
          }
        }
        made[index] = &record;
      }
    });
  }

  // Parses in parallel the files that have no usable record.
  void parseTheRest() {
    const std::vector<MarkdownFile>& files = walk.files;
    for (std::size_t index = 0; index < files.size(); ++index) {
      if (reused[index] == 0 && made[index] == nullptr) {
        toParse.push_back(index);
      }
    }

    parsed.resize(toParse.size());
    std::vector<char> parsedOK(toParse.size(), 0);
    if (!toParse.empty()) {
      if (!parser) {
        resolver = std::make_shared<const WikilinkTargetResolver>(root(), candidatePaths ? nullptr : knownTree(walk));
        parser.emplace(root(), resolver);
      }
      // Files are opened beneath the root held open; a root that cannot be
      // opened leaves every file out, like unreadable ones.
      const auto folder = platform::ConfinedRoot::open(root());
      platform::parallelForEach(folder ? toParse.size() : 0, [&](std::size_t task) {
        const MarkdownFile& file = files[toParse[task]];
        try {
          auto document = parser->parseWithLinks(*folder, file.url);
          if (!document) {
            return;
          }
          Record& record = parsed[task];
          record.entry = std::move(document->entry);
          // Every record keeps its typed links, so that they can be resolved
          // again in another tree; a reader that needs none skips them.
          record.noTypedLinks = document->outboundLinks.empty();
          record.typedLinks = std::move(document->outboundLinks);
          // What was read, not what the walk saw: the file may have changed
          // (or been replaced) in between.
          record.fileSize = document->fileSize;
          record.modifiedAt = record.entry.modifiedAt;
          record.stamp = document->stamp;
          record.contextOnly = false;
          parsedOK[task] = 1;
        } catch (const std::exception&) {
          // A file that cannot be parsed is left out, like an unreadable one.
        }
      });
    }
    for (std::size_t task = 0; task < toParse.size(); ++task) {
      if (parsedOK[task] != 0) {
        made[toParse[task]] = &parsed[task];
        ++parsedCount;
      }
    }
  }

  // Sorts the files that have an entry. The cache file was written in
  // snapshot order, so with few new files its order is a guess worth checking.
  void sortPresent() {
    const std::vector<MarkdownFile>& files = walk.files;
    present.reserve(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
      if (reused[index] != 0 || made[index] != nullptr) {
        present.push_back(index);
      }
    }
    // A reused record's path is its key: the listed path.
    std::vector<std::string_view> presentPaths;
    presentPaths.reserve(present.size());
    for (const std::size_t index : present) {
      presentPaths.push_back(made[index] != nullptr ? std::string_view(made[index]->entry.path)
                                                    : std::string_view(files[index].url));
    }
    std::optional<std::vector<std::size_t>> guess;
    constexpr std::size_t kFewNewFiles = 64;
    if (cache && present.size() - std::min(present.size(), listedWithRecord) <= kFewNewFiles) {
      // Cache positions are distinct (each present file has its own
      // record): the files are put in their records' order by position.
      std::vector<uint32_t> slotAt(cache->size(), kNoRecord);
      std::vector<std::size_t> newFiles;
      for (std::size_t slot = 0; slot < present.size(); ++slot) {
        if (cachePositions[present[slot]] != kNoRecord) {
          slotAt[cachePositions[present[slot]]] = static_cast<uint32_t>(slot);
        } else {
          newFiles.push_back(slot);
        }
      }
      guess.emplace();
      guess->reserve(present.size());
      for (const uint32_t slot : slotAt) {
        if (slot != kNoRecord) {
          guess->push_back(slot);
        }
      }
      // A file added since goes where the order puts it among the others.
      for (const std::size_t slot : newFiles) {
        const auto at = std::upper_bound(guess->begin(), guess->end(), slot, [&](std::size_t value, std::size_t other) {
          return !inPathOrder(presentPaths[other], presentPaths[value]);
        });
        guess->insert(at, slot);
      }
    }
    // A cache written in this process's order holds its records sorted: the
    // records of the files still there, with the new ones put in their
    // places, are too.
    const bool sorted =
        guess && !anyReadWhole && cache->snapshotOrder() == platform::localizedCaseInsensitiveOrderName();
    order = pathOrder(presentPaths, std::move(guess), sorted);
  }

  // Decodes the reused records' entries (and typed links) straight into
  // their places in the snapshot, on every core; false when one is malformed.
  bool decodeReusedEntries() {
    SnapshotParts& parts = built.parts;
    parts.entries.clear();
    parts.entries.resize(order.size());
    if (kind == SnapshotKind::graph) {
      parts.typedLinks.clear();
      parts.typedLinks.resize(order.size());
    }
    std::atomic<bool> defect = false;
    constexpr std::size_t kEntriesPerTask = 64;
    platform::parallelForEach((order.size() + kEntriesPerTask - 1) / kEntriesPerTask, [&](std::size_t task) {
      const std::size_t end = std::min(order.size(), (task + 1) * kEntriesPerTask);
      for (std::size_t position = task * kEntriesPerTask; position < end; ++position) {
        const std::size_t index = present[order[position]];
        if (reused[index] == 0) {
          continue;
        }
        if (!cache->decodeEntry(cachePositions[index], content.outboundLinks, parts.entries[position])) {
          defect = true;
          return;
        }
        if (kind == SnapshotKind::graph) {
          parts.typedLinks[position] = std::move(reusedTypedLinks[index]);
        }
      }
    });
    return !defect;
  }

  // Writes the cache in snapshot order when it changed: reused records as
  // they stand in the file they were read from.
  void rewriteCacheIfChanged() {
    const std::vector<MarkdownFile>& files = walk.files;
    const std::size_t staleRecords =
        cache ? cache->snapshotKeyCount() - std::min(cache->snapshotKeyCount(), listedWithRecord) : 0;
    // Damage is always written over: left in place, every later run would
    // parse those files again.
    rewrite = cacheURL && (damagedRecords > 0 ||
                           ((parsedCount > 0 || staleRecords > 0 || relink) && !fewChangesInALargeCache(staleRecords)));
    if (!rewrite) {
      return;
    }
    std::vector<ParseCache::SavedRecord> ordered;
    ordered.reserve(order.size());
    for (const std::size_t slot : order) {
      const std::size_t index = present[slot];
      ordered.push_back({files[index].url, made[index], {cache.get(), cachePositions[index]}});
    }
    // The context reader's records of listed files follow, as they were.
    std::vector<std::string> contextKeys;
    contextKeys.reserve(files.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
      if (contextPositions[index] != kNoRecord) {
        contextKeys.push_back(ParseCache::contextKey(files[index].url));
      }
    }
    std::size_t next = 0;
    for (std::size_t index = 0; index < files.size(); ++index) {
      if (contextPositions[index] != kNoRecord) {
        ordered.push_back({contextKeys[next++], nullptr, {cache.get(), contextPositions[index]}});
      }
    }
    // Records kept from another tree without resolving their links again
    // were resolved in no one tree.
    ParseCache::save(root(), ordered, *cacheURL, otherTree && !relink ? std::string_view() : linkTree,
                     platform::localizedCaseInsensitiveOrderName());
  }

  // Whether this run's changes are few beside a large cache: then it is
  // left as it is. Writing the cache costs its whole size, while parsing the
  // files it does not hold again costs theirs: an agent that adds, removes
  // or edits a note now and then makes the next commands parse that note
  // (each gives the same answer), and the cache is written once the changes
  // add up. Links resolved again are always written: they cost every record.
  bool fewChangesInALargeCache(std::size_t staleRecords) const {
    // Beside this many records, a few files parsed again cost less than
    // writing them all; below it writing is cheap anyway.
    constexpr std::size_t kLargeCacheRecords = 1024;
    constexpr std::size_t kFewFiles = 64;
    // Parsing a byte of Markdown costs about as much as writing this many
    // bytes of cache (with the flush to the disk that every write ends with).
    constexpr uint64_t kCacheBytesPerParsedByte = 32;
    if (!cache || relink || cache->size() < kLargeCacheRecords || parsedCount > kFewFiles || staleRecords > kFewFiles) {
      return false;
    }
    uint64_t parsedBytes = 0;
    for (std::size_t task = 0; task < toParse.size(); ++task) {
      parsedBytes += static_cast<uint64_t>(std::max<int64_t>(0, parsed[task].fileSize));
    }
    return parsedBytes * kCacheBytesPerParsedByte <= cache->fileBytes();
  }

  // Moves the entries made here into their places in the snapshot.
  void handOverMadeEntries() {
    if (std::all_of(made.begin(), made.end(), [](const Record* record) { return record == nullptr; })) {
      return;
    }
    SnapshotParts& parts = built.parts;
    constexpr std::size_t kEntriesPerTask = 512;
    platform::parallelForEach((order.size() + kEntriesPerTask - 1) / kEntriesPerTask, [&](std::size_t task) {
      const std::size_t end = std::min(order.size(), (task + 1) * kEntriesPerTask);
      for (std::size_t position = task * kEntriesPerTask; position < end; ++position) {
        Record* record = made[present[order[position]]];
        if (record == nullptr) {
          continue;
        }
        MetadataIndexEntry& entry = parts.entries[position];
        entry = std::move(record->entry);
        if (!content.outboundLinks) {
          // Freshly parsed entries have them; the caller asked for none.
          std::vector<std::string>().swap(entry.outboundLinks);
        }
        if (kind == SnapshotKind::graph) {
          parts.typedLinks[position] = std::move(record->typedLinks);
        }
      }
    });
  }

  // Kept when the next run, finding the same files, would reuse every record
  // of the same cache file and write nothing: the file was read as it is now
  // and not rewritten, and every listed file had its record.
  void chooseWhatToKeep() {
    const std::vector<MarkdownFile>& files = walk.files;
    const bool keepCached = warmable && cacheURL && cache && !rewrite && present.size() == files.size() &&
                            stampBefore && regularFileStamp(*cacheURL) == stampBefore;
    const bool keepParsed = strictWalk && present.size() == files.size() &&
                            !(resolver && resolver->consultedFileSystem()) && settled(*strictWalk, walkStarted) &&
                            std::all_of(present.begin(), present.end(), [&](std::size_t index) {
                              return made[index] != nullptr && made[index]->stamp == files[index].stamp;
                            });
    if (keepCached || keepParsed) {
      built.toKeep = std::make_shared<WarmSnapshot>();
      built.toKeep->key = snapshotKey;
      if (keepCached) {
        built.toKeep->cacheFile = *stampBefore;
        built.toKeep->files = files;
        built.toKeep->linkTree = linkTree;
      } else {
        built.toKeep->walk = std::move(*strictWalk);
      }
    }
  }
};

BuiltSnapshot buildSnapshot(std::string_view workspaceRoot, const std::optional<std::string>& cacheURL,
                            const std::optional<std::set<std::string>>& candidatePaths, SnapshotKind kind,
                            SnapshotContent content = {}) {
  SnapshotBuild build(workspaceRoot, cacheURL, candidatePaths, kind, content);
  // The workers come up while the cache is opened and the root listed.
  platform::startWorkers();
  build.findWarmAndOpenCache();
  if (build.walkMatchesWarm()) {
    build.built.warm = std::move(build.warm);
    return std::move(build.built);
  }
  build.keepWalkAsSeen();
  build.openCacheIfNotYet();
  build.matchRecords();
  // A malformed record found on the way makes the cache no cache, as if it
  // had failed to read: the build starts again without it.
  for (;;) {
    build.decideWhatToResolve();
    build.readWholeRecords();
    build.parseTheRest();
    build.sortPresent();
    if (build.decodeReusedEntries()) {
      break;
    }
    build.forgetCache();
  }
  build.rewriteCacheIfChanged();
  build.handOverMadeEntries();
  build.chooseWhatToKeep();
  return std::move(build.built);
}

// Entries come sorted from `buildSnapshot`.
MetadataIndexQuerySnapshot assemble(SnapshotParts& parts, platform::Date now, bool withLinkGraph = true) {
  MetadataIndexQuerySnapshot snapshot;
  snapshot.workspaceRoot = parts.root;
  snapshot.builtAt = now;
  if (withLinkGraph) {
    snapshot.linkGraph = buildLinkGraph(parts.entries);
  }
  snapshot.entries = std::move(parts.entries);
  return snapshot;
}

}  // namespace

std::vector<MarkdownFile> markdownFiles(std::string_view root) {
  WorkspaceWalk walk = walkWorkspace(root);
  if (!walk.rootListed) {
    throw state::WorkspaceUnavailableError();
  }
  return std::move(walk.files);
}

void keepSnapshotsWarm(bool keep) {
  warmSnapshots().enable(keep);
}

MetadataIndexQuerySnapshot liveSnapshot(std::string_view workspaceRoot, const std::optional<std::string>& cacheURL,
                                        platform::Date now, const std::optional<std::set<std::string>>& candidatePaths,
                                        SnapshotContent content) {
  BuiltSnapshot built = buildSnapshot(workspaceRoot, cacheURL, candidatePaths, SnapshotKind::plain, content);
  if (built.warm) {
    return copied(*built.warm->snapshot, now);
  }
  MetadataIndexQuerySnapshot snapshot = assemble(built.parts, now, content.outboundLinks && content.linkGraph);
  if (built.toKeep) {
    built.toKeep->snapshot = std::make_shared<const MetadataIndexQuerySnapshot>(copied(snapshot, now));
    keepWarm(std::move(built.toKeep));
  }
  return snapshot;
}

std::shared_ptr<const MetadataIndexQuerySnapshot> sharedLiveSnapshot(std::string_view workspaceRoot,
                                                                     const std::optional<std::string>& cacheURL,
                                                                     platform::Date now, SnapshotContent content) {
  BuiltSnapshot built = buildSnapshot(workspaceRoot, cacheURL, std::nullopt, SnapshotKind::plain, content);
  if (built.warm) {
    return built.warm->snapshot;
  }
  auto snapshot = std::make_shared<const MetadataIndexQuerySnapshot>(
      assemble(built.parts, now, content.outboundLinks && content.linkGraph));
  if (built.toKeep) {
    built.toKeep->snapshot = snapshot;
    keepWarm(std::move(built.toKeep));
  }
  return snapshot;
}

LinkGraph linkGraphOf(const std::vector<MetadataIndexEntry>& entries) {
  return buildLinkGraph(entries);
}

namespace {

GraphSnapshot assembleGraph(SnapshotParts& parts, platform::Date now, SnapshotContent content) {
  GraphSnapshot graph;
  graph.query = assemble(parts, now, content.outboundLinks && content.linkGraph);
  for (std::size_t position = 0; position < graph.query.entries.size(); ++position) {
    graph.typedLinksByPath.insert_or_assign(graph.query.entries[position].path, std::move(parts.typedLinks[position]));
  }
  return graph;
}

void keepGraph(std::shared_ptr<WarmSnapshot> kept, std::shared_ptr<const GraphSnapshot> graph) {
  kept->snapshot = std::shared_ptr<const MetadataIndexQuerySnapshot>(graph, &graph->query);
  kept->graph = std::move(graph);
  keepWarm(std::move(kept));
}

}  // namespace

GraphSnapshot liveGraphSnapshot(std::string_view workspaceRoot, const std::optional<std::string>& cacheURL,
                                platform::Date now, SnapshotContent content) {
  BuiltSnapshot built = buildSnapshot(workspaceRoot, cacheURL, std::nullopt, SnapshotKind::graph, content);
  if (built.warm) {
    GraphSnapshot copy = *built.warm->graph;
    copy.query.builtAt = now;
    return copy;
  }
  GraphSnapshot graph = assembleGraph(built.parts, now, content);
  if (built.toKeep) {
    keepGraph(std::move(built.toKeep), std::make_shared<const GraphSnapshot>(graph));
  }
  return graph;
}

std::shared_ptr<const GraphSnapshot> sharedLiveGraphSnapshot(std::string_view workspaceRoot,
                                                             const std::optional<std::string>& cacheURL,
                                                             platform::Date now, SnapshotContent content) {
  BuiltSnapshot built = buildSnapshot(workspaceRoot, cacheURL, std::nullopt, SnapshotKind::graph, content);
  if (built.warm) {
    return built.warm->graph;
  }
  auto graph = std::make_shared<const GraphSnapshot>(assembleGraph(built.parts, now, content));
  if (built.toKeep) {
    keepGraph(std::move(built.toKeep), graph);
  }
  return graph;
}

std::string validatedRelativeTarget(std::string_view target, std::string_view root) {
  const std::string standardizedRoot = platform::standardizedPath(root);
  const std::string path = platform::standardizedPath(
      target.starts_with('/') ? std::string(target) : platform::childPath(standardizedRoot, target));
  if (!platform::isAtOrBelow(path, standardizedRoot)) {
    throw state::CommandError(state::ExitCode::usage, "Path '" + std::string(target) + "' is outside the workspace.");
  }
  if (!platform::statFollow(path)) {
    throw state::CommandError(state::ExitCode::usage,
                              "Path '" + std::string(target) + "' does not exist in the workspace.");
  }
  if (path == standardizedRoot) {
    return path;
  }
  const std::size_t prefix = standardizedRoot.ends_with('/') ? standardizedRoot.size() : standardizedRoot.size() + 1;
  return path.substr(prefix);
}

}  // namespace nimbrook::metadata::LiveSnapshot
