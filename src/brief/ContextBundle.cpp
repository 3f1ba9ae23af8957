// SPDX-License-Identifier: MIT
#include "brief/ContextBundle.hpp"

#include "metadata/MarkdownFrontmatterParser.hpp"
#include "operations/NimbrookLinkBuilder.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

namespace nimbrook::brief {

namespace {

using Warning = ContextBundleWarning;

// Compares the extension without regard to ASCII case, so "Notes.MD" and "x.Markdown" pass; bytes
// outside A to Z are left as they are, and a path with no extension gives an empty text that
// matches neither name.
bool hasMarkdownExtension(std::string_view path) {
  std::string extension = platform::pathExtension(path);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return extension == "md" || extension == "markdown";
}

// The text of a file, read beneath the workspace root without following any
// symbolic link, at most `maxInputBytes` bytes of it; nothing when it cannot
// be used (the warning is recorded).
std::optional<std::string> readContent(const platform::FileResult<platform::ConfinedRoot>& root,
                                       const std::string& absolutePath, const std::string& relativePath,
                                       const ContextBundleOptions& options, std::vector<Warning>& warnings) {
  // Status is taken without following a link at the path itself; a failure here reports the file
  // unreadable before the root is even looked at.
  const platform::FileResult<platform::FileStatus> attributes = platform::statNoFollow(absolutePath);
  if (!attributes) {
    warnings.push_back(Warning::unreadableFile(relativePath));
    return std::nullopt;
  }
  // A negative byte limit is treated as zero, so every non-empty file then warns as too large and
  // at most zero bytes of it are read.
  const int64_t limit = std::max<int64_t>(options.maxInputBytes, 0);
  // Being larger than the limit is only a warning: the file is still read, cut to its first
  // `limit` bytes. Example: with the default 64000, a 100000-byte file warns with limit 64000 and
  // keeps its first 64000 bytes.
  if (attributes->size > static_cast<uint64_t>(limit)) {
    warnings.push_back(Warning::inputTooLarge(relativePath, limit));
  }
  // The root is opened once by the caller; when that failed, every file that reaches this point is
  // reported unreadable rather than outside the workspace.
  if (!root) {
    warnings.push_back(Warning::unreadableFile(relativePath));
    return std::nullopt;
  }
  // Opening by the relative path beneath the root's handle is what lets the link check cover every
  // component of the path, not only its last one.
  platform::FileResult<platform::ConfinedFile> file = platform::openConfined(*root, relativePath);
  if (!file) {
    // A symbolic link anywhere below the root could lead anywhere: the file
    // is treated as lying outside the workspace and never read.
    warnings.push_back(file.error().code == ELOOP ? Warning::outsideWorkspace(absolutePath)
                                                  : Warning::unreadableFile(relativePath));
    return std::nullopt;
  }
  // `limit` is known to be non-negative here, so the cast cannot wrap.
  const auto bound = static_cast<std::size_t>(limit);
  platform::FileResult<platform::BoundedBytes> bytes =
      platform::readBounded(file->descriptor.get(), bound, std::min<std::size_t>(bound, file->status.size));
  if (!bytes) {
    warnings.push_back(Warning::unreadableFile(relativePath));
    return std::nullopt;
  }
  // Decoding never fails: ill-formed bytes, such as a multi-byte character split by the byte cut,
  // become U+FFFD.
  return platform::decodeUTF8LossyBySequence(bytes->bytes);
}

// Keeps, for each requested key present in the frontmatter, its string values joined by ", " and
// trimmed; a key asked for twice is taken once, and a key with no values or whose joined text
// trims to nothing is left out. Example: tags [a, b] gives "tags" mapped to "a, b".
std::map<std::string, std::string> frontmatterSummary(const metadata::FrontmatterMap& frontmatter,
                                                      const std::vector<std::string>& keys) {
  std::map<std::string, std::string> summary;
  for (const std::string& key : keys) {
    if (summary.contains(key)) {
      continue;
    }
    const auto found = frontmatter.find(key);
    if (found == frontmatter.end()) {
      continue;
    }
    const std::vector<std::string> values = found->second.stringValues();
    if (values.empty()) {
      continue;
    }
    std::string joined = platform::trimmed(platform::joined(values, ", "));
    if (!joined.empty()) {
      summary.emplace(key, std::move(joined));
    }
  }
  return summary;
}

}  // namespace

// The return after the switch gives a label to a value outside the named cases, which the switch
// does not cover.
std::string_view displayLabel(ContextBundleItemRole role) {
  switch (role) {
  case ContextBundleItemRole::primary:
    return "Primary";
  case ContextBundleItemRole::reference:
    return "Reference";
  case ContextBundleItemRole::example:
    return "Example";
  case ContextBundleItemRole::verification:
    return "Verification";
  }
  return "Primary";
}

// As above, the trailing return covers a value outside the named cases.
std::string_view displayLabel(ContextBundleSourceKind kind) {
  switch (kind) {
  case ContextBundleSourceKind::activeFile:
    return "active file";
  case ContextBundleSourceKind::selectedFiles:
    return "selected files";
  case ContextBundleSourceKind::smartViewResults:
    return "smart view results";
  }
  return "selected files";
}

namespace ContextBundleGenerator {

// A "title" frontmatter value wins only when its first string is non-blank; otherwise the heading
// scan runs over the whole content, frontmatter lines included.
std::optional<std::string> title(std::string_view content, const metadata::FrontmatterMap& frontmatter) {
  if (const auto found = frontmatter.find("title"); found != frontmatter.end()) {
    const std::vector<std::string> values = found->second.stringValues();
    if (!values.empty()) {
      std::string first = platform::trimmed(values.front());
      if (!first.empty()) {
        return first;
      }
    }
  }
  // Lines end at a line feed, except one right after a carriage return: the
  // pair is a single line break character that this scan does not split at.
  std::size_t start = 0;
  // Using `<=` lets a trailing line feed yield one last empty line, which the heading test simply
  // skips.
  while (start <= content.size()) {
    std::size_t end = start;
    // Example: in "a\r\n# T\nx" the line feed at offset 2 follows a carriage return and is passed
    // over, so the first line is "a\r\n# T", which is no heading; "x" is examined next.
    while (true) {
      end = content.find('\n', end);
      // The `end == 0` test keeps the look-back at `content[end - 1]` from reading before the
      // start when the text begins with a line feed.
      if (end == std::string_view::npos || end == 0 || content[end - 1] != '\r') {
        break;
      }
      ++end;
    }
    const std::string_view line =
        content.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Only "# " qualifies: "#Title", "## Title" and "#\tTitle" are not headings here, and a "# "
    // with only blanks after it is passed over for a later line.
    if (line.size() >= 2 && line[0] == '#' && line[1] == ' ') {
      std::string rest = platform::trimmed(line.substr(2));
      if (!rest.empty()) {
        return rest;
      }
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Example: the body "  a\r\n\n b \n" with a limit of 1 joins to "a\nb" (three bytes, three
// clusters) and gives "a...".
std::optional<std::string> excerpt(std::string_view body, int64_t maxCharacters) {
  std::string joined;
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = body.find('\n', start);
    std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // CR LF counts as LF; the trim below takes any other carriage return.
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::string_view kept = platform::trimmedView(line);
    if (!kept.empty()) {
      if (!joined.empty()) {
        joined.push_back('\n');
      }
      joined.append(kept);
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  std::string text = platform::trimmed(joined);
  if (text.empty() || maxCharacters <= 0) {
    return std::nullopt;
  }
  // Every character takes at least one byte: a text with no more bytes than
  // the limit needs no count.
  if (text.size() <= static_cast<uint64_t>(maxCharacters)) {
    return text;
  }
  // The boundary list holds each cluster's starting offset plus the end offset, hence one more
  // entry than clusters, and `boundaries[maxCharacters]` is the byte offset where the kept
  // clusters end.
  const std::vector<std::size_t> boundaries = platform::graphemeBoundaries(text);
  const std::size_t characters = boundaries.size() - 1;
  // Text with many bytes but few clusters, such as accented letters or emoji, ends here uncut.
  if (characters <= static_cast<uint64_t>(maxCharacters)) {
    return text;
  }
  // Trimming after the cut can drop a space or line feed that ended the kept part, so the text
  // before "..." may hold fewer than `maxCharacters` clusters.
  return platform::trimmed(std::string_view(text).substr(0, boundaries[static_cast<std::size_t>(maxCharacters)])) +
         "...";
}

// Keeps the first of equal warnings by a linear search over those already kept; equality compares
// case, path and limit, so one file under two different cases stays twice.
std::vector<ContextBundleWarning> deduplicated(const std::vector<ContextBundleWarning>& warnings) {
  std::vector<ContextBundleWarning> kept;
  for (const ContextBundleWarning& warning : warnings) {
    if (std::find(kept.begin(), kept.end(), warning) == kept.end()) {
      kept.push_back(warning);
    }
  }
  return kept;
}

ContextBundle generate(ContextBundleSourceKind sourceKind, const std::string& workspaceRoot,
                       const std::vector<std::string>& filePaths, const ContextBundleOptions& options,
                       platform::Date createdAt, std::string id) {
  ContextBundle bundle;
  bundle.id = std::move(id);
  bundle.sourceKind = sourceKind;
  bundle.workspaceRoot = platform::standardizedPath(workspaceRoot);
  bundle.createdAt = createdAt;
  // Containment is a plain text comparison of standardized paths against this prefix; whatever
  // follows the prefix becomes the relative path.
  const std::string prefix = platform::folderPrefix(bundle.workspaceRoot);

  std::vector<Warning> warnings;
  std::set<std::string> seen;
  // Opened on the first file that gets that far, and once only.
  std::optional<platform::FileResult<platform::ConfinedRoot>> root;
  for (const std::string& given : filePaths) {
    // The limit counts items built, not paths given: rejected paths do not use it up, and the
    // warning appears only when one more path is waiting. A `maxFiles` of 0 or less stops at the
    // first path.
    if (static_cast<int64_t>(bundle.items.size()) >= options.maxFiles) {
      warnings.push_back(Warning::tooManyFiles(options.maxFiles));
      break;
    }
    std::string path = platform::standardizedPath(given);
    // The path is recorded before any check, so a repeat of a rejected path is also skipped
    // without a second warning.
    if (!seen.insert(path).second) {
      continue;
    }
    if (!path.starts_with(prefix)) {
      warnings.push_back(Warning::outsideWorkspace(path));
      continue;
    }
    std::string relative = path.substr(prefix.size());
    if (!hasMarkdownExtension(relative)) {
      warnings.push_back(Warning::skippedNonMarkdown(std::move(relative)));
      continue;
    }
    // This test follows links, so a dangling link counts as missing, while a link to an existing
    // file passes here and is refused when opened beneath the root.
    if (!platform::statFollow(path)) {
      warnings.push_back(Warning::missingFile(std::move(relative)));
      continue;
    }
    // Opened lazily so a list with no usable path never touches the root; a failed open is kept
    // and reused, sending every later file to `unreadableFile`.
    if (!root) {
      root = platform::ConfinedRoot::open(bundle.workspaceRoot);
    }
    const std::optional<std::string> content = readContent(*root, path, relative, options, warnings);
    if (!content) {
      continue;
    }
    // The title scans the whole content, but the excerpt reads only the body after the
    // frontmatter.
    const metadata::MarkdownFrontmatterParser::Split split = metadata::MarkdownFrontmatterParser::split(*content);
    const metadata::FrontmatterMap frontmatter = metadata::MarkdownFrontmatterParser::parse(split.frontmatter);

    ContextBundleItem item;
    item.title = title(*content, frontmatter);
    if (options.includeNimbrookLinks) {
      // A link that cannot be built costs only the link; the item is still kept.
      try {
        const std::string label = operations::NimbrookLinkBuilder::suggestedLabel(path, *content, item.title);
        item.nimbrookLink = operations::NimbrookLinkBuilder::build({label, bundle.workspaceRoot, path, 1, 0}).markdown;
      } catch (const operations::DeepLinkParseError&) {
        // The item goes without a link.
      }
    }
    item.excerpt = excerpt(split.body, options.maxExcerptCharacters);
    item.frontmatterSummary = frontmatterSummary(frontmatter, options.frontmatterKeys);
    item.fileURL = std::move(path);
    item.relativePath = std::move(relative);
    // Every generated item starts as primary with a document-start excerpt.
    item.role = ContextBundleItemRole::primary;
    item.excerptSource = ContextBundleExcerptSource::documentStart;
    bundle.items.push_back(std::move(item));
  }
  bundle.warnings = deduplicated(warnings);
  return bundle;
}

}  // namespace ContextBundleGenerator

}  // namespace nimbrook::brief
