// SPDX-License-Identifier: MIT
#include "metadata/AgentCLISnapshotCache.hpp"

#include "metadata/RecordDecoding.hpp"
#include "platform/Digest.hpp"
#include "platform/Files.hpp"
#include "platform/JsonView.hpp"
#include "platform/Parallel.hpp"
#include "state/WorkspaceKey.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>

namespace nimbrook::metadata {
namespace {

// load accepts only files whose parserVersion equals this constant, while encoding writes the
// cache's own parserVersion field. The two must agree, or a freshly saved cache never loads.
constexpr std::string_view kParserVersion = "053-v1";
// The encoder hands its text to the file in pieces of about this size, so a
// cache of any size is written without holding the whole document.
constexpr std::size_t kFlushThreshold = std::size_t{1} << 20;

using Drain = std::function<bool(std::string&)>;

// Writes one record as an object with keys in a fixed order, emitting each optional field only
// when it is set. Returns false when the entry or the modification time cannot be encoded, leaving
// partial text in out that the caller discards.
bool appendRecord(std::string& out, const AgentCLISnapshotCache::Record& record) {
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
    out += *record.includesRemoteLinks ? ",\"includesRemoteLinks\":true"
                                       : ",\"includesRemoteLinks\":false";
  }
  if (record.contextOnly) {
    out += *record.contextOnly ? ",\"contextOnly\":true" : ",\"contextOnly\":false";
  }
  out += '}';
  return true;
}

// Encodes the document into `out`, passing full pieces to `drain` (which
// empties the buffer) as it goes. False when a value cannot be encoded or the
// drain fails.
bool encodeDocument(const AgentCLISnapshotCache& cache, std::string& out, const Drain& drain) {
  out += "{\"parserVersion\":";
  platform::appendJsonString(out, cache.parserVersion, false);
  out += ",\"workspaceRoot\":";
  platform::appendJsonString(out, cache.workspaceRoot, false);
  out += ",\"records\":{";
  bool first = true;
  // Records follow the unordered_map's iteration order, so two equal caches may encode to
  // different bytes.
  for (const auto& [path, record] : cache.records) {
    if (!first) {
      out += ',';
    }
    first = false;
    platform::appendJsonString(out, path, false);
    out += ':';
    if (!appendRecord(out, record)) {
      return false;
    }
    // Pieces are handed over only after a whole record, so a record is never split across two
    // writes. With a null drain, as from encoded(), the whole document stays in out.
    if (drain && out.size() >= kFlushThreshold && !drain(out)) {
      return false;
    }
  }
  out += "}}";
  // The final, possibly short piece carrying the closing braces is drained even when it is below
  // the threshold.
  return !drain || drain(out);
}

bool writeAll(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked, so the loop advances past each partial write. EINTR
    // retries; any other error fails the whole save.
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

// Templated on the view type, so the same strict record rules apply to any view with this
// interface.
template <typename View>
std::optional<AgentCLISnapshotCache::Record> decodeRecord(const View& json) {
  if (!json.isObject()) {
    return std::nullopt;
  }
  const auto entry = detail::required(json, "entry");
  const auto typedLinks = detail::required(json, "typedLinks");
  const auto fileSize = detail::required(json, "fileSize");
  const auto modifiedAt = detail::required(json, "modifiedAt");
  // Required keys must also have the right JSON type; for example, "fileSize":"12" rejects the
  // record.
  if (!entry || !typedLinks || !fileSize || !modifiedAt || !typedLinks->isArray() ||
      !fileSize->isNumber() || !modifiedAt->isNumber()) {
    return std::nullopt;
  }
  AgentCLISnapshotCache::Record record;
  auto decodedEntry = detail::decodeEntry(*entry);
  const auto size = fileSize->asInt64();
  if (!decodedEntry || !size) {
    return std::nullopt;
  }
  record.entry = std::move(*decodedEntry);
  record.fileSize = *size;
  record.modifiedAt = platform::Date{modifiedAt->asDouble()};
  bool valid = true;
  // One undecodable link rejects the whole record. The flag turns the remaining elements into
  // no-ops.
  typedLinks->forEachElement([&](View element) {
    if (!valid) {
      return;
    }
    auto link = detail::decodeOutboundLink(element);
    if (!link) {
      valid = false;
      return;
    }
    record.typedLinks.push_back(std::move(*link));
  });
  if (!valid) {
    return std::nullopt;
  }
  // For an optional key, absence leaves the field unset, while presence with the wrong type
  // rejects the record.
  if (const auto digest = detail::required(json, "contentDigest")) {
    if (!digest->isString()) {
      return std::nullopt;
    }
    record.contentDigest = std::string(digest->asString());
  }
  // Both optional flags share one check, writing through a pointer to the record's field.
  for (const auto& [key, field] : {std::pair{"includesRemoteLinks", &record.includesRemoteLinks},
                                   std::pair{"contextOnly", &record.contextOnly}}) {
    if (const auto flag = detail::required(json, key)) {
      if (!flag->isBool()) {
        return std::nullopt;
      }
      *field = flag->asBool();
    }
  }
  return record;
}

}  // namespace

std::string AgentCLISnapshotCache::cacheURL(std::string_view workspaceRoot, std::string_view base) {
  // The key comes from the standardized root, so different spellings of the same folder share one
  // cache file. For base "/data" the result is "/data/cli-cache/<key>.json".
  const std::string key = state::workspaceKey(platform::standardizedPath(workspaceRoot));
  return platform::joinPath(platform::joinPath(base, "cli-cache"), key + ".json");
}

std::optional<AgentCLISnapshotCache> AgentCLISnapshotCache::load(const std::string& path) {
  auto document = platform::JsonViewDocument::load(path);
  if (!document) {
    return std::nullopt;
  }
  const platform::JsonView root = document->root();
  const auto version = detail::required(root, "parserVersion");
  const auto workspaceRoot = detail::required(root, "workspaceRoot");
  const auto records = detail::required(root, "records");
  // A missing or mistyped top-level key, or another parser version, makes the whole file count as
  // no cache.
  if (!version || !workspaceRoot || !records || !version->isString() ||
      !workspaceRoot->isString() || !records->isObject() || version->asString() != kParserVersion) {
    return std::nullopt;
  }
  // Records decode independently, so large caches decode on every core.
  std::vector<std::pair<std::string_view, platform::JsonView>> members;
  members.reserve(records->size());
  // Members are collected into a vector first so the parallel workers can address them by index.
  records->forEachMember(
      [&](std::string_view key, platform::JsonView value) { members.emplace_back(key, value); });
  std::vector<std::optional<Record>> decoded(members.size());
  std::atomic<bool> valid = true;
  // A failed record sets the flag and later tasks skip their work. Any single failure discards the
  // whole cache, not only that record.
  platform::parallelForEach(members.size(), [&](std::size_t index) {
    if (!valid.load(std::memory_order_relaxed)) {
      return;
    }
    decoded[index] = decodeRecord(members[index].second);
    if (!decoded[index]) {
      valid.store(false, std::memory_order_relaxed);
    }
  });
  if (!valid) {
    return std::nullopt;
  }
  AgentCLISnapshotCache cache;
  cache.parserVersion = std::string(version->asString());
  cache.workspaceRoot = std::string(workspaceRoot->asString());
  cache.records.reserve(members.size());
  for (std::size_t index = 0; index < members.size(); ++index) {
    // Keys are copied into owned strings because the views point into document, which is released
    // when load returns. With insert_or_assign, a key repeated in the file keeps its later record.
    cache.records.insert_or_assign(std::string(members[index].first), std::move(*decoded[index]));
  }
  return cache;
}

std::optional<std::string> AgentCLISnapshotCache::encoded() const {
  std::string text;
  if (!encodeDocument(*this, text, nullptr)) {
    return std::nullopt;
  }
  return text;
}

void AgentCLISnapshotCache::save(const AgentCLISnapshotCache& cache, const std::string& path) {
  const std::string folder = platform::deletingLastPathComponent(path);
  (void)platform::createDirectories(folder, 0700);

  // A replaced file keeps its mode; a new one is private to the user.
  mode_t mode = 0600;
  struct stat existing {};
  // lstat does not follow a link, so a link or folder at path never lends its mode; only a regular
  // file passes on its permission bits.
  if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
  }
  std::string temporary = path + ".XXXXXX";
  // mkostemp replaces the X's in place with a unique name and creates the file. Keeping it in the
  // same folder lets the rename below swap it in for path in one step.
  platform::FileDescriptor descriptor(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!descriptor.isOpen()) {
    return;
  }
  std::string buffer;
  // A quarter of headroom above the threshold lets the record that crosses it usually fit without
  // reallocating.
  buffer.reserve(kFlushThreshold + (kFlushThreshold >> 2));
  const bool written =
      encodeDocument(cache, buffer,
                     [&descriptor](std::string& piece) {
                       // Each piece is written and then cleared, so the buffer stays near the
                       // threshold however many records there are.
                       const bool ok = writeAll(descriptor.get(), piece);
                       piece.clear();
                       return ok;
                     }) &&
      ::fchmod(descriptor.get(), mode) == 0 && ::fsync(descriptor.get()) == 0;
  // release hands the descriptor over so FileDescriptor does not close it a second time. A failing
  // close counts as a failed write.
  const int closed = ::close(descriptor.release());
  // On any failure the temporary is removed and the existing file at path is left untouched.
  if (!written || closed != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

std::string AgentCLISnapshotCache::sha256(std::string_view bytes) { return platform::sha256Hex(bytes); }

}  // namespace nimbrook::metadata
