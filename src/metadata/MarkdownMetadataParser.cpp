// SPDX-License-Identifier: MIT
#include "metadata/MarkdownMetadataParser.hpp"

#include "metadata/MarkdownFrontmatterParser.hpp"
#include "metadata/MetadataPaths.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Markdown.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrook::metadata {
namespace {

bool isSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme of a URL reference (RFC 3986: a letter, then letters, digits,
// "+", "-" or ".", then ":" before any "/", "?" or "#"), or nothing.
std::optional<std::string_view> schemeOf(std::string_view reference) {
  if (reference.empty() ||
      !((reference[0] >= 'a' && reference[0] <= 'z') || (reference[0] >= 'A' && reference[0] <= 'Z'))) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < reference.size(); ++i) {
    if (reference[i] == ':') {
      return reference.substr(0, i);
    }
    if (!isSchemeCharacter(reference[i])) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool hasControlCharacter(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return true;
    }
  }
  return false;
}

// A link as the text walk met it: a wikilink's target or a Markdown link's
// destination.
struct MetLink {
  MarkdownLinkKind kind;
  std::string text;
};

// Whether a name that a `sign` of `text` begins may hold "--": the run after
// the sign, up to the first character that no name holds (ASCII other than
// letters, digits, "_" and "-"), holds two hyphens in a row.
bool mayNameHoldDoubleHyphen(std::string_view text, char sign) {
  for (std::size_t at = text.find(sign); at != std::string_view::npos; at = text.find(sign, at + 1)) {
    for (std::size_t index = at + 1; index < text.size(); ++index) {
      const auto byte = static_cast<unsigned char>(text[index]);
      if (byte == '-' && index + 1 < text.size() && text[index + 1] == '-') {
        return true;
      }
      const bool nameByte = byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= 'A' && byte <= 'Z') || byte == '_' || byte == '-';
      if (!nameByte) {
        break;
      }
    }
  }
  return false;
}

void addMarkers(std::string_view text, InlineMetadata& markers) {
  if (text.find('#') != std::string_view::npos) {
    for (const auto name : platform::findMarkerNames(text, '#')) {
      markers.tags.emplace(name);
    }
  }
  if (text.find('@') != std::string_view::npos) {
    for (const auto name : platform::findMarkerNames(text, '@')) {
      markers.mentions.emplace(name);
    }
  }
}

// Gathers the links of the Markdown `body` in document order (wikilinks in
// runs of text, Markdown links by destination) and its hashtags and
// mentions, from the text as written. Code is skipped; link text, headings,
// table cells and image descriptions are runs of text like any other.
// Returns whether the markers are those of the text with smart punctuation
// too: they differ only where smart punctuation turns hyphens of a name
// ("#a--b") into a dash, which ends the name.
bool collect(std::string_view body, std::vector<MetLink>& links, InlineMetadata& markers) {
  bool markersHold = true;
  platform::visitMarkdownText(
      body, platform::Punctuation::asWritten, [&](platform::MarkdownTextKind kind, std::string_view text) {
        if (kind == platform::MarkdownTextKind::linkDestination) {
          if (!text.empty()) {
            links.push_back({MarkdownLinkKind::mdlink, std::string(text)});
          }
          return;
        }
        addMarkers(text, markers);
        markersHold = markersHold && !mayNameHoldDoubleHyphen(text, '#') && !mayNameHoldDoubleHyphen(text, '@');
        if (text.find("[[") != std::string_view::npos) {
          for (const auto target : platform::findWikilinkTargets(text)) {
            links.push_back({MarkdownLinkKind::wikilink, std::string(target)});
          }
        }
      });
  return markersHold;
}

// The hashtags and mentions of the Markdown `body` in its text with smart
// punctuation.
void collectSmartMarkers(std::string_view body, InlineMetadata& markers) {
  platform::visitMarkdownText(body, platform::Punctuation::smart,
                              [&](platform::MarkdownTextKind kind, std::string_view text) {
                                if (kind == platform::MarkdownTextKind::text) {
                                  addMarkers(text, markers);
                                }
                              });
}

}  // namespace

MarkdownMetadataParser::MarkdownMetadataParser(std::string_view workspaceRoot,
                                               std::shared_ptr<const WikilinkTargetResolver> resolver)
    : m_workspaceRoot(platform::standardizedPath(workspaceRoot)), m_resolver(std::move(resolver)) {
  if (!m_resolver) {
    m_resolver = std::make_shared<const WikilinkTargetResolver>(m_workspaceRoot);
  }
}

platform::Result<ParsedMarkdownDocument> MarkdownMetadataParser::parseWithLinks(const std::string& filePath) const {
  const auto folder = platform::ConfinedRoot::open(m_workspaceRoot);
  if (!folder) {
    return platform::Failure{folder.error().message};
  }
  return parseWithLinks(*folder, filePath);
}

platform::Result<ParsedMarkdownDocument> MarkdownMetadataParser::parseWithLinks(
    const platform::ConfinedRoot& workspaceFolder, const std::string& filePath) const {
  // The file is read through a descriptor opened beneath the root with no
  // symbolic link on the way, and everything recorded about it comes from
  // that descriptor: a file swapped for a link after it was listed is never
  // read, so its stand-in can never be cached under its name.
  const std::string& root = workspaceFolder.path();
  std::string relative;
  if (root.size() > 1 && filePath.size() > root.size() + 1 && filePath.starts_with(root) &&
      filePath[root.size()] == '/') {
    relative = filePath.substr(root.size() + 1);
  } else if (auto below = platform::workspaceRelativePath(filePath, root); below && !below->empty()) {
    relative = std::move(*below);
  } else {
    return platform::Failure{"Not a file of the workspace: " + filePath};
  }
  const auto file = platform::openConfined(workspaceFolder, relative);
  if (!file) {
    return platform::Failure{file.error().message};
  }
  const platform::FileStatus& status = file->status;
  const auto tooLarge = [&] {
    return platform::Failure{"The file " + filePath + " is larger than 64 MiB and is not read."};
  };
  if (status.size > kMaxMarkdownFileBytes) {
    return tooLarge();
  }
  auto bytes =
      platform::readBounded(file->descriptor.get(), kMaxMarkdownFileBytes, static_cast<std::size_t>(status.size));
  if (!bytes) {
    return platform::Failure{bytes.error().message};
  }
  if (bytes->exceededBound) {
    return tooLarge();
  }
  auto parsed = parseBytes(bytes->bytes, filePath, status.creationDate, status.modificationDate());
  if (parsed) {
    parsed->fileSize = static_cast<int64_t>(status.size);
    const platform::FileResult<platform::FileStatus> after = platform::statDescriptor(file->descriptor.get());
    if (after && after->stamp() == status.stamp() && bytes->bytes.size() == status.size) {
      parsed->stamp = status.stamp();
    }
  }
  return parsed;
}

platform::Result<ParsedMarkdownDocument> MarkdownMetadataParser::parseBytes(std::string_view bytes,
                                                                            const std::string& filePath,
                                                                            platform::Date createdAt,
                                                                            platform::Date modifiedAt) const {
  if (!platform::isValidUTF8(bytes)) {
    return platform::Failure{"The file " + filePath + " is not valid UTF-8 text."};
  }
  ParsedMarkdownDocument parsed;
  MetadataIndexEntry& entry = parsed.entry;
  entry.path = platform::standardizedPath(filePath);
  entry.createdAt = createdAt;
  entry.modifiedAt = modifiedAt;
  entry.contentHash = platform::sha256Hex(bytes);

  const auto split = MarkdownFrontmatterParser::split(bytes);
  entry.frontmatter = MarkdownFrontmatterParser::parse(split.frontmatter);
  InlineMetadata found =
      extract(split.body, entry.path, RemoteLinks::excluded, WorkspaceLinks::resolved, LinkedPaths::notGathered);
  entry.tags = std::move(found.tags);
  entry.mentions = std::move(found.mentions);
  // In byte order first, as a set of them would be: for paths of UTF-8 text
  // that is already the order of the list, which then needs no sorting.
  std::vector<std::string_view> linked;
  for (const MarkdownOutboundLink& link : found.typedLinks) {
    if (link.resolvedPath) {
      linked.emplace_back(*link.resolvedPath);
    }
  }
  std::sort(linked.begin(), linked.end());
  linked.erase(std::unique(linked.begin(), linked.end()), linked.end());
  entry.outboundLinks.assign(linked.begin(), linked.end());
  sortPathsUnique(entry.outboundLinks);
  parsed.outboundLinks = std::move(found.typedLinks);
  return parsed;
}

InlineMetadata MarkdownMetadataParser::extractInlineMetadata(std::string_view body, std::string_view filePath,
                                                             RemoteLinks remoteLinks,
                                                             WorkspaceLinks workspaceLinks) const {
  return extract(body, filePath, remoteLinks, workspaceLinks, LinkedPaths::gathered);
}

InlineMetadata MarkdownMetadataParser::extract(std::string_view body, std::string_view filePath,
                                               RemoteLinks remoteLinks, WorkspaceLinks workspaceLinks,
                                               LinkedPaths linkedPaths) const {
  // Tags and mentions are read in the typographic text, but a link leads to
  // the name as written: [[Team's Notes]] is the file "Team's Notes.md",
  // whatever its apostrophe would become. Smart punctuation changes only the
  // text of the tree, never its shape, so one parse of the text as written
  // gives the links; the markers are read from it too unless a name may meet
  // hyphens that smart punctuation would turn into a dash.
  InlineMetadata found;
  std::vector<MetLink> links;
  if (!collect(body, links, found)) {
    found.tags.clear();
    found.mentions.clear();
    collectSmartMarkers(body, found);
  }

  found.typedLinks.reserve(links.size());
  for (MetLink& met : links) {
    std::optional<MarkdownOutboundLink> link;
    if (met.kind == MarkdownLinkKind::wikilink) {
      std::optional<std::string> resolved;
      if (workspaceLinks == WorkspaceLinks::resolved) {
        resolved = m_resolver->path(met.text, filePath);
      }
      link = MarkdownOutboundLink{MarkdownLinkKind::wikilink, std::move(met.text), std::move(resolved)};
    } else if (workspaceLinks == WorkspaceLinks::resolved) {
      link = classifyLinkDestination(met.text, filePath, remoteLinks);
    } else {
      link = MarkdownOutboundLink{MarkdownLinkKind::mdlink, std::move(met.text), std::nullopt};
    }
    if (!link) {
      continue;
    }
    if (link->resolvedPath && linkedPaths == LinkedPaths::gathered) {
      found.outboundLinks.insert(*link->resolvedPath);
    }
    found.typedLinks.push_back(std::move(*link));
  }
  return found;
}

std::optional<MarkdownOutboundLink> MarkdownMetadataParser::classifyLinkDestination(std::string_view destination,
                                                                                    std::string_view filePath,
                                                                                    RemoteLinks remoteLinks) const {
  // A destination the URL grammar cannot carry (control characters) is no
  // link; spaces and other letters are taken as written.
  if (destination.empty() || hasControlCharacter(destination)) {
    return std::nullopt;
  }
  const auto scheme = schemeOf(destination);
  if (scheme && *scheme != "file") {
    if (remoteLinks == RemoteLinks::excluded) {
      return std::nullopt;
    }
    return MarkdownOutboundLink{MarkdownLinkKind::mdlink, std::string(destination), std::nullopt};
  }
  std::size_t end = 0;
  while (end < destination.size() && destination[end] != '?' && destination[end] != '#') {
    ++end;
  }
  const std::string_view reference = destination.substr(0, end);
  if (reference.empty()) {
    return std::nullopt;
  }
  std::string_view pathPart = reference;
  if (scheme) {
    pathPart.remove_prefix(scheme->size() + 1);
    if (pathPart.starts_with("//")) {
      const std::size_t pathStart = pathPart.find('/', 2);
      pathPart = pathStart == std::string_view::npos ? std::string_view("/") : pathPart.substr(pathStart);
    }
  }
  std::string path;
  if (pathPart.starts_with('/')) {
    path = platform::standardizedPath(pathPart);
  } else {
    thread_local std::string joined;
    joined.assign(parentFolder(filePath));
    joined += '/';
    joined += pathPart;
    path = platform::standardizedPath(joined);
  }
  return MarkdownOutboundLink{MarkdownLinkKind::mdlink, std::string(reference), m_resolver->existingCandidate(path)};
}

std::vector<std::string> MarkdownMetadataParser::resolveLinks(std::vector<MarkdownOutboundLink>& links,
                                                              std::string_view filePath) const {
  // A Markdown link's target as written is its destination without query
  // and fragment, which classifies exactly as the whole destination did.
  std::vector<std::string> paths;
  for (MarkdownOutboundLink& link : links) {
    if (link.kind == MarkdownLinkKind::wikilink) {
      link.resolvedPath = m_resolver->path(link.rawTarget, filePath);
    } else {
      auto again = classifyLinkDestination(link.rawTarget, filePath, RemoteLinks::included);
      link.resolvedPath = again ? std::move(again->resolvedPath) : std::nullopt;
    }
    if (link.resolvedPath) {
      paths.push_back(*link.resolvedPath);
    }
  }
  sortPathsUnique(paths);
  return paths;
}

std::vector<std::string> MarkdownMetadataParser::linkCandidates(std::string_view path) {
  std::string standardized = platform::standardizedPath(path);
  if (!platform::pathExtension(standardized).empty()) {
    return {std::move(standardized)};
  }
  std::string withExtension = standardized + ".md";
  return {std::move(standardized), std::move(withExtension)};
}

}  // namespace nimbrook::metadata
