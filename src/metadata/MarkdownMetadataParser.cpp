// SPDX-License-Identifier: MIT
#include "metadata/MarkdownMetadataParser.hpp"

#include "metadata/MarkdownFrontmatterParser.hpp"
#include "metadata/MetadataPaths.hpp"
#include "platform/Digest.hpp"
#include "platform/Files.hpp"
#include "platform/Markdown.hpp"
#include "platform/Unicode.hpp"

namespace nimbrook::metadata {
namespace {

bool isSchemeCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The scheme of a URL reference (RFC 3986: a letter, then letters, digits,
// "+", "-" or ".", then ":" before any "/", "?" or "#"), or nothing.
std::optional<std::string_view> schemeOf(std::string_view reference) {
  if (reference.empty() || !((reference[0] >= 'a' && reference[0] <= 'z') ||
                             (reference[0] >= 'A' && reference[0] <= 'Z'))) {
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

// Gathers one document's inline metadata while its tree is walked.
class InlineMetadataCollector {
 public:
  InlineMetadataCollector(const MarkdownMetadataParser& parser, std::string_view filePath,
                          RemoteLinks remoteLinks, WorkspaceLinks workspaceLinks,
                          const WikilinkTargetResolver& resolver)
      : m_parser(parser), m_filePath(filePath), m_remoteLinks(remoteLinks),
        m_workspaceLinks(workspaceLinks), m_resolver(resolver) {}

  void walk(const platform::MarkdownDocument& document) {
    document.walk([this](uint32_t, const platform::MarkdownNode& node) {
      switch (node.kind) {
      case platform::MarkdownNodeKind::text:
        collect(node.literal);
        return false;
      case platform::MarkdownNodeKind::code:
      case platform::MarkdownNodeKind::codeBlock:
        return false;
      case platform::MarkdownNodeKind::link:
        if (!node.destination.empty()) {
          add(classifyLink(node.destination));
        }
        return true;
      default:
        return true;
      }
    });
  }

  InlineMetadata finish() { return std::move(m_result); }

 private:
  void collect(std::string_view text) {
    if (text.find('#') != std::string_view::npos) {
      for (const auto name : platform::findMarkerNames(text, '#')) {
        m_result.tags.emplace(name);
      }
    }
    if (text.find('@') != std::string_view::npos) {
      for (const auto name : platform::findMarkerNames(text, '@')) {
        m_result.mentions.emplace(name);
      }
    }
    if (text.find("[[") != std::string_view::npos) {
      for (const auto target : platform::findWikilinkTargets(text)) {
        add(classifyWikilink(target));
      }
    }
  }

  std::optional<MarkdownOutboundLink> classifyLink(std::string_view destination) const {
    if (m_workspaceLinks == WorkspaceLinks::resolved) {
      return m_parser.classifyLinkDestination(destination, m_filePath, m_remoteLinks);
    }
    return MarkdownOutboundLink{MarkdownLinkKind::mdlink, std::string(destination), std::nullopt};
  }

  MarkdownOutboundLink classifyWikilink(std::string_view target) const {
    MarkdownOutboundLink link{MarkdownLinkKind::wikilink, std::string(target), std::nullopt};
    if (m_workspaceLinks == WorkspaceLinks::resolved) {
      link.resolvedPath = m_resolver.path(target, m_filePath);
    }
    return link;
  }

  void add(std::optional<MarkdownOutboundLink> link) {
    if (!link) {
      return;
    }
    if (link->resolvedPath) {
      m_result.outboundLinks.insert(*link->resolvedPath);
    }
    m_result.typedLinks.push_back(std::move(*link));
  }

  const MarkdownMetadataParser& m_parser;
  std::string_view m_filePath;
  RemoteLinks m_remoteLinks;
  WorkspaceLinks m_workspaceLinks;
  const WikilinkTargetResolver& m_resolver;
  InlineMetadata m_result;
};

}  // namespace

MarkdownMetadataParser::MarkdownMetadataParser(
    std::string_view workspaceRoot, std::shared_ptr<const WikilinkTargetResolver> resolver)
    : m_workspaceRoot(platform::standardizedPath(workspaceRoot)), m_resolver(std::move(resolver)) {
  if (!m_resolver) {
    m_resolver = std::make_shared<const WikilinkTargetResolver>(m_workspaceRoot);
  }
}

platform::Result<ParsedMarkdownDocument> MarkdownMetadataParser::parseWithLinks(
    const std::string& filePath) const {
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
  auto bytes = platform::readBounded(file->descriptor.get(), kMaxMarkdownFileBytes,
                                     static_cast<std::size_t>(status.size));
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

platform::Result<ParsedMarkdownDocument> MarkdownMetadataParser::parseBytes(
    std::string_view bytes, const std::string& filePath, platform::Date createdAt,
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
  const platform::MarkdownDocument document = platform::parseMarkdown(split.body);
  InlineMetadata found =
      extractInlineMetadata(document, entry.path, RemoteLinks::excluded, WorkspaceLinks::resolved);
  entry.tags = std::move(found.tags);
  entry.mentions = std::move(found.mentions);
  entry.outboundLinks.assign(found.outboundLinks.begin(), found.outboundLinks.end());
  sortPathsUnique(entry.outboundLinks);
  parsed.outboundLinks = std::move(found.typedLinks);
  return parsed;
}

InlineMetadata MarkdownMetadataParser::extractInlineMetadata(
    const platform::MarkdownDocument& document, std::string_view filePath, RemoteLinks remoteLinks,
    WorkspaceLinks workspaceLinks) const {
  InlineMetadataCollector collector(*this, filePath, remoteLinks, workspaceLinks, *m_resolver);
  collector.walk(document);
  return collector.finish();
}

std::optional<MarkdownOutboundLink> MarkdownMetadataParser::classifyLinkDestination(
    std::string_view destination, std::string_view filePath, RemoteLinks remoteLinks) const {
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

std::vector<std::string> MarkdownMetadataParser::linkCandidates(std::string_view path) {
  std::string standardized = platform::standardizedPath(path);
  if (!platform::pathExtension(standardized).empty()) {
    return {std::move(standardized)};
  }
  std::string withExtension = standardized + ".md";
  return {std::move(standardized), std::move(withExtension)};
}

}  // namespace nimbrook::metadata
