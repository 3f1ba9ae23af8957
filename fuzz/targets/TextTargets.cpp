// SPDX-License-Identifier: MIT
// Targets over document text: frontmatter, the small YAML reader and the
// Markdown metadata parser.
#include "FuzzTargets.hpp"
#include "metadata/MarkdownFrontmatterParser.hpp"
#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/ParseCache.hpp"
#include "metadata/YamlNode.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Json.hpp"
#include "platform/Markdown.hpp"
#include "platform/Unicode.hpp"

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrook::fuzz {

namespace {

namespace fm = metadata::MarkdownFrontmatterParser;
using metadata::FrontmatterValue;

bool viewsInto(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Every line of `text`, at most `limit` of them, so that a large input stays
// quick to check line by line.
std::vector<std::string_view> firstLines(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < limit) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

// A value read from a document must reach JSON (the cache, the payloads) and
// read back as itself.
void requireWritable(const FrontmatterValue& value, std::string_view where) {
  value.stringValues();
  const platform::JsonValue json = value.toJson();
  const auto written = platform::writeJson(json, platform::kCompactJson);
  require(written.hasValue(), std::string(where) + ": a frontmatter value cannot be written as JSON");
  std::string appended;
  value.appendJson(appended);
  const auto reparsed = platform::parseJson(appended);
  require(reparsed.hasValue(), std::string(where) + ": the streamed JSON of a value does not parse");
  const auto back = FrontmatterValue::fromJson(*reparsed);
  require(back.hasValue() && *back == value, std::string(where) + ": a frontmatter value does not read back as itself");
}

// What the whole tree of a body reads, walked node by node: hashtags and
// mentions in its text with smart punctuation, and its links (a wikilink's
// target, a Markdown link's destination) in document order, read from the
// tree of the text as written when a wikilink target holds a character that
// smart punctuation writes.
struct TreeRead {
  std::set<std::string> tags;
  std::set<std::string> mentions;
  std::vector<std::pair<metadata::MarkdownLinkKind, std::string>> links;
};

bool holdsTypographicPunctuation(std::string_view text) {
  for (const std::string_view mark : {"\u2013", "\u2014", "\u2018", "\u2019", "\u201C", "\u201D", "\u2026"}) {
    if (text.find(mark) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

TreeRead readTree(std::string_view body) {
  TreeRead read;
  const auto readLinks = [](const platform::MarkdownDocument& document, TreeRead& into, bool markers) {
    document.walk([&](uint32_t, const platform::MarkdownNode& node) {
      switch (node.kind) {
      case platform::MarkdownNodeKind::text:
        if (markers) {
          for (const auto name : platform::findMarkerNames(node.literal, '#')) {
            into.tags.emplace(name);
          }
          for (const auto name : platform::findMarkerNames(node.literal, '@')) {
            into.mentions.emplace(name);
          }
        }
        for (const auto target : platform::findWikilinkTargets(node.literal)) {
          into.links.emplace_back(metadata::MarkdownLinkKind::wikilink, std::string(target));
        }
        return false;
      case platform::MarkdownNodeKind::code:
      case platform::MarkdownNodeKind::codeBlock:
        return false;
      case platform::MarkdownNodeKind::link:
        if (!node.destination.empty()) {
          into.links.emplace_back(metadata::MarkdownLinkKind::mdlink, node.destination);
        }
        return true;
      default:
        return true;
      }
    });
  };
  readLinks(platform::parseMarkdown(body), read, true);
  for (const auto& [kind, target] : read.links) {
    if (kind == metadata::MarkdownLinkKind::wikilink && holdsTypographicPunctuation(target)) {
      read.links.clear();
      readLinks(platform::parseMarkdown(body, platform::Punctuation::asWritten), read, false);
      break;
    }
  }
  return read;
}

// The parser reads a body's links and markers without building its tree,
// from the text as written where that gives the same answer: what it finds
// must be what the whole tree reads.
void requireReadsAsTheTree(const metadata::MarkdownMetadataParser& parser, std::string_view input,
                           const std::string& path) {
  const std::string_view body = fm::split(input).body;
  const metadata::InlineMetadata found =
      parser.extractInlineMetadata(body, path, metadata::RemoteLinks::included, metadata::WorkspaceLinks::unresolved);
  const TreeRead tree = readTree(body);
  require(found.tags == tree.tags, "the parser reads other hashtags than the tree holds");
  require(found.mentions == tree.mentions, "the parser reads other mentions than the tree holds");
  std::vector<std::pair<metadata::MarkdownLinkKind, std::string>> links;
  for (const auto& link : found.typedLinks) {
    links.emplace_back(link.kind, link.rawTarget);
  }
  require(links == tree.links, "the parser reads other links than the tree holds");
}

}  // namespace

void frontmatter(std::string_view input) {
  const fm::Split split = fm::split(input);
  require(split.body.empty() || viewsInto(split.body, input), "the body is not a part of the document");
  if (split.frontmatter) {
    require(viewsInto(*split.frontmatter, input), "the frontmatter is not a part of the document");
  }
  const metadata::FrontmatterMap values = fm::parse(split.frontmatter);
  // Only valid UTF-8 reaches the reader in the system (the metadata parser
  // refuses the rest), so only then must the values reach JSON.
  const bool valid = platform::isValidUTF8(input);
  for (const auto& [key, value] : values) {
    if (valid) {
      requireWritable(value, "key '" + key + "'");
    } else {
      value.stringValues();
    }
  }
  for (const std::string_view line : firstLines(input, 64)) {
    fm::stripInlineComment(line);
    fm::parseDateScalar(line);
    if (const auto scalar = fm::parseScalar(line); scalar && valid) {
      requireWritable(*scalar, "a scalar");
    }
  }
}

void yaml(std::string_view input) {
  const metadata::YamlNode root = metadata::YamlNode::parse(input);
  require(root.kind() == metadata::YamlNode::Kind::map, "the root is not a map");
  // Walk the tree with an explicit stack: the reader bounds its depth, and a
  // walk here must not be the thing that overflows.
  std::vector<const metadata::YamlNode*> pending{&root};
  while (!pending.empty()) {
    const metadata::YamlNode* node = pending.back();
    pending.pop_back();
    node->listValue();
    node->intValue();
    for (const auto& [key, child] : node->members()) {
      require((*node)[key] != nullptr, "a member cannot be found under its own key");
      pending.push_back(&child);
    }
  }
}

void markdownMetadata(std::string_view input) {
  static const std::string kRoot = [] {
    const std::string folder = scratchFolder() + "/workspace";
    platform::createDirectories(folder + "/notes");
    writeScratchFile(folder + "/index.md", "# Index\n");
    writeScratchFile(folder + "/notes/plan.md", "# Plan\n");
    return folder;
  }();
  static const metadata::MarkdownMetadataParser kParser(kRoot);
  const std::string path = kRoot + "/notes/input.md";
  const platform::Date created{700000000.0};
  const platform::Date modified{700000123.456789};
  requireReadsAsTheTree(kParser, input, path);
  const auto parsed = kParser.parseBytes(input, path, created, modified);
  require(parsed.hasValue() == platform::isValidUTF8(input), "the parser refuses valid UTF-8 or accepts invalid UTF-8");
  if (!parsed) {
    return;
  }
  // What the parser produces is what the parse cache stores: it must encode,
  // and read back as the same record.
  metadata::ParseCache cache;
  cache.workspaceRoot = kRoot;
  metadata::ParseCache::Record record;
  record.entry = parsed->entry;
  record.typedLinks = parsed->outboundLinks;
  record.fileSize = static_cast<int64_t>(input.size());
  record.modifiedAt = modified;
  record.contextOnly = false;
  cache.records.emplace(path, record);
  const auto encoded = cache.encoded();
  require(encoded.has_value(), "the parse cache cannot encode a parsed document");
  const std::string cachePath = scratchFolder() + "/markdown-cache.json";
  writeScratchFile(cachePath, *encoded);
  const auto loaded = metadata::ParseCache::load(cachePath);
  require(loaded.has_value(), "the parse cache does not read back what it wrote");
  require(*loaded == cache, "the parse cache reads back another record than it wrote");
}

}  // namespace nimbrook::fuzz
