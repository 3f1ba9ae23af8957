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

// A link as the walk met it: a wikilink's target or a Markdown link's
// destination, a view into the document's nodes.
struct MetLink {
  MarkdownLinkKind kind;
  std::string_view text;
};

// Gathers the links of `document` in document order (wikilinks in runs of
// text, Markdown links by destination) and, into `markers` when given, its
// hashtags and mentions. Code is skipped; link text, headings, table cells
// and image descriptions are runs of text like any other.
void collect(const platform::MarkdownDocument& document, std::vector<MetLink>& links, InlineMetadata* markers) {
  document.walk([&](uint32_t, const platform::MarkdownNode& node) {
    switch (node.kind) {
    case platform::MarkdownNodeKind::text: {
      const std::string_view text = node.literal;
      if (markers != nullptr && text.find('#') != std::string_view::npos) {
        for (const auto name : platform::findMarkerNames(text, '#')) {
          markers->tags.emplace(name);
        }
      }
      if (markers != nullptr && text.find('@') != std::string_view::npos) {
        for (const auto name : platform::findMarkerNames(text, '@')) {
          markers->mentions.emplace(name);
        }
      }
      if (text.find("[[") != std::string_view::npos) {
        for (const auto target : platform::findWikilinkTargets(text)) {
          links.push_back({MarkdownLinkKind::wikilink, target});
        }
      }
      return false;
    }
    case platform::MarkdownNodeKind::code:
    case platform::MarkdownNodeKind::codeBlock:
      return false;
    case platform::MarkdownNodeKind::link:
      if (!node.destination.empty()) {
        links.push_back({MarkdownLinkKind::mdlink, node.destination});
      }
      return true;
    default:
      return true;
    }
  });
}

// Whether `text` holds a character that smart punctuation writes (curly
// quotes and apostrophes, en and em dashes, the ellipsis): U+2013, U+2014,
// U+2018, U+2019, U+201C, U+201D and U+2026 all begin with E2 80.
bool holdsTypographicPunctuation(std::string_view text) {
  for (std::size_t at = text.find('\xE2'); at != std::string_view::npos; at = text.find('\xE2', at + 1)) {
    if (at + 2 < text.size() && text[at + 1] == '\x80') {
      switch (static_cast<unsigned char>(text[at + 2])) {
      case 0x93:
      case 0x94:
      case 0x98:
      case 0x99:
      case 0x9C:
      case 0x9D:
      case 0xA6:
        return true;
      default:
        break;
      }
    }
  }
  return false;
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
  InlineMetadata found = extractInlineMetadata(split.body, entry.path, RemoteLinks::excluded, WorkspaceLinks::resolved);
  entry.tags = std::move(found.tags);
  entry.mentions = std::move(found.mentions);
  entry.outboundLinks.assign(found.outboundLinks.begin(), found.outboundLinks.end());
  sortPathsUnique(entry.outboundLinks);
  parsed.outboundLinks = std::move(found.typedLinks);
  return parsed;
}

InlineMetadata MarkdownMetadataParser::extractInlineMetadata(std::string_view body, std::string_view filePath,
                                                             RemoteLinks remoteLinks,
                                                             WorkspaceLinks workspaceLinks) const {
  InlineMetadata found;
  std::vector<MetLink> links;
  const platform::MarkdownDocument document = platform::parseMarkdown(body);
  collect(document, links, &found);

  // Tags and mentions are read in the typographic text, but a link leads to
  // the name as written: [[Team's Notes]] is the file "Team's Notes.md",
  // whatever its apostrophe became. Link destinations are never converted,
  // so only a wikilink holding such punctuation sends the links to be read
  // again from the text as written (the same tree, the same links in the
  // same order).
  std::optional<platform::MarkdownDocument> asWritten;
  if (std::any_of(links.begin(), links.end(), [](const MetLink& link) {
        return link.kind == MarkdownLinkKind::wikilink && holdsTypographicPunctuation(link.text);
      })) {
    asWritten = platform::parseMarkdown(body, platform::Punctuation::asWritten);
    links.clear();
    collect(*asWritten, links, nullptr);
  }

  found.typedLinks.reserve(links.size());
  for (const MetLink& met : links) {
    std::optional<MarkdownOutboundLink> link;
    if (met.kind == MarkdownLinkKind::wikilink) {
      link = MarkdownOutboundLink{MarkdownLinkKind::wikilink, std::string(met.text), std::nullopt};
      if (workspaceLinks == WorkspaceLinks::resolved) {
        link->resolvedPath = m_resolver->path(met.text, filePath);
      }
    } else if (workspaceLinks == WorkspaceLinks::resolved) {
      link = classifyLinkDestination(met.text, filePath, remoteLinks);
    } else {
      link = MarkdownOutboundLink{MarkdownLinkKind::mdlink, std::string(met.text), std::nullopt};
    }
    if (!link) {
      continue;
    }
    if (link->resolvedPath) {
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
  const std::string_view reference = destination.substr(0, destination.find_first_of("?#"));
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
  const std::string path = platform::standardizedPath(
      pathPart.starts_with('/') ? std::string(pathPart) : platform::childPath(parentFolder(filePath), pathPart));
  MarkdownOutboundLink link{MarkdownLinkKind::mdlink, std::string(reference), std::nullopt};
  for (auto& candidate : linkCandidates(path)) {
    if (platform::isAtOrBelow(candidate, m_workspaceRoot) && m_resolver->exists(candidate)) {
      link.resolvedPath = std::move(candidate);
      break;
    }
  }
  return link;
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
