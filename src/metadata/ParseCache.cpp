// SPDX-License-Identifier: MIT
#include "metadata/ParseCache.hpp"

#include "metadata/RecordDecoding.hpp"
#include "platform/Digest.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "platform/JsonView.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "state/WorkspaceAccess.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>

namespace nimbrook::metadata {
namespace {

constexpr std::string_view kParserVersion = "053-v1";
// What the records of a document mean beyond the parser version: since
// revision 2 link targets are read as written (not with smart punctuation)
// and a record of a file without typed links says so; since revision 3 a
// snapshot's record keeps every typed link, so that its links can be
// resolved again without reading the file, and the document says which tree
// they were resolved in ("linkTree"). A document of another revision (or
// none: an earlier writer's) counts as absent, so that no record made
// before is reused.
constexpr int64_t kRecordsRevision = 3;
// The encoder hands its text to the file in pieces of about this size, so a
// cache of any size is written without holding the whole document.
constexpr std::size_t kFlushThreshold = std::size_t{1} << 20;
// A cache larger than this is not read (it counts as absent and is rebuilt):
// no workspace we serve comes near it, and mapping it would cost its size.
constexpr std::size_t kMaxCacheBytes = std::size_t{1} << 30;

using Drain = std::function<bool(std::string&)>;

bool appendRecord(std::string& out, const ParseCache::Record& record) {
  if (!record.storedJson.empty()) {
    out += record.storedJson;
    return true;
  }
  out += "{\"entry\":";
  if (!record.entry.appendJson(out)) {
    return false;
  }
  out += ",\"typedLinks\":[";
  bool first = true;
  for (const auto& link : record.typedLinks) {
    if (!first) {
      out += ',';
    }
    first = false;
    link.appendJson(out);
  }
  out += "],\"fileSize\":";
  out += std::to_string(record.fileSize);
  out += ",\"modifiedAt\":";
  if (!platform::appendJsonNumber(out, record.modifiedAt.secondsSinceReferenceDate)) {
    return false;
  }
  if (record.contentDigest) {
    out += ",\"contentDigest\":";
    platform::appendJsonString(out, *record.contentDigest, false);
  }
  if (record.includesRemoteLinks) {
    out += *record.includesRemoteLinks ? ",\"includesRemoteLinks\":true" : ",\"includesRemoteLinks\":false";
  }
  if (record.contextOnly) {
    out += *record.contextOnly ? ",\"contextOnly\":true" : ",\"contextOnly\":false";
  }
  if (record.noTypedLinks) {
    out += ",\"noTypedLinks\":true";
  }
  out += '}';
  return true;
}

// Encodes the document into `out`, passing full pieces to `drain` (which
// empties the buffer) as it goes. False when a value cannot be encoded or the
// drain fails.
using OrderedRecords = std::vector<std::pair<std::string_view, const ParseCache::Record*>>;

OrderedRecords recordsOf(const ParseCache& cache) {
  OrderedRecords records;
  records.reserve(cache.records.size());
  for (const auto& [path, record] : cache.records) {
    records.emplace_back(path, &record);
  }
  return records;
}

bool encodeDocument(std::string_view parserVersion, std::string_view workspaceRoot, std::string_view linkTree,
                    const OrderedRecords& records, std::string& out, const Drain& drain) {
  out += "{\"parserVersion\":";
  platform::appendJsonString(out, parserVersion, false);
  out += ",\"revision\":";
  out += std::to_string(kRecordsRevision);
  out += ",\"workspaceRoot\":";
  platform::appendJsonString(out, workspaceRoot, false);
  if (!linkTree.empty()) {
    out += ",\"linkTree\":";
    platform::appendJsonString(out, linkTree, false);
  }
  // One record per line (JSON whitespace), so a reader can split the records
  // without parsing the whole document first.
  out += ",\"records\":{";
  bool first = true;
  for (const auto& [path, record] : records) {
    if (!first) {
      out += ',';
    }
    first = false;
    out += '\n';
    platform::appendJsonString(out, path, false);
    out += ':';
    if (!appendRecord(out, *record)) {
      return false;
    }
    if (drain && out.size() >= kFlushThreshold && !drain(out)) {
      return false;
    }
  }
  out += "\n}}";
  return !drain || drain(out);
}

bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Writes the document streamed into a temporary file that then replaces `path`.
void writeDocument(std::string_view parserVersion, std::string_view workspaceRoot, std::string_view linkTree,
                   const OrderedRecords& records, const std::string& path) {
  const std::string folder = platform::deletingLastPathComponent(path);
  (void)platform::createDirectories(folder, 0700);

  // A replaced file keeps its mode; a new one is private to the user.
  mode_t mode = 0600;
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  }
  const std::string temporaryPrefix = platform::lastPathComponent(path) + ".";
  platform::removeStaleTemporaryFiles(folder, temporaryPrefix);
  std::string temporary = path + ".XXXXXX";
  platform::FileDescriptor descriptor(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!descriptor.isOpen()) {
    return;
  }
  std::string buffer;
  buffer.reserve(kFlushThreshold + (kFlushThreshold >> 2));
  const bool written = encodeDocument(parserVersion, workspaceRoot, linkTree, records, buffer,
                                      [&descriptor](std::string& piece) {
                                        const bool ok = writeAll(descriptor.get(), piece);
                                        piece.clear();
                                        return ok;
                                      }) &&
                       ::fchmod(descriptor.get(), mode) == 0 && ::fsync(descriptor.get()) == 0;
  const int closed = ::close(descriptor.release());
  if (!written || closed != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

// What of a record is kept: all of it, or its scalars. Both check the whole record.
enum class Depth { whole, check };

template <typename View, Depth depth = Depth::whole>
std::optional<ParseCache::Record> decodeRecord(const View& json, ParseCache::Decoding decoding = {}) {
  if (!json.isObject()) {
    return std::nullopt;
  }
  const auto entry = detail::required(json, "entry");
  const auto typedLinks = detail::required(json, "typedLinks");
  const auto fileSize = detail::required(json, "fileSize");
  const auto modifiedAt = detail::required(json, "modifiedAt");
  if (!entry || !typedLinks || !fileSize || !modifiedAt || !typedLinks->isArray() || !fileSize->isNumber() ||
      !modifiedAt->isNumber()) {
    return std::nullopt;
  }
  constexpr bool kKeep = depth == Depth::whole;
  ParseCache::Record record;
  record.partial = depth != Depth::whole;
  auto decodedEntry = detail::decodeEntry<View, kKeep>(*entry, kKeep && decoding.outboundLinks);
  const auto size = fileSize->asInt64();
  if (!decodedEntry || !size) {
    return std::nullopt;
  }
  record.entry = std::move(*decodedEntry);
  record.fileSize = *size;
  record.modifiedAt = platform::Date{modifiedAt->asDouble()};
  bool valid = true;
  typedLinks->forEachElement([&](View element) {
    if (!valid) {
      return;
    }
    MarkdownOutboundLink link;
    const bool keep = kKeep && decoding.typedLinks;
    if (detail::readOutboundLink(element, keep ? &link : nullptr)) {
      valid = false;
      return;
    }
    if (keep) {
      record.typedLinks.push_back(std::move(link));
    }
  });
  if (!valid) {
    return std::nullopt;
  }
  if (const auto digest = detail::required(json, "contentDigest")) {
    if (!digest->isString()) {
      return std::nullopt;
    }
    record.contentDigest = std::string(digest->asString());
  }
  for (const auto& [key, field] :
       {std::pair{"includesRemoteLinks", &record.includesRemoteLinks}, std::pair{"contextOnly", &record.contextOnly}}) {
    if (const auto flag = detail::required(json, key)) {
      if (!flag->isBool()) {
        return std::nullopt;
      }
      *field = flag->asBool();
    }
  }
  // Like the typed links themselves, the mark that there are none concerns
  // only a reader of typed links.
  if (decoding.typedLinks) {
    if (const auto none = detail::required(json, "noTypedLinks")) {
      if (!none->isBool()) {
        return std::nullopt;
      }
      record.noTypedLinks = none->asBool();
    }
  }
  return record;
}

}  // namespace

std::string ParseCache::cacheURL(std::string_view workspaceRoot, std::string_view base) {
  return state::WorkspaceAccess::cacheFile(workspaceRoot, base);
}

namespace {

using Loaded = ParseCache::Loaded;
using Record = ParseCache::Record;

// Adds `count` empty records one by one rather than by `resize`: clang 14
// takes the record pair for one that cannot be default-constructed (its
// traits are first asked while the enclosing struct is incomplete).
void growRecords(std::vector<std::pair<std::string_view, Record>>& records, std::size_t count) {
  records.reserve(records.size() + count);
  for (std::size_t index = 0; index < count; ++index) {
    records.emplace_back(std::string_view{}, Record{});
  }
}

// Whether the header object names the parser version this reader accepts.
template <typename View>
bool acceptedHeader(const View& root, Loaded& loaded) {
  const auto version = detail::required(root, "parserVersion");
  const auto revision = detail::required(root, "revision");
  const auto workspace = detail::required(root, "workspaceRoot");
  const auto records = detail::required(root, "records");
  if (!version || !revision || !workspace || !records || !version->isString() || !revision->isNumber() ||
      !workspace->isString() || !records->isObject() || version->asString() != kParserVersion ||
      revision->asInt64() != kRecordsRevision) {
    return false;
  }
  const auto linkTree = detail::required(root, "linkTree");
  if (linkTree && !linkTree->isString()) {
    return false;
  }
  loaded.workspaceRoot = std::string(workspace->asString());
  loaded.linkTree = linkTree ? std::string(linkTree->asString()) : std::string();
  return true;
}

// The whole document parsed at once and every record decoded in full; keys
// point into the parsed document, which `storage` keeps.
std::optional<Loaded> decodeWhole(const platform::JsonFile& file) {
  auto document = platform::JsonViewDocument::parse(file.bytes());
  if (!document) {
    return std::nullopt;
  }
  auto owned = std::make_shared<platform::JsonViewDocument>(std::move(*document));
  const platform::JsonView root = owned->root();
  Loaded loaded;
  if (!acceptedHeader(root, loaded)) {
    return std::nullopt;
  }
  const auto records = detail::required(root, "records");
  std::vector<std::pair<std::string_view, platform::JsonView>> members;
  members.reserve(records->size());
  records->forEachMember([&](std::string_view key, platform::JsonView value) { members.emplace_back(key, value); });
  growRecords(loaded.records, members.size());
  std::atomic<bool> valid = true;
  platform::parallelForEach(members.size(), [&](std::size_t index) {
    if (!valid.load(std::memory_order_relaxed)) {
      return;
    }
    auto record = decodeRecord(members[index].second);
    if (!record) {
      valid.store(false, std::memory_order_relaxed);
      return;
    }
    loaded.records[index] = {members[index].first, std::move(*record)};
  });
  if (!valid) {
    return std::nullopt;
  }
  loaded.storage = std::move(owned);
  return loaded;
}

// The outcome of reading a document line by line: `Layout::other` when it is
// not laid out one record per line the way `save` writes it (the caller then
// parses it whole), else the records or nothing when a record is invalid.
enum class Layout { ours, other };
struct LineReading {
  Layout layout = Layout::other;
  std::optional<Loaded> loaded;
};

// Whether the record under `key` belongs to the reader `decoding` is for.
bool owned(std::string_view key, ParseCache::Decoding decoding) {
  using Owner = ParseCache::Decoding::Owner;
  return decoding.owner == Owner::any ||
         (decoding.owner != Owner::none && (decoding.owner == Owner::context) == ParseCache::isContextKey(key));
}

// Where the elements of a record's typed links lie in its line as `save`
// writes it (`"<key>":{"entry":{...},"typedLinks":[...],"fileSize":...}`), or
// nothing. A bare quote never occurs inside a JSON string, and no member of an
// entry is an array named "typedLinks" (a frontmatter key's value is an
// object), so the first `,"typedLinks":[` opens the record's own member; the
// members after it hold no arrays, so the last "]", followed by
// `,"fileSize":`, closes it. An empty array gives nothing (there is nothing
// to skip) without a search through the entry.
std::optional<std::pair<std::size_t, std::size_t>> typedLinkElements(std::string_view member) {
  constexpr std::string_view kOpening = ",\"typedLinks\":[";
  constexpr std::string_view kClosing = "],\"fileSize\":";
  // memrchr rather than `rfind`, which steps back a byte at a time.
  const void* last = ::memrchr(member.data(), ']', member.size());
  if (last == nullptr) {
    return std::nullopt;
  }
  const auto closing = static_cast<std::size_t>(static_cast<const char*>(last) - member.data());
  if (closing == 0 || member.substr(closing, kClosing.size()) != kClosing || member[closing - 1] == '[') {
    return std::nullopt;
  }
  const std::size_t opening = member.find(kOpening);
  if (opening == std::string_view::npos || opening + kOpening.size() > closing) {
    return std::nullopt;
  }
  return std::pair{opening + kOpening.size(), closing};
}

constexpr bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A record line is `"<key>":{...}` followed by "," unless it is the last one.
// Each line is parsed on its own, wrapped in braces, by a parser that stays
// warm for the lines of one chunk, and the lines are spread over every core.
// Every line being a valid member and the frame around them being intact
// makes the whole text valid JSON, so the answer is the one a parse of the
// whole document gives; any other layout is declined, never guessed at.
LineReading decodeLines(const std::shared_ptr<const platform::JsonFile>& file, ParseCache::Decoding decoding) {
  const std::string_view text = file->bytes();
  LineReading reading;
  const std::size_t headerEnd = text.find('\n');
  std::size_t end = text.size();
  while (end > 0 && isJsonSpace(text[end - 1])) {
    --end;
  }
  if (headerEnd == std::string_view::npos || end < 3 || text.substr(end - 3, 3) != "\n}}" || end - 3 < headerEnd) {
    return reading;
  }
  const std::size_t recordsBegin = headerEnd + 1;
  const std::size_t recordsEnd = end - 2;  // just after the last record line's "\n"

  Loaded loaded;
  {
    platform::JsonViewParser parser;
    const auto header = parser.parse({}, text.substr(0, headerEnd), "}}");
    // The header must end by opening an empty "records" object as its last
    // member ("linkTree" is the only optional one).
    if (!header || !header->isObject() || header->size() != (header->find("linkTree") ? 5 : 4) ||
        !text.substr(0, headerEnd).ends_with(":{")) {
      return reading;
    }
    const auto records = detail::required(*header, "records");
    if (!records || !records->isObject() || records->size() != 0) {
      return reading;
    }
    if (!acceptedHeader(*header, loaded)) {
      reading.layout = Layout::ours;
      return reading;
    }
  }

  // Chunks of bytes; a chunk handles the lines that start inside it. The
  // lines are counted first, so that every record is decoded straight into
  // its place.
  const std::size_t span = recordsEnd - recordsBegin;
  const std::size_t chunkCount = std::min<std::size_t>(256, std::max<std::size_t>(1, span >> 16));
  const std::size_t chunkBytes = span / chunkCount + 1;
  const auto firstLine = [&](std::size_t chunk) {
    const std::size_t from = std::min(recordsEnd, recordsBegin + chunk * chunkBytes);
    return from == recordsBegin ? from : text.find('\n', from - 1) + 1;  // the frame ends with "\n}}"
  };
  std::vector<std::size_t> starts(chunkCount + 1, 0);
  platform::parallelForEach(chunkCount, [&](std::size_t chunk) {
    const std::size_t line = firstLine(chunk);
    const std::size_t to = std::min(recordsEnd, recordsBegin + (chunk + 1) * chunkBytes);
    starts[chunk + 1] =
        line >= to ? 0
                   : static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(line),
                                                         text.begin() + static_cast<std::ptrdiff_t>(to) - 1, '\n')) +
                         1;
  });
  for (std::size_t chunk = 0; chunk < chunkCount; ++chunk) {
    starts[chunk + 1] += starts[chunk];
  }
  growRecords(loaded.records, starts[chunkCount]);

  std::atomic<bool> otherLayout = false;
  std::atomic<bool> invalid = false;
  platform::parallelForEach(chunkCount, [&](std::size_t chunk) {
    std::size_t line = firstLine(chunk);
    // One parser per thread, kept warm across chunks and runs.
    thread_local platform::JsonViewParser parser;
    for (std::size_t slot = starts[chunk]; slot < starts[chunk + 1]; ++slot) {
      if (otherLayout.load(std::memory_order_relaxed) || invalid.load(std::memory_order_relaxed)) {
        return;
      }
      const std::size_t lineEnd = text.find('\n', line);
      std::string_view member = text.substr(line, lineEnd - line);
      const bool last = lineEnd + 1 == recordsEnd;
      if (!last) {
        if (!member.ends_with(',')) {
          otherLayout = true;
          return;
        }
        member.remove_suffix(1);
      }
      // The key as written; with no escape in it, it is also the key's value.
      const std::size_t keyEnd = member.size() > 1 && member[0] == '"' ? member.find('"', 1) : std::string_view::npos;
      if (keyEnd == std::string_view::npos || keyEnd + 1 >= member.size() || member[keyEnd + 1] != ':' ||
          member.substr(1, keyEnd - 1).find('\\') != std::string_view::npos) {
        otherLayout = true;
        return;
      }
      // A reader that never looks at typed links parses the line without
      // their elements (an empty array in their place): on a cache written
      // by a graph command they are most of its bytes. The stored text keeps
      // them for a rewrite.
      const auto elements = decoding.typedLinks ? std::nullopt : typedLinkElements(member);
      std::optional<platform::JsonView> parsed;
      if (elements) {
        thread_local std::string rest;
        rest.assign(member.substr(elements->second));
        rest.push_back('}');
        parsed = parser.parse("{", member.substr(0, elements->first), rest);
      } else {
        parsed = parser.parse("{", member, "}");
      }
      if (!parsed || parsed->size() != 1) {
        otherLayout = true;
        return;
      }
      std::optional<platform::JsonView> value;
      parsed->forEachMember([&](std::string_view, platform::JsonView only) { value = only; });
      const std::string_view key = member.substr(1, keyEnd - 1);
      auto record = owned(key, decoding) ? decodeRecord(*value, decoding)
                                         : decodeRecord<platform::JsonView, Depth::check>(*value, decoding);
      if (!record) {
        invalid = true;
        return;
      }
      record->storedJson = member.substr(keyEnd + 2);
      loaded.records[slot] = {key, std::move(*record)};
      line = lineEnd + 1;
    }
  });
  if (otherLayout) {
    return reading;
  }
  reading.layout = Layout::ours;
  if (invalid) {
    return reading;
  }
  loaded.storage = file;
  reading.loaded = std::move(loaded);
  return reading;
}

}  // namespace

bool operator==(const ParseCache::Record& a, const ParseCache::Record& b) {
  return a.entry == b.entry && a.typedLinks == b.typedLinks && a.fileSize == b.fileSize &&
         a.modifiedAt == b.modifiedAt && a.contentDigest == b.contentDigest &&
         a.includesRemoteLinks == b.includesRemoteLinks && a.contextOnly == b.contextOnly &&
         a.noTypedLinks == b.noTypedLinks;
}

std::optional<ParseCache::Loaded> ParseCache::loadRecords(const std::string& path, Decoding decoding) {
  auto file = platform::JsonFile::read(path, kMaxCacheBytes);
  if (!file) {
    return std::nullopt;
  }
  auto shared = std::make_shared<const platform::JsonFile>(std::move(*file));
  LineReading reading = decodeLines(shared, decoding);
  std::optional<Loaded> loaded = reading.layout == Layout::ours ? std::move(reading.loaded) : decodeWhole(*shared);
  if (loaded) {
    loaded->otherLayout = reading.layout != Layout::ours;
    loaded->positions = PathIndex(loaded->records.size());
    for (std::size_t position = 0; position < loaded->records.size(); ++position) {
      loaded->positions.assign(loaded->records[position].first, static_cast<uint32_t>(position));
    }
  }
  return loaded;
}

std::optional<ParseCache::Record> ParseCache::decodeStored(const Record& record) {
  thread_local platform::JsonViewParser parser;
  const auto parsed = parser.parse({}, record.storedJson, {});
  if (!parsed) {
    return std::nullopt;
  }
  auto whole = decodeRecord(*parsed);
  if (whole) {
    whole->storedJson = record.storedJson;
  }
  return whole;
}

std::optional<ParseCache> ParseCache::load(const std::string& path) {
  auto loaded = loadRecords(path, Decoding{});
  if (!loaded) {
    return std::nullopt;
  }
  ParseCache cache;
  cache.workspaceRoot = std::move(loaded->workspaceRoot);
  cache.linkTree = std::move(loaded->linkTree);
  cache.records.reserve(loaded->records.size());
  for (auto& [key, record] : loaded->records) {
    record.storedJson = {};
    cache.records.insert_or_assign(std::string(key), std::move(record));
  }
  return cache;
}

std::optional<std::string> ParseCache::encoded() const {
  std::string text;
  if (!encodeDocument(parserVersion, workspaceRoot, linkTree, recordsOf(*this), text, nullptr)) {
    return std::nullopt;
  }
  return text;
}

void ParseCache::save(const ParseCache& cache, const std::string& path) {
  writeDocument(cache.parserVersion, cache.workspaceRoot, cache.linkTree, recordsOf(cache), path);
}

void ParseCache::save(std::string_view workspaceRoot, const OrderedRecords& records, const std::string& path,
                      std::string_view linkTree) {
  writeDocument(kParserVersion, workspaceRoot, linkTree, records, path);
}

std::string ParseCache::sha256(std::string_view bytes) {
  return platform::sha256Hex(bytes);
}

namespace {
constexpr std::string_view kContextKeyPrefix = "context:";
}  // namespace

std::string ParseCache::contextKey(std::string_view canonicalPath) {
  std::string key;
  key.reserve(kContextKeyPrefix.size() + canonicalPath.size());
  key += kContextKeyPrefix;
  key += canonicalPath;
  return key;
}

bool ParseCache::isContextKey(std::string_view key) {
  return key.starts_with(kContextKeyPrefix);
}

}  // namespace nimbrook::metadata
