// SPDX-License-Identifier: MIT
#include "context/Relations.hpp"

#include "context/AsciiText.hpp"
#include "context/IncomingScan.hpp"
#include "metadata/FrontmatterRefResolver.hpp"
#include "platform/Digest.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <map>

namespace nimbrook::context {

namespace {

using Reason = CoverageReason;
using ErrorCode = ErrorCode;

// Hint attached to every source-changed error that `sourceChangedError` builds.
constexpr const char* kRestart = "Restart the context read.";
constexpr const char* kCatalogChanged =
    "The relation catalog or its inspected prefix changed while pages were being read.";

// Strict weak order for relations. Outgoing sorts before incoming, then by source path
// (`compareSourcePaths`), then by type, field, target and status wire text, all in code-point
// order.
bool relationLess(const Relation& a, const Relation& b) {
  if (a.direction != b.direction) {
    return a.direction == Direction::outgoing;
  }
  // Sources in the order the scan meets them, so that a later page of a scan
  // never finds a relation that sorts before the ones already delivered.
  if (const int order = compareSourcePaths(a.source, b.source); order != 0) {
    return order < 0;
  }
  // Ties are broken by four string pairs, compared in turn. An absent field compares as the empty
  // string, so no field and an empty field tie.
  for (const auto& [x, y] : {std::pair<std::string_view, std::string_view>{a.type, b.type},
                             {a.field ? std::string_view(*a.field) : std::string_view(),
                              b.field ? std::string_view(*b.field) : std::string_view()},
                             {a.target, b.target},
                             {rawValue(a.status), rawValue(b.status)}}) {
    const int order = platform::compareCodePointOrder(x, y);
    if (order != 0) {
      return order < 0;
    }
  }
  // All keys are equal, so the result is "not less", as a strict weak order requires.
  // `std::stable_sort` then keeps the earlier order of such relations.
  return false;
}

/// `text` with "%XX" escapes decoded, or nothing when an escape is malformed
/// or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  // Example: "a%41b" decodes to "aAb"; "100%" and "%2" return nothing; plain text passes through
  // byte for byte.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A "%" needs two hex digits after it. Because of `i + 2 >= size`, a "%" at or one before the
    // end is malformed.
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) {
      return std::nullopt;
    }
    // The two digits form one byte, e.g. "%2F" gives 2*16+15 = 47, which is "/". Decoding can
    // therefore add path separators.
    out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  // Escapes such as "%FF" can produce bytes that are not UTF-8; the whole decode is then refused.
  if (!platform::isValidUTF8(out)) {
    return std::nullopt;
  }
  return out;
}

/// The URL scheme of `text`: an ASCII letter followed by letters, digits, "+",
/// "-" or "." up to the first ":", with no "/", "?" or "#" before it.
std::optional<std::string> urlScheme(std::string_view text) {
  // No colon, or a colon first (an empty scheme), means no scheme.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return std::nullopt;
  }
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(text[0])) {
    return std::nullopt;
  }
  // Every character before the colon must be in the scheme set. "a/b:c" fails at "/", while a
  // single letter such as "C:x" gives the scheme "c".
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  // ASCII-lowercased, so "FILE:" and "file:" both compare equal to "file" in `linkPath`.
  std::string scheme(text.substr(0, colon));
  for (char& c : scheme) {
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}


/// The part of `text` before its first "?" or "#".
std::string_view beforeQueryOrFragment(std::string_view text) {
  // When there is no "?" or "#", `find_if` returns `end`, and the whole text is kept.
  return text.substr(
      0, static_cast<std::size_t>(std::find_if(text.begin(), text.end(), [](char c) { return c == '?' || c == '#'; }) -
                                  text.begin()));
}

/// Whether no name tried for the link path `text` can be a file named
/// `stem` plus an extension. The names tried end in the last component left
/// after "." and ".." are taken out. Without ".." after it, that is the
/// path's own last component (without any, the folder's): when that
/// component does not even hold the stem, no name can be the file, and the
/// names need not be built at all. This keeps a scan from standardizing
/// three paths for every link of every file.
bool cannotEndIn(std::string_view text, std::string_view stem) {
  // `parent` records whether a ".." came after the last real component. In that case the final
  // name is not known from the text, so nothing is ruled out.
  bool parent = false;
  std::string_view last;
  std::size_t at = 0;
  // The loop uses `<=` so that text ending in "/" yields one last empty component, which is
  // ignored like ".".
  while (at <= text.size()) {
    // `find` returns npos past the last slash; `min` clamps it to the end of the text.
    const std::size_t slash = std::min(text.find('/', at), text.size());
    const std::string_view component = text.substr(at, slash - at);
    if (component == "..") {
      parent = true;
    } else if (!component.empty() && component != ".") {
      last = component;
      parent = false;
    }
    at = slash + 1;
  }
  // Example: "a/../b.md" has last component "b.md" and no trailing "..". It is ruled out for stem
  // "c" but not for "b". Note that "notes/.." rules out nothing.
  return !parent && !last.empty() && last.find(stem) == std::string_view::npos;
}

// Every source-changed error carries the same restart hint.
Error sourceChangedError(const char* message) {
  return Error(ErrorCode::sourceChanged, message, kRestart);
}

}  // namespace

// ---------------------------------------------------------------------------
// Candidates and resolution

std::vector<RelationsEngine::Candidate> RelationsEngine::candidates(const metadata::ParsedMarkdownDocument& document,
                                                                    const Request& request) {
  // Uses the document's frontmatter and its parsed outbound links.
  return candidates(document.entry.frontmatter, document.outboundLinks, request);
}

std::vector<RelationsEngine::Candidate> RelationsEngine::candidates(
    const metadata::FrontmatterMap& frontmatter, const std::vector<metadata::MarkdownOutboundLink>& links,
    const Request& request) {
  // Edge types match only by exact string equality.
  const auto wants = [&request](std::string_view type) {
    return std::find(request.edgeTypes.begin(), request.edgeTypes.end(), type) != request.edgeTypes.end();
  };
  std::vector<Candidate> found;
  for (const metadata::MarkdownOutboundLink& link : links) {
    const std::string type(metadata::rawValue(link.kind));
    if (wants(type)) {
      // A link is kept when the raw name of its kind is requested. It has no field, and it keeps
      // its kind, which later picks the resolution bases.
      found.push_back({link.rawTarget, type, std::nullopt, link.kind});
    }
  }
  appendFrontmatterCandidates(frontmatter, request, found);
  return found;
}

void RelationsEngine::appendFrontmatterCandidates(const metadata::FrontmatterMap& frontmatter, const Request& request,
                                                  std::vector<Candidate>& found) {
  const auto wants = [&request](std::string_view type) {
    return std::find(request.edgeTypes.begin(), request.edgeTypes.end(), type) != request.edgeTypes.end();
  };
  // The map holds its keys in byte order, which is code-point order for
  // ASCII keys; others are put in code-point order.
  std::vector<const metadata::FrontmatterMap::value_type*> members;
  members.reserve(frontmatter.size());
  // Set to false as soon as any key holds a non-ASCII character.
  bool asciiKeys = true;
  for (const auto& member : frontmatter) {
    members.push_back(&member);
    asciiKeys = asciiKeys && platform::isASCII(member.first);
  }
  // Sorting is needed only when a non-ASCII key exists. The sort is stable, so keys that compare
  // equal keep map order.
  if (!asciiKeys) {
    std::stable_sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
      return platform::compareCodePointOrder(a->first, b->first) < 0;
    });
  }
  // "frontmatter" selects every field. Otherwise a field counts only when "frontmatter:<key>" is
  // requested.
  const bool allFields = wants("frontmatter");
  for (const auto* member : members) {
    const std::string& key = member->first;
    if (!allFields && !wants("frontmatter:" + key)) {
      continue;
    }
    const auto consider = [&](const std::string& item) {
      // Trimming applies only to the tests; the untrimmed `item` is what the candidate stores.
      const std::string_view test = platform::trimmedView(item, platform::TrimSet::spacesAndTabs);
      // Empty values and values containing "://" never become candidates.
      if (test.empty() || test.find("://") != std::string_view::npos) {
        return;
      }
      // A value is path-like when it holds a "/" or ends in ".md" or ".markdown" in any ASCII
      // case. "Note.MD" qualifies; "tag" does not.
      bool pathLike = test.find('/') != std::string_view::npos;
      if (!pathLike) {
        // Lowercasing maps a few characters beyond ASCII onto ASCII letters.
        const std::string lower = platform::isASCII(test) ? std::string() : platform::lowercased(test);
        const std::string_view folded = lower.empty() ? test : std::string_view(lower);
        pathLike = endsWithIgnoringASCIICase(folded, ".md") || endsWithIgnoringASCIICase(folded, ".markdown");
      }
      if (pathLike) {
        // The kind is absent, which `fileNames` reads as resolving from the workspace root.
        found.push_back({item, "frontmatter:" + key, key, std::nullopt});
      }
    };
    const metadata::FrontmatterValue& value = member->second;
    // Only strings and lists of strings are looked at; values of any other kind give no
    // candidates.
    if (value.kind() == metadata::FrontmatterValue::Kind::string) {
      consider(value.asString());
    } else if (value.kind() == metadata::FrontmatterValue::Kind::list) {
      for (const std::string& item : value.asList()) {
        consider(item);
      }
    }
  }
}

// Reduces a raw link to the path it names. It sets `remote` for any non-file scheme and `blank`
// for whitespace-only text, returning nothing in both cases. The scheme test runs before the blank
// test.
std::optional<std::string> RelationsEngine::linkPath(const std::string& raw,
                                                     const std::optional<metadata::MarkdownLinkKind>& kind,
                                                     bool& remote, bool& blank) {
  remote = false;
  blank = false;
  const std::optional<std::string> scheme = urlScheme(raw);
  // Any scheme except "file", e.g. "https" or "mailto", makes the link remote.
  if (scheme && *scheme != "file") {
    remote = true;
    return std::nullopt;
  }
  if (platform::isBlank(raw)) {
    blank = true;
    return std::nullopt;
  }
  std::string pathText;
  if (scheme) {
    std::string_view rest = std::string_view(raw).substr(5);
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      const std::size_t slash = rest.find('/');
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    pathText = std::string(beforeQueryOrFragment(rest));
  } else if (!kind || *kind == metadata::MarkdownLinkKind::mdlink) {
    pathText = std::string(beforeQueryOrFragment(raw));
  } else {
    pathText = raw;
  }
  // When decoding fails, the text is used undecoded, so "100%" stays as it is.
  if (std::optional<std::string> decoded = percentDecoded(pathText)) {
    pathText = std::move(*decoded);
  }
  // A decoded NUL yields no path without setting `remote` or `blank`. `resolve` then reports such
  // a link as unresolved.
  if (pathText.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return pathText;
}

// Builds the absolute file names a link may stand for. An absolute path is used as is; a
// frontmatter value is joined to the root; a Markdown link is joined to the source folder; any
// other kind tries the source folder first, then the root.
std::vector<std::string> RelationsEngine::fileNames(const std::string& raw, const std::string& sourcePath,
                                                    const std::optional<metadata::MarkdownLinkKind>& kind,
                                                    bool& outside, bool& remote, bool& blank) const {
  outside = false;
  const std::optional<std::string> found = linkPath(raw, kind, remote, blank);
  if (!found) {
    return {};
  }
  const std::string& pathText = *found;
  const std::string& root = m_reader.paths().canonicalRootPath();
  const std::string sourceFolder = platform::deletingLastPathComponent(platform::joinPath(root, sourcePath));
  std::vector<std::string> bases;
  if (!pathText.empty() && pathText.front() == '/') {
    bases.push_back(pathText);
  } else if (!kind) {
    bases.push_back(root + "/" + pathText);
  } else if (*kind == metadata::MarkdownLinkKind::mdlink) {
    bases.push_back(sourceFolder + "/" + pathText);
  } else {
    bases.push_back(sourceFolder + "/" + pathText);
    bases.push_back(root + "/" + pathText);
  }
  std::vector<std::string> names;
  for (const std::string& rawBase : bases) {
    const std::string base = platform::standardizedPath(rawBase);
    // Standardizing resolves "..", so "../x" can leave the root. Such a base only sets `outside`,
    // and the other bases are still tried.
    if (!platform::isInside(base, root)) {
      outside = true;
      continue;
    }
    // With an extension only the exact name is tried. Without one, "notes/a" also tries
    // "notes/a.md" and then "notes/a.markdown", in that order.
    if (!platform::pathExtension(base).empty()) {
      names.push_back(base);
    } else {
      names.push_back(base);
      names.push_back(base + ".md");
      names.push_back(base + ".markdown");
    }
  }
  return names;
}

// Status by priority: remote, then blank (unresolved), then the first name that opens, then the
// first unreadable one. After that comes outside the workspace, then missing (first safe name),
// and finally unresolved.
RelationsEngine::Resolution RelationsEngine::resolve(const std::string& raw, const std::string& sourcePath,
                                                     const std::optional<metadata::MarkdownLinkKind>& kind) const {
  bool outside = false;
  bool remote = false;
  bool blank = false;
  const std::vector<std::string> names = fileNames(raw, sourcePath, kind, outside, remote, blank);
  if (remote) {
    return {raw, std::nullopt, RelationStatus::remote};
  }
  if (blank) {
    // A blank link is unresolved, and the source path stands as its target.
    return {sourcePath, std::nullopt, RelationStatus::unresolved};
  }
  const std::string& root = m_reader.paths().canonicalRootPath();
  std::optional<std::string> missingTarget;
  for (const std::string& name : names) {
    const std::optional<std::string> relative = platform::workspaceRelativePath(name, root);
    if (!relative) {
      outside = true;
      continue;
    }
    // Names that are not safe relative paths are skipped without counting as missing.
    if (!platform::isSafeRelativePath(*relative)) {
      continue;
    }
    // The first safe name is the target reported if nothing opens.
    if (!missingTarget) {
      missingTarget = *relative;
    }
    try {
      const std::unique_ptr<ConfinedReader::OpenedFile> opened =
          m_reader.paths().open(*relative, ConfinedReader::Markdown::notRequired, true);
      // The status follows the extension of the canonical path, so a symbolic link named ".md"
      // that leads to a ".txt" file is non-Markdown.
      const RelationStatus status = ConfinedReader::hasMarkdownExtension(opened->canonicalPath())
                                        ? RelationStatus::resolvedMarkdown
                                        : RelationStatus::resolvedNonMarkdown;
      // Reached through a symbolic link, the target is the file it leads to.
      std::optional<std::string> target =
          opened->canonicalPath() == name ? relative : platform::workspaceRelativePath(opened->canonicalPath(), root);
      // When the canonical path does not map back into the root, the relative name tried is
      // reported.
      return {target ? std::move(*target) : *relative, opened->canonicalPath(), status};
    } catch (const ConfinedReadError& error) {
      // An outside-workspace error moves on to the next name, an unreadable file ends the search,
      // and any other read error also moves on.
      if (error.errorCase() == ConfinedReadErrorCase::outsideWorkspace) {
        outside = true;
      } else if (error.errorCase() == ConfinedReadErrorCase::unreadable) {
        return {*relative, std::nullopt, RelationStatus::unreadable};
      }
    }
  }
  // Any name outside the workspace outweighs a missing one. The target is then empty, as
  // `Relation` requires for this status.
  if (outside) {
    return {"", std::nullopt, RelationStatus::outsideWorkspace};
  }
  if (missingTarget) {
    return {*missingTarget, std::nullopt, RelationStatus::missing};
  }
  return {sourcePath, std::nullopt, RelationStatus::unresolved};
}

// The stem is the file name up to its last ".", e.g. "a.b.md" gives "a.b". A name with no dot
// keeps its whole name, because `substr(0, npos)` takes it all.
RelationsEngine::Target RelationsEngine::target(const std::string& canonicalPath) {
  const std::string name = platform::lastPathComponent(canonicalPath);
  Target found;
  found.canonicalPath = canonicalPath;
  found.stem = name.substr(0, name.rfind('.'));
  return found;
}

bool RelationsEngine::mayResolveTo(const std::string& raw, const std::string& sourcePath,
                                   const std::optional<metadata::MarkdownLinkKind>& kind,
                                   const std::string& canonicalPath) const {
  return mayResolveTo(raw, sourcePath, kind, target(canonicalPath));
}

// Cheap test of whether a link could resolve to `target`, for scans over many files. It returns
// false only when it cannot. It returns true without building names when `namesDecide` is false.
bool RelationsEngine::mayResolveTo(const std::string& raw, const std::string& sourcePath,
                                   const std::optional<metadata::MarkdownLinkKind>& kind, const Target& target) const {
  // Without a ":" (so no scheme) and a "%" (so no escape), the path a link
  // stands for is its own text, up to a query or fragment for a Markdown
  // link: looked at in place, most links are ruled out without a copy.
  const auto ruledOut = [&target](std::string_view text) {
    if (!cannotEndIn(text, target.stem)) {
      return false;
    }
    for (const std::string& stem : target.aliasStems) {
      if (!cannotEndIn(text, stem)) {
        return false;
      }
    }
    // Besides the stems, a link is ruled out only when it contains none of `unknownNames` as a
    // substring.
    return std::none_of(target.unknownNames.begin(), target.unknownNames.end(),
                        [text](const std::string& name) { return text.find(name) != std::string_view::npos; });
  };
  // Without ":" or "%", `linkPath` would return the raw text unchanged, apart from the query cut,
  // so this test runs on the text in place with no allocation.
  if (std::none_of(raw.begin(), raw.end(), [](char c) { return c == ':' || c == '%'; })) {
    const std::string_view text =
        !kind || *kind == metadata::MarkdownLinkKind::mdlink ? beforeQueryOrFragment(raw) : std::string_view(raw);
    if (ruledOut(text)) {
      return false;
    }
  }
  bool remote = false;
  bool blank = false;
  // The decoded path gets the same test. Remote, blank or NUL-bearing links can never match.
  const std::optional<std::string> pathText = linkPath(raw, kind, remote, blank);
  if (!pathText || ruledOut(*pathText)) {
    return false;
  }
  // Here a link that survives the name tests counts as a possible match.
  if (!target.namesDecide) {
    return true;
  }
  bool outside = false;
  const std::vector<std::string> names = fileNames(raw, sourcePath, kind, outside, remote, blank);
  // The exact check compares every candidate file name with the target's canonical path.
  return std::find(names.begin(), names.end(), target.canonicalPath) != names.end();
}

std::vector<Relation> RelationsEngine::collect(const metadata::ParsedMarkdownDocument& document,
                                               const std::string& sourcePath, const Request& request) const {
  std::vector<Relation> relations;
  // Each candidate becomes one outgoing relation, in candidate order. Duplicates are kept here;
  // `read` merges them by key.
  for (const Candidate& candidate : candidates(document, request)) {
    Resolution resolution = resolve(candidate.raw, sourcePath, candidate.kind);
    relations.push_back(Relation::make(sourcePath, std::move(resolution.target), candidate.type, candidate.field,
                                       Direction::outgoing, resolution.status));
  }
  return relations;
}

// The value is trimmed, its query and fragment are cut, and it is percent-decoded when that
// succeeds. The resolver then checks its shape and whether it resolves to `path`.
bool RelationsEngine::frontmatterReference(const std::string& value, const std::string& path) {
  std::string cut(beforeQueryOrFragment(platform::trimmedView(value)));
  if (std::optional<std::string> decoded = percentDecoded(cut)) {
    cut = std::move(*decoded);
  }
  return metadata::FrontmatterRefResolver::isPathShaped(cut) && metadata::FrontmatterRefResolver::resolves(cut, path);
}

// ---------------------------------------------------------------------------
// Pages

ValidatedRelationsPage RelationsEngine::afterCursorValidation(const Request& request, const std::string& cursor,
                                                              const std::string& workspaceRoot) {
  // A relation-only page needs the request to carry exactly this relations cursor, no text cursor,
  // and a relation mode other than none.
  if (!request.relationsCursor || *request.relationsCursor != cursor || request.textCursor ||
      request.relations == RelationMode::none) {
    throw ValidationError(ValidationCase::invalidCursor, "relation-only page requires a validated relation cursor");
  }
  // The decoded payload is discarded; this call is made only for the checks it performs against
  // the root, the path and the binding.
  CursorCodec::decode(cursor, CursorFamily::relations, workspaceRoot, request.path,
                      CursorCodec::relationsBinding(request.relations, request.edgeTypes));
  return ValidatedRelationsPage{cursor};
}

// `delivered` must lie in 0 to the page size. A fully delivered page returns the precomputed next
// cursor; a partial one is rebuilt from the template.
std::optional<std::string> RelationsSnapshot::relationCursor(int64_t delivered) const {
  const int64_t pageSize = static_cast<int64_t>(relations.size());
  if (delivered < 0 || delivered > pageSize) {
    throw ValidationError(ValidationCase::invalidResult, "delivered relation count exceeds this page");
  }
  if (delivered == pageSize) {
    return nextRelationCursor;
  }
  // A page that cannot be continued still answers with the relations that
  // fit, and says it is incomplete: no limit would make it continuable.
  if (!cursorTemplate) {
    return std::nullopt;
  }
  // Example: a template at offset 40 with 7 relations delivered gives a cursor at offset 47.
  return CursorCodec::encode(cursorTemplate->replacingRelationOffset(cursorTemplate->offset + delivered));
}

namespace {

/// What a page that stopped at an obstacle needs of each limit to get past
/// it, when what it had listed and consumed before (what a continuation
/// re-verifies left out) still counts.
struct Needs {
  // Listing entries needed; absent when the obstacle does not involve listing.
  std::optional<int64_t> scanFiles;
  // Scan-budget bytes needed; absent for a listing obstacle.
  std::optional<int64_t> scanBytes;
  // Per-file input bytes needed; set only for a file obstacle.
  std::optional<int64_t> inputBytes;
};

// For a listing obstacle, the need is the entries before it plus the names in that folder, counted
// up to the cap, or the cap plus one without a scan. Example: 4990 before and 30 names gives 5020.
Needs needsOf(const Obstacle& obstacle, const IncomingScan* incoming, int64_t anchorBytes, int64_t entriesBefore,
              int64_t consumedBefore) {
  Needs needs;
  switch (obstacle.kind) {
  case Obstacle::Kind::listing:
    needs.scanFiles = saturatingAdd(entriesBefore, incoming ? incoming->namesIn(obstacle.relativePath, kMaxScanFiles)
                                                            : kMaxScanFiles + 1);
    break;
  case Obstacle::Kind::file: {
    const int64_t size = incoming ? incoming->sizeOf(obstacle.relativePath, obstacle.listedSize) : obstacle.listedSize;
    // A file is read only while at least one byte of the budget is left.
    needs.scanBytes = saturatingAdd(consumedBefore, std::max<int64_t>(size, 1));
    needs.inputBytes = size;
    break;
  }
  case Obstacle::Kind::anchor:
    // The anchor alone needs its own size in scan bytes.
    needs.scanBytes = anchorBytes;
    break;
  }
  return needs;
}

/// What the scan that stopped needs to get past where it stopped.
Needs needsOf(const ScanState& scan, const IncomingScan* incoming, int64_t anchorBytes) {
  // Entries and bytes the cursor's prefix took are re-verified for free, so they are subtracted
  // from what counted before the stop.
  return needsOf(scan.obstacle, incoming, anchorBytes, scan.stop->entries - scan.freeEntries,
                 scan.stop->consumed - scan.freeBytes);
}

/// Whether limits within the caps let a page whose first step is
/// `obstacle` get past it: a continuation that can never advance is not
/// offered.
bool passableWithinCaps(const Obstacle& obstacle, const IncomingScan* incoming, int64_t anchorBytes) {
  // Nothing was listed before the first step, but the anchor's bytes are already consumed.
  const Needs needs = needsOf(obstacle, incoming, anchorBytes, 0, anchorBytes);
  return needs.scanFiles.value_or(0) <= kMaxScanFiles && needs.scanBytes.value_or(0) <= kMaxScanBytes &&
         needs.inputBytes.value_or(0) <= kMaxInputBytes;
}

/// The error of a continuation that could not re-verify its prefix, or got
/// no further than it, within the limits given: it names the limits that
/// let it get past the point where it stopped, each only when it is above
/// the one given.
Error insufficientBudget(const Request& request, const ScanState& scan, const IncomingScan* incoming,
                         int64_t anchorBytes) {
  const Needs needs = needsOf(scan, incoming, anchorBytes);
  RequiredLimits limits;
  bool beyondCaps = false;
  // A need is skipped when absent or already met by the given limit. A need above its cap marks
  // the obstacle as unpassable; otherwise the need becomes a required limit.
  const auto raise = [&](const char* name, const std::optional<int64_t>& need, int64_t given, int64_t cap) {
    if (!need || *need <= given) {
      return;
    }
    if (*need > cap) {
      beyondCaps = true;
      return;
    }
    limits[name] = *need;
  };
  raise("max_scan_files", needs.scanFiles, request.maxScanFiles, kMaxScanFiles);
  raise("max_scan_bytes", needs.scanBytes, request.maxScanBytes, kMaxScanBytes);
  raise("max_input_bytes", needs.inputBytes, request.maxInputBytes, kMaxInputBytes);
  const char* message = "The scan budget could not revalidate the previous prefix and reach new relation data.";
  // When no limit within the caps would help, the error names no limits and asks for a narrower
  // scope.
  if (beyondCaps || limits.empty()) {
    return Error(ErrorCode::scanBudgetInsufficient, message,
                 "Narrow the workspace scope; the scan cannot get past this point within the supported "
                 "limits, then restart the relation read.");
  }
  // The hint mentions input bytes first only when that limit must be raised.
  const bool input = limits.count("max_input_bytes") > 0;
  return Error(ErrorCode::scanBudgetInsufficient, message,
               input ? "Raise max_input_bytes and, if needed, max_scan_files or max_scan_bytes, then retry this cursor."
                     : "Raise max_scan_files or max_scan_bytes, then retry this cursor.",
               std::move(limits));
}

}  // namespace

// Builds one relations page. It checks any prior cursor against the anchor and collects outgoing
// relations, then runs the incoming scan when asked. It proves the prior prefix unchanged, sorts
// and slices the relations, and encodes the next cursor and a template for partial pages.
RelationsSnapshot RelationsEngine::read(const Request& request, const ReadSnapshot& anchor) {
  const std::string& root = m_reader.paths().canonicalRootPath();
  const std::string binding = CursorCodec::relationsBinding(request.relations, request.edgeTypes);
  std::optional<CursorPayload> prior;
  if (request.relationsCursor) {
    // The cursor must match root, path and binding. Its revision and file identity must also equal
    // the anchor's, so a page never continues over different content.
    prior = CursorCodec::decode(*request.relationsCursor, CursorFamily::relations, root, request.path, binding);
    if (!anchor.source.revision || !anchor.source.fileIdentity || *anchor.source.revision != prior->revision ||
        *anchor.source.fileIdentity != prior->fileIdentity) {
      throw sourceChangedError("The source changed while relations were being paged.");
    }
  }
  RelationsSnapshot snapshot;
  // With mode none, nothing is scanned. Digests of the empty string stand for the empty catalog
  // and prefix.
  if (request.relations == RelationMode::none) {
    snapshot.totalRelations = 0;
    snapshot.relationsComplete = true;
    snapshot.scanComplete = true;
    snapshot.catalogFingerprint = platform::sha256Hex("");
    snapshot.prefixDigest = platform::sha256Hex("");
    snapshot.scan = Scan::make(0, 0, 0, 0, 0, {});
    return snapshot;
  }
  ScanState scan;
  // The anchor's bytes count both as read and as spent budget.
  scan.bytesRead = anchor.bytesRead;
  scan.budgetConsumed = anchor.bytesRead;
  if (prior) {
    // What the prefix took is re-verified, not counted against this page.
    scan.freeEntries = std::max<int64_t>(0, prior->catalogEntries.value_or(0));
    scan.freeBytes = std::max<int64_t>(0, prior->bytesRead.value_or(0) - anchor.bytesRead);
    // A cursor that stopped mid-scan carries prefix parts rather than a fingerprint; the scan
    // watches for that prefix to re-verify it.
    if (!prior->catalogFingerprint && prior->prefixParts) {
      scan.prefix.watch(*prior->prefixParts);
    }
  }
  // Keyed by `relationKey`, so the same relation found twice is kept once, and the later insertion
  // wins.
  std::map<std::string, Relation> tuples;
  const bool outgoing = request.relations == RelationMode::outgoing || request.relations == RelationMode::both;
  if (outgoing && anchor.parsed) {
    for (Relation& relation : collect(*anchor.parsed, anchor.source.path, request)) {
      std::string key = relationKey(relation);
      tuples.insert_or_assign(std::move(key), std::move(relation));
    }
  }
  std::optional<IncomingScan> incoming;
  // Outgoing-only pages scan no other file; the anchor counts as the one enumerated and inspected
  // file.
  if (request.relations == RelationMode::outgoing) {
    scan.enumeratedFiles = 1;
    scan.inspectedFiles = 1;
    // A budget below the anchor's size stops at the anchor itself.
    if (request.maxScanBytes < anchor.bytesRead) {
      scan.stopAt({Obstacle::Kind::anchor, "", 0});
      scan.reasons.insert(Reason::scanByteLimit);
    }
  } else if (request.maxScanBytes < anchor.bytesRead) {
    scan.stopAt({Obstacle::Kind::anchor, "", 0});
    scan.reasons.insert(Reason::scanByteLimit);
  } else {
    // The incoming scan adds its relations to `tuples` and updates `scan`.
    incoming.emplace(*this, m_reader, request, anchor, scan, tuples);
    incoming->run();
  }
  const IncomingScan* scanned = incoming ? &*incoming : nullptr;
  // A change seen during the scan fails the whole read.
  if (scan.reasons.count(Reason::sourceChanged) > 0) {
    throw sourceChangedError(kCatalogChanged);
  }
  // A scan that ran to its end, exclusions or not, has found every relation
  // it ever will: its pages can be read through.
  const bool finished = !scan.stop;
  const std::string fingerprint = scan.catalogFingerprint.digest();
  const std::string prefixDigest = scan.prefix.digest();
  if (prior) {
    // A finished-scan cursor can be checked only by finishing again with the same fingerprint and
    // prefix.
    if (prior->catalogFingerprint) {
      if (!finished) {
        throw insufficientBudget(request, scan, scanned, anchor.bytesRead);
      }
      if (fingerprint != *prior->catalogFingerprint || prefixDigest != prior->prefixDigest) {
        throw sourceChangedError(kCatalogChanged);
      }
    } else if (!prior->prefixParts) {
      // A cursor with neither fingerprint nor prefix parts cannot be verified.
      throw sourceChangedError(kCatalogChanged);
    } else if (const std::optional<std::string>& verified = scan.prefix.watched()) {
      if (*verified != prior->prefixDigest) {
        throw sourceChangedError(kCatalogChanged);
      }
      // Stopping at the very parts the prior page stopped at means no progress, so the budget is
      // reported as too small.
      if (scan.stop && scan.stop->parts == *prior->prefixParts) {
        throw insufficientBudget(request, scan, scanned, anchor.bytesRead);
      }
    } else if (finished) {
      throw sourceChangedError(kCatalogChanged);
    } else {
      throw insufficientBudget(request, scan, scanned, anchor.bytesRead);
    }
  }
  std::vector<Relation> all;
  all.reserve(tuples.size());
  for (auto& [key, relation] : tuples) {
    all.push_back(std::move(relation));
  }
  // `relationLess` orders sources as the scan meets them. The stable sort keeps key order among
  // equal relations.
  std::stable_sort(all.begin(), all.end(), relationLess);
  const int64_t total = static_cast<int64_t>(all.size());
  const int64_t offset = prior ? prior->offset : 0;
  // An offset past the total means relations disappeared between pages.
  if (total < offset) {
    throw sourceChangedError("The relation set changed while pages were being read.");
  }
  // Example: limit 20, total 47 and offset 40 give a page of 7 and no further page.
  const int64_t pageSize = std::min(request.relationLimit, total - offset);
  snapshot.relations.assign(std::make_move_iterator(all.begin() + offset),
                            std::make_move_iterator(all.begin() + offset + pageSize));
  bool furtherPage = false;
  if (offset + pageSize < total) {
    scan.reasons.insert(Reason::relationLimit);
    furtherPage = true;
  }
  CursorPayload payload;
  bool withTemplate = false;
  // A finished scan yields a fingerprint cursor. The total is exposed only when the scan is also
  // complete.
  if (finished) {
    snapshot.catalogFingerprint = fingerprint;
    snapshot.prefixDigest = prefixDigest;
    if (scan.complete) {
      snapshot.totalRelations = total;
    }
    payload.catalogFingerprint = fingerprint;
    payload.catalogEntries = scan.catalogEntries;
    payload.inspectedFiles = scan.inspectedFiles;
    payload.bytesRead = scan.budgetConsumed;
    withTemplate = true;
  } else {
    const Checkpoint& stop = *scan.stop;
    // The digest is taken from a copy, so the checkpoint's hash state stays unfinished.
    snapshot.prefixDigest = stop.state.copy().finishHex();
    // A page that stopped at a limit continues where it stopped, once its
    // prefix is proved unchanged; but only when some limits let the next
    // page get past that point, and only after a file was scanned.
    if (scan.lastScannedPath && passableWithinCaps(scan.obstacle, scanned, anchor.bytesRead)) {
      payload.prefixParts = stop.parts;
      payload.catalogEntries = stop.entries;
      payload.inspectedFiles = stop.inspected;
      payload.bytesRead = stop.consumed;
      withTemplate = true;
      furtherPage = true;
    } else {
      // A stopped scan that cannot move past its obstacle offers no cursor, even when more
      // relations were listed.
      furtherPage = false;
    }
  }
  if (withTemplate) {
    payload.family = CursorFamily::relations;
    payload.rootHash = CursorCodec::digest(root);
    payload.path = request.path;
    // An absent revision or identity is encoded as the empty string.
    payload.revision = anchor.source.revision.value_or("");
    payload.fileIdentity = anchor.source.fileIdentity.value_or("");
    payload.binding = binding;
    payload.offset = offset;
    payload.prefixDigest = snapshot.prefixDigest;
    payload.lastScannedPath = scan.lastScannedPath;
    // The payload is validated before any cursor is encoded from it or from the template.
    payload.validate();
    if (furtherPage) {
      snapshot.nextRelationOffset = offset + pageSize;
      snapshot.nextRelationCursor = CursorCodec::encode(payload.replacingRelationOffset(offset + pageSize));
    }
    snapshot.cursorTemplate = std::move(payload);
  }
  // When the file limit stops the scan before any file was scanned, the page reports how many
  // listing entries reaching the first file would need.
  if (scan.reasons.count(Reason::scanFileLimit) > 0 && !scan.lastScannedPath && scanned) {
    snapshot.listingEntriesNeeded = scanned->entriesToFirstFile(kMaxScanFiles);
  }
  snapshot.scanComplete = scan.complete;
  // Relations are complete only when the scan is complete and no further page exists.
  snapshot.relationsComplete = scan.complete && !snapshot.nextRelationCursor;
  snapshot.lastScannedPath = scan.lastScannedPath;
  snapshot.reasons = sortedReasons(std::vector<Reason>(scan.reasons.begin(), scan.reasons.end()));
  snapshot.scan = Scan::make(scan.enumeratedFiles, scan.inspectedFiles, scan.bytesRead, scan.catalogEntries,
                             scan.catalogProbes, scan.excluded);
  return snapshot;
}

}  // namespace nimbrook::context
