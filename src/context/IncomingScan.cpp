// SPDX-License-Identifier: MIT
#include "context/IncomingScan.hpp"

#include "context/AsciiText.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>

namespace nimbrook::context {

namespace {

using Reason = CoverageReason;

/// The longest path the system takes, its terminating zero included.
constexpr std::size_t kPathLimit = 4096;

/// Three-way order of `x` and `y`, each followed by a "/" when its flag says
/// so, by bytes.
int compareWithSlash(std::string_view x, bool xSlash, std::string_view y, bool ySlash) {
  const std::size_t common = std::min(x.size(), y.size());
  const int order = common == 0 ? 0 : std::memcmp(x.data(), y.data(), common);
  if (order != 0) {
    return order < 0 ? -1 : 1;
  }
  const auto at = [](std::string_view text, bool slash, std::size_t index) {
    if (index < text.size()) {
      return static_cast<int>(static_cast<unsigned char>(text[index]));
    }
    return slash && index == text.size() ? static_cast<int>('/') : -1;
  };
  for (std::size_t index = common;; ++index) {
    const int left = at(x, xSlash, index);
    const int right = at(y, ySlash, index);
    if (left != right) {
      return left < right ? -1 : 1;
    }
    if (left < 0) {
      return 0;
    }
  }
}

/// The order of two names of one folder, as the scan visits them: by their
/// scalars (canonically composed), a folder's name as if the "/" that every
/// path beneath it continues with followed it, so that the files are met in
/// the order of their paths; names canonically equivalent but spelt apart
/// by their bytes.
int compareWalkNames(std::string_view a, bool aFolder, std::string_view b, bool bFolder) {
  if (a == b && aFolder == bFolder) {
    return 0;
  }
  std::string composedA;
  std::string composedB;
  if (!platform::isNFC(a)) {
    composedA = platform::toNFC(a);
  }
  if (!platform::isNFC(b)) {
    composedB = platform::toNFC(b);
  }
  const int order =
      compareWithSlash(composedA.empty() ? a : composedA, aFolder, composedB.empty() ? b : composedB, bFolder);
  if (order != 0) {
    return order;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

/// Appends the catalog record of the entry at `relativePath` to `out`.
void appendCatalogRecord(std::string& out, std::string_view relativePath, const platform::FileStatus& info) {
  const auto number = [&out](auto value) {
    std::array<char, 24> digits{};
    out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
  };
  const auto pair = [&](int64_t nanoseconds) {
    number(nanoseconds / 1000000000);
    out.push_back(':');
    number(nanoseconds % 1000000000);
  };
  out.append(relativePath);
  out.push_back('\x1f');
  number(info.mode & 0xFFFF);
  out.push_back('\x1f');
  number(info.device);
  out.push_back(':');
  number(info.inode);
  out.push_back('\x1f');
  number(info.size);
  out.push_back('\x1f');
  pair(info.modificationTimeNanoseconds);
  out.push_back('\x1f');
  pair(info.changeTimeNanoseconds);
}

/// Rules out, from its bytes alone, a document that cannot name a file of a
/// given stem, so that most of a scan's documents need no parse at all.
///
/// A link or frontmatter value that resolves to a file holds the file's stem
/// in the last component that is left of its path, except for a path that
/// ends in "." or ".." (or is empty), which ends in a folder on the way to
/// the document itself. Such a text is the bytes as written, save for what
/// backslash escapes, character references and percent escapes spell, and
/// save for the few characters beyond ASCII that lowercasing or NFC turn
/// into ASCII (U+0130, U+037E, U+1FEF, U+212A). Frontmatter values are
/// compared without regard to case, and multi-line values are joined with
/// white space, which a plain stem does not hold. So a document whose bytes
/// hold none of those, whose path does not hold the stem and whose bytes do
/// not hold it in any ASCII case names no file of that stem.
class StemSearch {
 public:
  explicit StemSearch(std::string_view stem) : m_stem(stem) {
    m_plain = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte > 0x20 && byte < 0x7F && c != '\\';
    });
  }

  /// Whether the document at `relativePath` with `bytes` (valid UTF-8) may
  /// name a file of the stem.
  bool mayName(std::string_view bytes, std::string_view relativePath) const {
    if (!m_plain || containsIgnoringASCIICase(relativePath, m_stem)) {
      return true;
    }
    const std::size_t last = m_stem.size() - 1;
    std::size_t at = 0;
#if defined(__SSE2__)
    // Sixteen positions at a time: a position is looked at closely only
    // when its byte may start an escape or a character beyond ASCII that
    // matters, or when it and the byte the stem's end would fall on match
    // the stem's first and last letters (a letter matches in either case:
    // setting bit 0x20 lowercases it, and what else it lets through is
    // compared exactly below).
    const auto folding = [](char c) { return static_cast<char>(isASCIILetter(c) ? 0x20 : 0); };
    const __m128i firstFold = _mm_set1_epi8(folding(m_stem.front()));
    const __m128i firstByte = _mm_set1_epi8(foldedASCII(m_stem.front()));
    const __m128i lastFold = _mm_set1_epi8(folding(m_stem.back()));
    const __m128i lastByte = _mm_set1_epi8(foldedASCII(m_stem.back()));
    for (; at + last + 16 <= bytes.size(); at += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at));
      const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + at + last));
      const __m128i starts = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(block, firstFold), firstByte),
                                           _mm_cmpeq_epi8(_mm_or_si128(ends, lastFold), lastByte));
      __m128i special = _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'));
      for (const char c : {'%', '&', '\xC4', '\xCD', '\xE1', '\xE2'}) {
        special = _mm_or_si128(special, _mm_cmpeq_epi8(block, _mm_set1_epi8(c)));
      }
      for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(starts, special))); mask != 0;
           mask &= mask - 1) {
        if (mayNameAt(bytes, at + static_cast<std::size_t>(__builtin_ctz(mask)))) {
          return true;
        }
      }
    }
#endif
    for (; at < bytes.size(); ++at) {
      if (mayNameAt(bytes, at)) {
        return true;
      }
    }
    return false;
  }

 private:
  static bool isASCIILetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }

  /// Whether the stem starts at `at` in any ASCII case, or the text there
  /// may stand for other characters than it is written with.
  bool mayNameAt(std::string_view bytes, std::size_t at) const {
    const std::string_view text = bytes.substr(at);
    switch (text[0]) {
    case '\\':
      return true;
    case '%':
      return text.size() > 2 && hexValue(text[1]) >= 0 && hexValue(text[2]) >= 0;
    case '&':
      return text.size() > 1 && (text[1] == '#' || isASCIILetter(text[1]));
    case '\xC4':
    case '\xCD':
    case '\xE1':
    case '\xE2':
      if (text.starts_with("\xC4\xB0") || text.starts_with("\xCD\xBE") || text.starts_with("\xE1\xBF\xAF") ||
          text.starts_with("\xE2\x84\xAA")) {
        return true;
      }
      break;
    default:
      break;
    }
    return text.size() >= m_stem.size() && std::equal(m_stem.begin(), m_stem.end(), text.begin(),
                                                      [](char a, char b) { return foldedASCII(a) == foldedASCII(b); });
  }

  std::string m_stem;
  bool m_plain = false;
};

}  // namespace

std::string relationKey(const Relation& r) {
  return r.source + '\x1f' + r.target + '\x1f' + r.type + '\x1f' + r.field.value_or("") + '\x1f' +
         std::string(rawValue(r.direction));
}

/// The order of two workspace-relative file paths: the order of their
/// scalars (canonically composed), which is the order the scan meets them
/// in; paths that differ only in how equivalent names are spelt, component
/// by component as the scan meets them.
int compareSourcePaths(std::string_view a, std::string_view b) {
  std::size_t fromA = 0;
  std::size_t fromB = 0;
  while (true) {
    const std::size_t slashA = a.find('/', fromA);
    const std::size_t slashB = b.find('/', fromB);
    const bool folderA = slashA != std::string_view::npos;
    const bool folderB = slashB != std::string_view::npos;
    const std::string_view nameA = a.substr(fromA, folderA ? slashA - fromA : std::string_view::npos);
    const std::string_view nameB = b.substr(fromB, folderB ? slashB - fromB : std::string_view::npos);
    if (nameA != nameB || folderA != folderB) {
      return compareWalkNames(nameA, folderA, nameB, folderB);
    }
    if (!folderA) {
      return 0;
    }
    fromA = slashA + 1;
    fromB = slashB + 1;
  }
}

class IncomingScan::Walk {
 public:
  Walk(RelationsEngine& engine, ReadEngine& reader, const Request& request, const ReadSnapshot& anchor, ScanState& scan,
       std::map<std::string, Relation>& tuples)
      : m_engine(engine), m_reader(reader), m_request(request), m_anchor(anchor), m_scan(scan), m_tuples(tuples),
        m_root(reader.paths().canonicalRootPath()) {}

  void run() {
    walk();
    learnLinks();
    // The catalog parts depend on the walk alone: they are digested while
    // the files are read ahead, not one by one with the scan.
    platform::parallelForEach(2, [this](std::size_t task) {
      if (task == 0) {
        prefetch();
      } else {
        std::size_t next = 0;
        digestCatalog(next, "");
      }
    });
    m_next = 0;
    visit("");
  }

  /// The names the folder `relativeDirectory` holds, counted up to one past
  /// `maximum` (one past it for a folder that cannot be listed).
  int64_t namesIn(const std::string& relativeDirectory, int64_t maximum) const {
    platform::FileResult<platform::OpenDirectory> directory = openFolder(relativeDirectory);
    const platform::FileResult<std::vector<platform::DirectoryEntry>> names =
        namesOf(directory, static_cast<std::size_t>(maximum));
    return names ? static_cast<int64_t>(names->size()) : maximum + 1;
  }

  /// The entries a scan from the root must list before it meets its first
  /// Markdown file (or all of them, when it meets none), when that is at
  /// most `maximum`.
  std::optional<int64_t> entriesToFirstFile(int64_t maximum) const {
    int64_t listed = 0;
    if (!seekFirstFile("", maximum, listed)) {
      return std::nullopt;
    }
    return listed;
  }

  /// The size of the file at `relativePath` (the one a symbolic link leads
  /// to), or `listedSize` when it cannot be opened.
  int64_t sizeOf(const std::string& relativePath, int64_t listedSize) const {
    try {
      return m_reader.paths().open(relativePath, ConfinedReader::Markdown::required, false)->size();
    } catch (const ConfinedReadError&) {
      return listedSize;
    }
  }

 private:
  /// The folder `relativeDirectory` ("" for the root) opened for listing.
  platform::FileResult<platform::OpenDirectory> openFolder(const std::string& relativeDirectory) const {
    return platform::OpenDirectory::open(relativeDirectory.empty() ? m_root
                                                                   : platform::joinPath(m_root, relativeDirectory));
  }

  /// The names `directory` holds, read up to one past `maximum`, or why it
  /// could not be opened or read.
  static platform::FileResult<std::vector<platform::DirectoryEntry>> namesOf(
      platform::FileResult<platform::OpenDirectory>& directory, std::size_t maximum) {
    if (!directory) {
      return directory.error();
    }
    return directory->entries(maximum);
  }

  /// Lists the folder `relativeDirectory` and the folders in it in scan
  /// order, counting the names into `listed`, until a Markdown file is met
  /// (true, in the result's value) or `maximum` names would be exceeded
  /// (nothing).
  std::optional<bool> seekFirstFile(const std::string& relativeDirectory, int64_t maximum, int64_t& listed) const {
    const Listing listing = listFolder(relativeDirectory, std::max<int64_t>(0, maximum - listed));
    if (listing.failed) {
      return false;
    }
    if (listing.truncated) {
      return std::nullopt;
    }
    listed += listing.names;
    for (const Examined& entry : listing.entries) {
      if (entry.role == Examined::Role::markdown) {
        return true;
      }
      if (entry.role == Examined::Role::folder) {
        const std::optional<bool> found =
            seekFirstFile(listing.records.substr(entry.recordStart, entry.pathLength), maximum, listed);
        if (!found || *found) {
          return found;
        }
      }
    }
    return false;
  }

  /// A Markdown file the scan may read, in scan order.
  struct Candidate {
    std::string relativePath;
    int64_t listedSize = 0;
  };

  /// One entry of a folder, examined without following links: what the
  /// scan does with it, and where its record lies in the folder's `records`
  /// (the record of an examined entry begins with its relative path).
  struct Examined {
    enum class Role : uint8_t {
      /// Could not be examined: a failed-entry record, nothing more.
      failed,
      /// A folder, visited in turn.
      folder,
      /// A regular file or a symbolic link, not Markdown by its name.
      file,
      /// A Markdown file with a safe relative path: the scan handles it.
      markdown,
      /// A Markdown file whose relative path is not safe.
      unsafeMarkdown,
      /// Anything else: a record and nothing more.
      other,
    };
    Role role = Role::other;
    /// A Markdown file other than the anchor: the next of the folder's
    /// `candidates`.
    bool candidate = false;
    /// A symbolic link.
    bool link = false;
    std::size_t recordStart = 0;
    std::size_t recordLength = 0;
    std::size_t pathLength = 0;
    int64_t size = 0;
  };

  /// One folder as the walk found it.
  struct Listing {
    bool failed = false;
    /// More names than the file allowance left: nothing of it is visited.
    bool truncated = false;
    /// The names listed, version-control folders included.
    int64_t names = 0;
    /// The records of `entries`, in order, joined with U+001E: the directory
    /// record after its head.
    std::string records;
    /// In name order, version-control folders left out.
    std::vector<Examined> entries;
    /// The Markdown files the scan may read, in name order.
    std::vector<Candidate> candidates;
    /// Names the walk does not look beneath: version-control folders and
    /// entries that could not be examined.
    std::vector<std::string> unexamined;
  };

  /// A folder of the parallel pass of the walk: its listing, when that pass
  /// made it, and where its subfolders (in name order) begin in the pass.
  struct Folder {
    std::string relativeDirectory;
    std::optional<Listing> listing;
    std::size_t firstSubfolder = 0;
  };

  /// A file read ahead, with its candidates that point at the anchor.
  struct ReadAhead {
    ReadEngine::PrefetchedFile file;
    std::vector<RelationsEngine::Candidate> pointing;
  };

  /// The entries and bytes the page may list and consume: its limits, and
  /// what the prefix a continuation re-verifies took besides.
  int64_t fileAllowance() const { return saturatingAdd(m_request.maxScanFiles, m_scan.freeEntries); }
  int64_t byteAllowance() const { return saturatingAdd(m_request.maxScanBytes, m_scan.freeBytes); }

  bool isAnchor(const std::string& relativePath) const {
    if (relativePath == m_anchor.source.path) {
      return true;
    }
    if (m_root.empty() || relativePath.empty() || relativePath.front() == '/') {
      return platform::joinPath(m_root, relativePath) == m_anchor.canonicalPath;
    }
    // The root joined with the path, compared without being built: it is
    // asked for every Markdown file of the walk and of the scan.
    const std::string_view canonical = m_anchor.canonicalPath;
    const bool slash = m_root.back() != '/';
    return canonical.size() == m_root.size() + (slash ? 1 : 0) + relativePath.size() && canonical.starts_with(m_root) &&
           (!slash || canonical[m_root.size()] == '/') && canonical.ends_with(relativePath);
  }

  /// Lists and examines the folder `relativeDirectory`, reading no more
  /// than one name past `allowance`; a folder with more is truncated and
  /// nothing of it is examined. Safe on any thread.
  Listing listFolder(const std::string& relativeDirectory, int64_t allowance) const {
    Listing listing;
    platform::FileResult<platform::OpenDirectory> directory = openFolder(relativeDirectory);
    platform::FileResult<std::vector<platform::DirectoryEntry>> names =
        namesOf(directory, static_cast<std::size_t>(allowance));
    if (!names) {
      listing.failed = true;
      return listing;
    }
    listing.names = static_cast<int64_t>(names->size());
    if (listing.names > allowance) {
      listing.truncated = true;
      return listing;
    }
    // Each entry is examined first, so that a folder sorts as the paths
    // beneath it do; each relative to its open folder, but as by its path
    // from the root: a path too long for the system to take fails.
    std::vector<platform::FileResult<platform::FileStatus>> infos;
    infos.reserve(names->size());
    std::string path;
    for (const platform::DirectoryEntry& name : *names) {
      const std::size_t length = relativeDirectory.size() + (relativeDirectory.empty() ? 0 : 1) + name.name.size();
      const bool examinable = m_root.size() + (m_root.back() == '/' ? 0 : 1) + length < kPathLimit;
      infos.push_back(examinable
                          ? directory->statNoFollow(name.name)
                          : platform::FileResult<platform::FileStatus>(platform::FileError{ENAMETOOLONG, name.name}));
    }
    const auto isFolder = [&infos](std::size_t index) {
      return infos[index] && infos[index]->kind == platform::FileKind::directory;
    };
    // The order of `compareWalkNames`, with each name composed once.
    std::vector<std::string> composed(names->size());
    std::vector<std::size_t> order(names->size());
    for (std::size_t index = 0; index < order.size(); ++index) {
      order[index] = index;
      if (!platform::isNFC((*names)[index].name)) {
        composed[index] = platform::toNFC((*names)[index].name);
      }
    }
    const auto key = [&](std::size_t index) {
      return composed[index].empty() ? std::string_view((*names)[index].name) : std::string_view(composed[index]);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const int byKey = compareWithSlash(key(a), isFolder(a), key(b), isFolder(b));
      return byKey != 0 ? byKey < 0 : (*names)[a].name < (*names)[b].name;
    });
    listing.entries.reserve(names->size());
    for (const std::size_t index : order) {
      const platform::DirectoryEntry& name = (*names)[index];
      const platform::FileResult<platform::FileStatus>& info = infos[index];
      path.assign(relativeDirectory);
      if (!path.empty()) {
        path.push_back('/');
      }
      path.append(name.name);
      if (info && info->kind == platform::FileKind::directory && platform::isVersionControlFolder(name.name)) {
        listing.unexamined.push_back(name.name);
        continue;
      }
      if (!listing.entries.empty()) {
        listing.records.push_back('\x1e');
      }
      Examined entry;
      entry.recordStart = listing.records.size();
      if (!info) {
        entry.role = Examined::Role::failed;
        listing.records.append("metadata_error:").append(path);
        listing.unexamined.push_back(name.name);
      } else {
        entry.link = info->kind == platform::FileKind::symbolicLink;
        appendCatalogRecord(listing.records, path, *info);
        entry.pathLength = path.size();
        entry.size = static_cast<int64_t>(info->size);
        if (info->kind == platform::FileKind::directory) {
          entry.role = Examined::Role::folder;
        } else if (info->kind == platform::FileKind::regular || info->kind == platform::FileKind::symbolicLink) {
          if (!ConfinedReader::hasMarkdownExtension(name.name)) {
            entry.role = Examined::Role::file;
          } else if (!platform::isSafeRelativePath(path)) {
            entry.role = Examined::Role::unsafeMarkdown;
          } else {
            entry.role = Examined::Role::markdown;
            if (!isAnchor(path)) {
              entry.candidate = true;
              listing.candidates.push_back({path, entry.size});
            }
          }
        }
      }
      entry.recordLength = listing.records.size() - entry.recordStart;
      listing.entries.push_back(entry);
    }
    return listing;
  }

  /// Lists and examines the folders in scan order into `m_listings`, up to
  /// the listing that exceeds the file allowance, and the Markdown files the
  /// scan may read into `m_candidates`.
  ///
  /// What a folder holds does not depend on the folders before it, so the
  /// folders are first listed on all cores, a level of the tree at a time
  /// and each level in scan order, until the names listed exceed the
  /// largest allowance. The listings are then put in scan order with the
  /// allowance each one has there; a folder the parallel pass did not reach
  /// is listed then.
  void walk() {
    std::vector<Folder> folders(1);
    std::atomic<int64_t> listed{0};
    for (std::size_t level = 0; level < folders.size();) {
      const std::size_t end = folders.size();
      std::atomic<std::size_t> next{level};
      // Each task takes the next folder until none is left, so that the
      // folders are listed in scan order whatever tasks run first, and a
      // task that starts late (a worker waking up) finds the work done.
      platform::parallelForEach(end - level, [&](std::size_t) {
        for (std::size_t index = next.fetch_add(1); index < end; index = next.fetch_add(1)) {
          if (listed.load(std::memory_order_relaxed) > fileAllowance()) {
            return;
          }
          Folder& folder = folders[index];
          folder.listing = listFolder(folder.relativeDirectory, fileAllowance());
          listed.fetch_add(folder.listing->names, std::memory_order_relaxed);
        }
      });
      for (std::size_t index = level; index < end; ++index) {
        folders[index].firstSubfolder = folders.size();
        if (!folders[index].listing) {
          continue;
        }
        // Taken out while `folders` grows.
        Listing listing = std::move(*folders[index].listing);
        for (const Examined& entry : listing.entries) {
          if (entry.role == Examined::Role::folder) {
            folders.push_back({std::string(listing.records, entry.recordStart, entry.pathLength), std::nullopt, 0});
          }
        }
        folders[index].listing = std::move(listing);
      }
      level = end;
    }
    // Room for what the pass found, so that neither grows by copies.
    std::size_t candidates = 0;
    for (const Folder& folder : folders) {
      candidates += folder.listing ? folder.listing->candidates.size() : 0;
    }
    m_listings.reserve(folders.size());
    m_candidates.reserve(candidates);
    int64_t allowed = 0;
    place(&folders, 0, "", allowed);
  }

  /// Puts the listing of the folder `relativeDirectory` and those of its
  /// folders in scan order into `m_listings`, counting the names listed in
  /// `listed`; false once a listing exceeded the allowance. The listings
  /// come from `folders` (the folder's is the one at `index`) when the
  /// parallel pass made them, and are made here otherwise.
  bool place(std::vector<Folder>* folders, std::size_t index, const std::string& relativeDirectory, int64_t& listed) {
    const int64_t allowance = std::max<int64_t>(0, fileAllowance() - listed);
    const bool ahead = folders != nullptr && (*folders)[index].listing;
    Listing listing = ahead ? std::move(*(*folders)[index].listing) : listFolder(relativeDirectory, allowance);
    if (listing.failed) {
      m_unlisted.push_back(relativeDirectory);
      m_listings.push_back(std::move(listing));
      return true;
    }
    if (listing.names > allowance) {
      Listing truncated;
      truncated.truncated = true;
      m_listings.push_back(std::move(truncated));
      return false;
    }
    listed += listing.names;
    std::size_t subfolder = ahead ? (*folders)[index].firstSubfolder : 0;
    std::size_t candidate = 0;
    const std::size_t at = m_listings.size();
    m_listings.push_back(std::move(listing));
    for (std::size_t entry = 0; entry < m_listings[at].entries.size(); ++entry) {
      const Examined examined = m_listings[at].entries[entry];
      if (examined.role == Examined::Role::folder) {
        const bool more =
            ahead ? place(folders, subfolder, (*folders)[subfolder].relativeDirectory, listed)
                  : place(nullptr, 0, m_listings[at].records.substr(examined.recordStart, examined.pathLength), listed);
        ++subfolder;
        if (!more) {
          return false;
        }
      } else if (examined.candidate) {
        m_candidates.push_back(std::move(m_listings[at].candidates[candidate++]));
      }
    }
    return true;
  }

  /// What the scan's link test must know of the workspace's symbolic links:
  /// those that lead to the anchor (a link may name it by theirs), and the
  /// places a link may lead to that nobody looked into (folders that could
  /// not be listed or are not walked, links to folders outside the root).
  /// The walk lists every folder when it is whole; otherwise the workspace
  /// is listed for its links alone, so that every page of a scan knows the
  /// same.
  void learnLinks() {
    std::vector<std::string> links;
    std::set<std::string> unknown;
    const bool whole = std::none_of(m_listings.begin(), m_listings.end(),
                                    [](const Listing& listing) { return listing.truncated || listing.failed; });
    if (whole) {
      for (const Listing& listing : m_listings) {
        for (const Examined& entry : listing.entries) {
          if (entry.link) {
            links.emplace_back(listing.records, entry.recordStart, entry.pathLength);
          }
        }
        unknown.insert(listing.unexamined.begin(), listing.unexamined.end());
      }
    } else {
      findLinks(links, unknown);
    }
    for (const std::string& folder : m_unlisted) {
      if (!folder.empty()) {
        unknown.insert(platform::lastPathComponent(folder));
      }
    }
    // Where each link leads, on all cores: a workspace may hold many.
    enum class Leads : uint8_t { elsewhere, toAnchor, outsideFolder };
    std::vector<Leads> leads(links.size(), Leads::elsewhere);
    platform::parallelForEach(links.size(), [&](std::size_t index) {
      const platform::FileResult<std::string> canonical =
          platform::canonicalPath(platform::childPath(m_root, links[index]));
      if (!canonical) {
        return;
      }
      if (*canonical == m_anchor.canonicalPath) {
        leads[index] = Leads::toAnchor;
      } else if (!platform::isInside(*canonical, m_root)) {
        const platform::FileResult<platform::FileStatus> info = platform::statNoFollow(*canonical);
        if (info && info->kind == platform::FileKind::directory) {
          leads[index] = Leads::outsideFolder;
        }
      }
    });
    std::set<std::string> aliasStems;
    for (std::size_t index = 0; index < links.size(); ++index) {
      const std::string name = platform::lastPathComponent(links[index]);
      if (leads[index] == Leads::toAnchor) {
        aliasStems.insert(RelationsEngine::target(name).stem);
      } else if (leads[index] == Leads::outsideFolder) {
        unknown.insert(name);
      }
    }
    aliasStems.erase(m_target.stem);
    m_target.aliasStems.assign(aliasStems.begin(), aliasStems.end());
    m_target.unknownNames.assign(unknown.begin(), unknown.end());
    m_target.namesDecide = links.empty() && unknown.empty();
    for (const std::vector<std::string>* names : {&m_target.aliasStems, &m_target.unknownNames}) {
      for (const std::string& name : *names) {
        m_stemSearches.emplace_back(name);
      }
    }
  }

  /// Lists the whole workspace for its symbolic links (`links`, by relative
  /// path), on all cores, a level of the tree at a time; `unknown` gets the
  /// names of what cannot be looked into, as the walk would meet them.
  void findLinks(std::vector<std::string>& links, std::set<std::string>& unknown) const {
    std::vector<std::string> level{""};
    while (!level.empty()) {
      struct Found {
        std::vector<std::string> folders;
        std::vector<std::string> links;
        std::vector<std::string> unknown;
      };
      std::vector<Found> found(level.size());
      platform::parallelForEach(level.size(), [&](std::size_t index) {
        const std::string& relativeDirectory = level[index];
        Found& into = found[index];
        platform::FileResult<platform::OpenDirectory> directory = openFolder(relativeDirectory);
        const platform::FileResult<std::vector<platform::DirectoryEntry>> names =
            namesOf(directory, std::numeric_limits<std::size_t>::max() - 1);
        if (!names) {
          if (!relativeDirectory.empty()) {
            into.unknown.push_back(platform::lastPathComponent(relativeDirectory));
          }
          return;
        }
        for (const platform::DirectoryEntry& name : *names) {
          std::string path = relativeDirectory.empty() ? name.name : relativeDirectory + "/" + name.name;
          if (m_root.size() + 1 + path.size() >= kPathLimit) {
            into.unknown.push_back(name.name);
          } else if (name.kind == platform::FileKind::symbolicLink) {
            into.links.push_back(std::move(path));
          } else if (name.kind == platform::FileKind::directory) {
            if (platform::isVersionControlFolder(name.name)) {
              into.unknown.push_back(name.name);
            } else {
              into.folders.push_back(std::move(path));
            }
          }
        }
      });
      std::vector<std::string> next;
      for (Found& into : found) {
        std::move(into.folders.begin(), into.folders.end(), std::back_inserter(next));
        std::move(into.links.begin(), into.links.end(), std::back_inserter(links));
        unknown.insert(into.unknown.begin(), into.unknown.end());
      }
      level = std::move(next);
    }
  }

  /// Whether the document at `relativePath` with `bytes` may name the anchor
  /// (by its own name or a link's) or a place nobody looked into.
  bool mayName(std::string_view bytes, std::string_view relativePath) const {
    return std::any_of(m_stemSearches.begin(), m_stemSearches.end(),
                       [&](const StemSearch& search) { return search.mayName(bytes, relativePath); });
  }

  /// Reads ahead, on all cores, the files the byte budget will let the scan
  /// read as the walk listed them: up to the first one larger than its
  /// allowance, which stops the scan.
  void prefetch() {
    if (!m_reader.canPrefetch()) {
      return;
    }
    const int64_t budget = byteAllowance() - m_scan.budgetConsumed;
    int64_t planned = 0;
    std::size_t count = 0;
    for (const Candidate& candidate : m_candidates) {
      if (candidate.listedSize > m_request.maxInputBytes || candidate.listedSize > budget - planned) {
        break;
      }
      planned += candidate.listedSize;
      ++count;
    }
    // Each task also finds the links that point at the anchor, so that only
    // those outlive it, not the parse. Only the documents that may name the
    // anchor are parsed; while the cache file is unread, only as many bytes
    // of them as it would take less time to parse than to read the cache,
    // and the rest once it is read.
    using AheadParse = ReadEngine::AheadParse;
    m_readAhead.resize(count);
    const bool cacheRead = m_reader.storedRecordsRead();
    const int64_t allowance = m_reader.freshParseAllowance();
    std::atomic<int64_t> parsing = 0;
    const auto readAhead = [&](std::size_t index, bool deferring) {
      const std::string& relativePath = m_candidates[index].relativePath;
      std::vector<RelationsEngine::Candidate> pointing;
      std::optional<ReadEngine::PrefetchedFile> file = m_reader.prefetch(
          relativePath, m_request.maxInputBytes,
          [&](std::string_view bytes) {
            if (!mayName(bytes, relativePath)) {
              return AheadParse::none;
            }
            if (!deferring || cacheRead) {
              return AheadParse::parse;
            }
            const auto size = static_cast<int64_t>(bytes.size());
            for (int64_t taken = parsing.load(); taken + size <= allowance;) {
              if (parsing.compare_exchange_weak(taken, taken + size)) {
                return AheadParse::parse;
              }
            }
            return AheadParse::later;
          },
          [&](const metadata::FrontmatterMap& frontmatter, const std::vector<metadata::MarkdownOutboundLink>& links) {
            pointing = pointingAtAnchor(relativePath, frontmatter, links);
          });
      if (file && file->canonicalPath == m_anchor.canonicalPath) {
        pointing.clear();
      }
      m_readAhead[index] =
          file ? std::optional<ReadAhead>(ReadAhead{std::move(*file), std::move(pointing)}) : std::nullopt;
    };
    platform::parallelForEach(count, [&](std::size_t index) { readAhead(index, true); });
    std::vector<std::size_t> deferred;
    for (std::size_t index = 0; index < count; ++index) {
      if (m_readAhead[index] && m_readAhead[index]->file.deferred) {
        deferred.push_back(index);
      }
    }
    if (!deferred.empty()) {
      m_reader.readStoredRecords();
      platform::parallelForEach(deferred.size(), [&](std::size_t at) { readAhead(deferred[at], false); });
    }
  }

  /// What was read ahead of the file at `relativePath`, if it is the next
  /// file read ahead (files are read ahead in the order the scan meets them).
  ReadAhead* readAheadOf(const std::string& relativePath) {
    if (m_nextAhead >= m_readAhead.size() || m_candidates[m_nextAhead].relativePath != relativePath) {
      return nullptr;
    }
    std::optional<ReadAhead>& ahead = m_readAhead[m_nextAhead++];
    return ahead ? &*ahead : nullptr;
  }

  /// Feeds the catalog parts of the listing `m_listings[next]`, the folder
  /// `relativeDirectory`, and of its folders to the catalog fingerprint, in
  /// the order the scan meets them; false at the truncated listing, where
  /// the walk ended.
  bool digestCatalog(std::size_t& next, std::string_view relativeDirectory) {
    const Listing& listing = m_listings[next++];
    if (listing.failed) {
      return true;
    }
    if (listing.truncated) {
      return false;
    }
    m_scan.catalogFingerprint.appendPieces({"directory:", relativeDirectory, "\x1f", listing.records});
    for (const Examined& entry : listing.entries) {
      if (entry.role == Examined::Role::failed) {
        continue;
      }
      const std::string_view record(listing.records.data() + entry.recordStart, entry.recordLength);
      m_scan.catalogFingerprint.append(record);
      if (entry.role == Examined::Role::folder && !digestCatalog(next, record.substr(0, entry.pathLength))) {
        return false;
      }
    }
    return true;
  }

  /// Visits the folder `relativeDirectory` ("" for the root), the next one of
  /// the walk; false stops the scan.
  bool visit(std::string_view relativeDirectory) {
    const Listing& listing = m_listings[m_next++];
    if (listing.failed) {
      m_scan.exclude("enumeration_error", Reason::scanExclusions);
      return true;
    }
    if (listing.truncated) {
      m_scan.stopAt({Obstacle::Kind::listing, std::string(relativeDirectory), 0});
      m_scan.catalogEntries += std::max<int64_t>(0, fileAllowance() - m_scan.catalogEntries);
      m_scan.catalogProbes += 1;
      m_scan.reasons.insert(Reason::scanFileLimit);
      return false;
    }
    m_scan.catalogEntries += listing.names;
    for (const Examined& entry : listing.entries) {
      if (entry.role == Examined::Role::failed) {
        m_scan.exclude("metadata_error", Reason::scanExclusions);
      }
    }
    m_scan.prefix.appendPieces({"directory:", relativeDirectory, "\x1f", listing.records});

    for (const Examined& entry : listing.entries) {
      if (entry.role == Examined::Role::failed) {
        continue;
      }
      const std::string_view record(listing.records.data() + entry.recordStart, entry.recordLength);
      m_scan.prefix.append(record);
      switch (entry.role) {
      case Examined::Role::folder:
        if (!visit(record.substr(0, entry.pathLength))) {
          return false;
        }
        break;
      case Examined::Role::file:
        ++m_scan.enumeratedFiles;
        break;
      case Examined::Role::unsafeMarkdown:
        ++m_scan.enumeratedFiles;
        m_scan.exclude("invalid_path", Reason::scanExclusions);
        break;
      case Examined::Role::markdown:
        ++m_scan.enumeratedFiles;
        ++m_scan.inspectedFiles;
        m_path.assign(record.substr(0, entry.pathLength));
        if (!handleFile(m_path, entry.size)) {
          return false;
        }
        break;
      default:
        break;
      }
    }
    return true;
  }

  bool handleFile(const std::string& relativePath, int64_t listedSize) {
    if (isAnchor(relativePath)) {
      m_scan.prefix.append("content:" + relativePath + '\x1f' + m_anchor.source.revision.value_or(""));
      m_scan.handled(relativePath);
      return true;
    }
    const int64_t remaining = byteAllowance() - m_scan.budgetConsumed;
    const auto stop = [&] { m_scan.stopAt({Obstacle::Kind::file, relativePath, listedSize}); };
    if (remaining < 1) {
      stop();
      m_scan.reasons.insert(Reason::scanByteLimit);
      return false;
    }
    int64_t counter = 0;
    const auto countRead = [&counter](std::size_t count) { counter += static_cast<int64_t>(count); };
    const int64_t allowed = std::min(remaining, m_request.maxInputBytes);
    std::string canonicalPath;
    std::string digest;
    int64_t size = 0;
    std::vector<RelationsEngine::Candidate> pointing;
    std::shared_ptr<const metadata::ParsedMarkdownDocument> parsed;
    try {
      // What was read ahead stands in for a read only when this read would
      // have taken the same bytes: within the file's allowance here.
      ReadAhead* ahead = readAheadOf(relativePath);
      if (ahead != nullptr && ahead->file.size <= allowed) {
        m_reader.adopt(ahead->file, countRead);
        canonicalPath = std::move(ahead->file.canonicalPath);
        digest = std::move(ahead->file.digest);
        size = ahead->file.size;
        pointing = std::move(ahead->pointing);
      } else {
        ReadEngine::ParsedFile file =
            m_reader.readParsedFile(relativePath, allowed, true, countRead,
                                    [&](std::string_view bytes) { return mayName(bytes, relativePath); });
        canonicalPath = file.file->canonicalPath();
        digest = std::move(file.digest);
        size = static_cast<int64_t>(file.data.size());
        parsed = std::move(file.parsed);
      }
    } catch (const ConfinedReadError& error) {
      if (error.errorCase() == ConfinedReadErrorCase::inputLimit) {
        stop();
      }
      m_scan.bytesRead += counter;
      m_scan.budgetConsumed += counter;
      switch (error.errorCase()) {
      case ConfinedReadErrorCase::inputLimit:
        if (remaining >= m_request.maxInputBytes) {
          m_scan.exclude("input_limit", Reason::inputLimit);
          m_scan.prefix.append("input_limit:" + relativePath);
        } else {
          m_scan.exclude("input_limit", Reason::scanByteLimit);
        }
        return false;
      case ConfinedReadErrorCase::outsideWorkspace:
        m_scan.exclude("outside_workspace", Reason::scanExclusions);
        break;
      case ConfinedReadErrorCase::missing:
        m_scan.exclude("missing_during_read", Reason::sourceUnavailable);
        break;
      case ConfinedReadErrorCase::sourceChanged:
        m_scan.exclude("source_changed", Reason::sourceChanged);
        break;
      default:
        m_scan.exclude("read_error", Reason::sourceUnavailable);
        break;
      }
      m_scan.prefix.append("unavailable:" + relativePath);
      m_scan.handled(relativePath);
      return true;
    } catch (const std::exception&) {
      m_scan.bytesRead += counter;
      m_scan.budgetConsumed += counter;
      m_scan.exclude("parse_error", Reason::sourceUnavailable);
      m_scan.prefix.append("parse_error:" + relativePath);
      m_scan.handled(relativePath);
      return true;
    }
    m_scan.bytesRead += counter;
    m_scan.budgetConsumed += std::max<int64_t>(counter, size);
    m_scan.prefix.appendPieces({"content:", relativePath, "\x1f", "sha256:", digest});
    m_scan.handled(relativePath);
    if (canonicalPath == m_anchor.canonicalPath) {
      return true;
    }
    if (parsed) {
      pointing = pointingAtAnchor(relativePath, parsed->entry.frontmatter, parsed->outboundLinks);
    }
    for (const RelationsEngine::Candidate& candidate : pointing) {
      Relation relation = Relation::make(relativePath, m_anchor.source.path, candidate.type, candidate.field,
                                         Direction::incoming, RelationStatus::resolvedMarkdown);
      std::string key = relationKey(relation);
      m_tuples.insert_or_assign(std::move(key), std::move(relation));
    }
    return true;
  }

  /// The candidates of the document at `relativePath` that point at the
  /// anchor, in candidate order. Opens files only to resolve the few links
  /// that may name the anchor; safe on any thread. Only the links that point
  /// at the anchor become candidates: a scan meets every link of every file.
  std::vector<RelationsEngine::Candidate> pointingAtAnchor(
      const std::string& relativePath, const metadata::FrontmatterMap& frontmatter,
      const std::vector<metadata::MarkdownOutboundLink>& links) const {
    std::vector<RelationsEngine::Candidate> pointing;
    for (const metadata::MarkdownOutboundLink& link : links) {
      if (!m_wantedKinds[static_cast<std::size_t>(link.kind)] ||
          !m_engine.mayResolveTo(link.rawTarget, relativePath, link.kind, m_target)) {
        continue;
      }
      const RelationsEngine::Resolution resolution = m_engine.resolve(link.rawTarget, relativePath, link.kind);
      if (resolution.status == RelationStatus::resolvedMarkdown && resolution.canonicalPath &&
          *resolution.canonicalPath == m_anchor.canonicalPath) {
        pointing.push_back({link.rawTarget, std::string(metadata::rawValue(link.kind)), std::nullopt, link.kind});
      }
    }
    if (frontmatter.empty()) {
      return pointing;
    }
    std::vector<RelationsEngine::Candidate> fields;
    RelationsEngine::appendFrontmatterCandidates(frontmatter, m_request, fields);
    for (RelationsEngine::Candidate& candidate : fields) {
      if (valueCannotName(candidate.raw)) {
        continue;
      }
      if (RelationsEngine::frontmatterReference(candidate.raw, m_anchor.source.path)) {
        pointing.push_back(std::move(candidate));
      }
    }
    return pointing;
  }

  /// Whether the frontmatter value `raw` surely does not name the anchor.
  /// A value names a file when, trimmed and lowercased, it is the file's
  /// path (give or take ".md"), so it holds the file's stem; for ASCII text
  /// without escapes, lowercasing is ASCII case folding.
  bool valueCannotName(std::string_view raw) const {
    return m_asciiStem && platform::isASCII(raw) && raw.find('%') == std::string_view::npos &&
           !containsIgnoringASCIICase(raw, m_target.stem);
  }

  /// Whether links of each kind are asked for, by the kind's value.
  static std::array<bool, 2> wantedKinds(const Request& request) {
    std::array<bool, 2> wanted{};
    for (const metadata::MarkdownLinkKind kind :
         {metadata::MarkdownLinkKind::wikilink, metadata::MarkdownLinkKind::mdlink}) {
      wanted[static_cast<std::size_t>(kind)] = std::find(request.edgeTypes.begin(), request.edgeTypes.end(),
                                                         metadata::rawValue(kind)) != request.edgeTypes.end();
    }
    return wanted;
  }

  RelationsEngine& m_engine;
  ReadEngine& m_reader;
  const Request& m_request;
  const ReadSnapshot& m_anchor;
  ScanState& m_scan;
  std::map<std::string, Relation>& m_tuples;
  std::string m_root;
  RelationsEngine::Target m_target = RelationsEngine::target(m_anchor.canonicalPath);
  std::array<bool, 2> m_wantedKinds = wantedKinds(m_request);
  /// The stem is matched by ASCII case folding alone (no backslash either,
  /// which a path key turns into "/").
  bool m_asciiStem = platform::isASCII(m_target.stem) && m_target.stem.find('\\') == std::string::npos;
  /// The anchor's stem first, then what `learnLinks` adds.
  std::vector<StemSearch> m_stemSearches{StemSearch(m_target.stem)};
  /// The folders of the walk that could not be listed.
  std::vector<std::string> m_unlisted;
  /// The folders of the walk in scan order, and the next one to visit.
  std::vector<Listing> m_listings;
  std::size_t m_next = 0;
  /// The relative path of the file being handled (its buffer is reused).
  std::string m_path;
  std::vector<Candidate> m_candidates;
  /// What was read ahead, by position in `m_candidates`, and the next one.
  std::vector<std::optional<ReadAhead>> m_readAhead;
  std::size_t m_nextAhead = 0;
};

IncomingScan::IncomingScan(RelationsEngine& engine, ReadEngine& reader, const Request& request,
                           const ReadSnapshot& anchor, ScanState& scan, std::map<std::string, Relation>& tuples)
    : m_walk(std::make_unique<Walk>(engine, reader, request, anchor, scan, tuples)) {
}

IncomingScan::~IncomingScan() = default;

void IncomingScan::run() {
  m_walk->run();
}

int64_t IncomingScan::namesIn(const std::string& relativeDirectory, int64_t maximum) const {
  return m_walk->namesIn(relativeDirectory, maximum);
}

std::optional<int64_t> IncomingScan::entriesToFirstFile(int64_t maximum) const {
  return m_walk->entriesToFirstFile(maximum);
}

int64_t IncomingScan::sizeOf(const std::string& relativePath, int64_t listedSize) const {
  return m_walk->sizeOf(relativePath, listedSize);
}

}  // namespace nimbrook::context
