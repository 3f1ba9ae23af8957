// SPDX-License-Identifier: MIT
#include "comments/CommentCompanions.hpp"

#include "platform/ConfinedRoot.hpp"
#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::comments {

namespace pf = nimbrook::platform;
namespace payload = nimbrook::records;
using pf::JsonValue;
using state::CommandError;
using state::ExitCode;

namespace {

// Reads the three companion files of a Markdown document (sidecar, local overlay and outbox) and
// decodes each from JSON into plain structs. Paths come from the document's stem. Each read goes
// through `readConfined`, then `decodedDocument`, which turns a parse or decode error into
// nothing. The reader then checks the schema string and raises a notFound `CommandError` on any
// failure. Staleness compares a stored `content_hash` with a SHA-256 of the live document after
// its frontmatter, and `counts` tallies open and resolved threads.
constexpr std::string_view kSidecarSuffix = ".comments.json";

// Every failure raised here uses the notFound exit code, whether the file was unreadable,
// malformed or mismatched.
[[noreturn]] void fail(std::string message) {
  throw CommandError(ExitCode::notFound, std::move(message));
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// An absent key gives an empty vector. A present key must be an array of strings, or decoding
// throws.
std::vector<std::string> optionalStrings(const JsonValue& object, std::string_view key) {
  std::vector<std::string> values;
  if (const JsonValue* member = pf::optionalMember(object, key)) {
    for (const JsonValue& item : pf::requireArray(*member, key)) {
      values.push_back(pf::decodeString(item, key));
    }
  }
  return values;
}

Target decodeTarget(const JsonValue& json) {
  pf::requireObject(json, "target");
  // All three members are optional, so an empty object decodes to a Target with nothing set.
  return {pf::optionalString(json, "path"), pf::optionalString(json, "content_hash"), pf::optionalString(json, "note")};
}

Source decodeSource(const JsonValue& json) {
  pf::requireObject(json, "source");
  Source source;
  source.provider = pf::optionalString(json, "provider");
  source.documentID = pf::optionalString(json, "document_id");
  source.syncedAt = pf::optionalString(json, "synced_at");
  // `accepts` stays unset when the key is absent, so an absent list remains distinct from an empty
  // one when `write` runs.
  if (pf::optionalMember(json, "accepts") != nullptr) {
    source.accepts = optionalStrings(json, "accepts");
  }
  source.sourceRef = pf::optionalString(json, "source_ref");
  source.actorRef = pf::optionalString(json, "actor_ref");
  return source;
}

Anchor decodeAnchor(const JsonValue& json) {
  pf::requireObject(json, "anchor");
  Anchor anchor;
  // `status` is the only required anchor member. Offsets and line stay unset when absent, and a
  // missing `heading_path` gives an empty list.
  anchor.status = pf::requiredString(json, "status");
  anchor.exact = pf::optionalString(json, "exact");
  anchor.prefix = pf::optionalString(json, "prefix");
  anchor.suffix = pf::optionalString(json, "suffix");
  anchor.start = pf::optionalInt(json, "start");
  anchor.end = pf::optionalInt(json, "end");
  anchor.line = pf::optionalInt(json, "line");
  anchor.headingPath = optionalStrings(json, "heading_path");
  return anchor;
}

Reply decodeReply(const JsonValue& json) {
  pf::requireObject(json, "reply");
  return {pf::optionalString(json, "id"), pf::optionalString(json, "author"), pf::optionalString(json, "body"),
          pf::optionalString(json, "created_at")};
}

// Copies a member without interpreting it, so it can be passed through to output. Gives nothing
// when the key is absent.
std::optional<JsonValue> opaque(const JsonValue& json, std::string_view key) {
  if (const JsonValue* member = pf::optionalMember(json, key)) {
    return *member;
  }
  return std::nullopt;
}

Thread decodeThread(const JsonValue& json) {
  pf::requireObject(json, "thread");
  Thread thread;
  thread.id = pf::requiredString(json, "id");
  thread.status = pf::requiredString(json, "status");
  thread.author = pf::optionalString(json, "author");
  thread.body = pf::optionalString(json, "body");
  thread.createdAt = pf::optionalString(json, "created_at");
  thread.updatedAt = pf::optionalString(json, "updated_at");
  // The anchor is both decoded into fields and kept whole in `anchorIdentity`, so members not
  // decoded here still survive for output.
  const JsonValue& anchor = pf::requiredMember(json, "anchor");
  thread.anchor = decodeAnchor(anchor);
  thread.anchorIdentity = anchor;
  if (const JsonValue* replies = pf::optionalMember(json, "replies")) {
    for (const JsonValue& reply : pf::requireArray(*replies, "replies")) {
      thread.replies.push_back(decodeReply(reply));
    }
  }
  thread.origin = opaque(json, "origin");
  thread.delivery = opaque(json, "delivery");
  // `delivery` wins when both keys exist; `delivery_state` is read only when `delivery` is absent.
  if (!thread.delivery) {
    thread.delivery = opaque(json, "delivery_state");
  }
  thread.source = opaque(json, "source");
  return thread;
}

std::vector<Thread> decodeThreads(const JsonValue& json) {
  std::vector<Thread> threads;
  // `threads` is required, so a document without the key fails to decode even if it would hold no
  // threads.
  for (const JsonValue& thread : pf::requireArray(pf::requiredMember(json, "threads"), "threads")) {
    threads.push_back(decodeThread(thread));
  }
  return threads;
}

// `decode` of the JSON document `bytes`; nothing when the bytes are absent,
// are no JSON, or do not decode.
template <typename Decode>
auto decodedDocument(const std::optional<std::string>& bytes, Decode decode)
    -> std::optional<decltype(decode(JsonValue()))> {
  if (!bytes) {
    return std::nullopt;
  }
  pf::Result<JsonValue> parsed = pf::parseJson(*bytes);
  if (!parsed) {
    return std::nullopt;
  }
  // Only `JsonDecodeError` is caught here; any other exception from `decode` propagates to the
  // caller.
  try {
    return decode(*parsed);
  } catch (const pf::JsonDecodeError&) {
    return std::nullopt;
  }
}

// The length of a leading frontmatter block: a first line of exactly "---",
// up to and including the first later line of exactly "---" and its line
// break (LF, CRLF or the end of the text). 0 when there is no closed block.
std::size_t frontmatterLength(std::string_view text) {
  std::size_t start = 0;
  // Only "---" at the very start of the text opens a block. Example: "---\na: 1\n---\nBody" gives
  // start 4 and finds the closing "---" at 9. Its LF is at 12, so the function returns 13 and
  // hashing starts at "Body".
  if (text.starts_with("---\n")) {
    start = 4;
  } else if (text.starts_with("---\r\n")) {
    start = 5;
  } else {
    return 0;
  }
  for (std::size_t at = start; at + 3 <= text.size(); ++at) {
    // A candidate must begin a line. The loop starts at `start`, so the opening "---" is never its
    // own closer. An empty block "---\n---\n" closes at once and returns 8.
    if ((at != start && text[at - 1] != '\n') || text.compare(at, 3, "---") != 0) {
      continue;
    }
    const std::size_t after = at + 3;
    if (after == text.size()) {
      return after;
    }
    if (text[after] == '\n') {
      return after + 1;
    }
    // A line that merely starts with "---", such as "----", does not close the block, and neither
    // does "---" followed by a lone CR. Scanning continues past either.
    if (text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n') {
      return after + 2;
    }
  }
  // An unclosed block counts as no frontmatter, so the whole text is hashed.
  return 0;
}

// Only the exact strings "open" and "resolved" are counted. Other statuses are ignored, so the two
// totals can sum to less than the thread count.
payload::CommentCounts countStatuses(auto begin, auto end) {
  payload::CommentCounts counts;
  for (auto thread = begin; thread != end; ++thread) {
    if (thread->status == "open") {
      ++counts.open;
    } else if (thread->status == "resolved") {
      ++counts.resolved;
    }
  }
  return counts;
}

}  // namespace

void Source::write(pf::JsonWriter& writer) const {
  writer.openObject();
  // Keys are written in alphabetical order, and only the members that are present appear.
  records::member(writer, "accepts", accepts);
  records::member(writer, "actor_ref", actorRef);
  records::member(writer, "document_id", documentID);
  records::member(writer, "provider", provider);
  records::member(writer, "source_ref", sourceRef);
  records::member(writer, "synced_at", syncedAt);
  writer.close('}');
}

std::string stem(std::string_view documentPath) {
  const std::string name = pf::lastPathComponent(documentPath);
  // A dot at position 0 marks a hidden name rather than an extension, so ".notes" stays whole.
  // "notes.md" gives "notes", and "a.b.md" gives "a.b".
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string sidecarPath(std::string_view documentPath) {
  // Example: "/w/docs/notes.md" gives "/w/docs/notes.comments.json".
  return pf::joinPath(pf::deletingLastPathComponent(documentPath), stem(documentPath) + ".comments.json");
}

std::string localOverlayPath(std::string_view documentPath) {
  return pf::joinPath(pf::deletingLastPathComponent(documentPath), stem(documentPath) + ".comments.local.json");
}

std::string outboxPath(std::string_view sidecar) {
  const std::string name = pf::lastPathComponent(sidecar);
  // A name ending in ".comments.json" loses that whole suffix; any other name loses only its last
  // extension. So "notes.json" also maps to "notes.comments.outbox.json".
  const std::string sidecarStem =
      endsWith(name, kSidecarSuffix) ? name.substr(0, name.size() - kSidecarSuffix.size()) : stem(name);
  return pf::joinPath(pf::deletingLastPathComponent(sidecar), sidecarStem + ".comments.outbox.json");
}

bool isSafeSiblingName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos;
}

Sidecar decodeSidecar(const JsonValue& json) {
  pf::requireObject(json, "sidecar");
  Sidecar sidecar;
  sidecar.schema = pf::requiredString(json, "schema");
  sidecar.target = decodeTarget(pf::requiredMember(json, "target"));
  if (const JsonValue* source = pf::optionalMember(json, "source")) {
    sidecar.source = decodeSource(*source);
  }
  // Header counts stay unset when absent, and the groups code then falls back to counts computed
  // from the threads.
  sidecar.openCount = pf::optionalInt(json, "open_count");
  sidecar.resolvedCount = pf::optionalInt(json, "resolved_count");
  sidecar.threads = decodeThreads(json);
  return sidecar;
}

LocalOverlay decodeLocalOverlayValue(const JsonValue& json) {
  pf::requireObject(json, "local comments");
  LocalOverlay overlay;
  overlay.schema = pf::requiredString(json, "schema");
  overlay.target = decodeTarget(pf::requiredMember(json, "target"));
  overlay.threads = decodeThreads(json);
  // `linked_replies` is required even when empty. Each reply needs an id, a parent with sidecar
  // and thread id, an author and a body; only `created_at` may be missing.
  for (const JsonValue& item : pf::requireArray(pf::requiredMember(json, "linked_replies"), "linked_replies")) {
    pf::requireObject(item, "linked reply");
    LinkedReply reply;
    reply.id = pf::requiredString(item, "id");
    const JsonValue& parent = pf::requiredMember(item, "parent");
    pf::requireObject(parent, "parent");
    reply.parent = {pf::requiredString(parent, "sidecar"), pf::requiredString(parent, "thread_id")};
    reply.author = pf::requiredString(item, "author");
    reply.body = pf::requiredString(item, "body");
    reply.createdAt = pf::optionalString(item, "created_at");
    overlay.linkedReplies.push_back(std::move(reply));
  }
  return overlay;
}

OutboxDocument decodeOutboxValue(const JsonValue& json) {
  pf::requireObject(json, "outbox");
  OutboxDocument outbox;
  outbox.schema = pf::requiredString(json, "schema");
  outbox.sidecar = pf::requiredString(json, "sidecar");
  // Each op needs an id, a type, a status, a source object with a provider and a target object
  // with a path. `targetPath` keeps the raw sibling name until the groups code makes it
  // workspace-relative.
  for (const JsonValue& item : pf::requireArray(pf::requiredMember(json, "ops"), "ops")) {
    pf::requireObject(item, "op");
    OutboxEntry entry;
    records::CommentOutboxOperation& op = entry.operation;
    op.opId = pf::requiredString(item, "op_id");
    op.type = pf::requiredString(item, "type");
    op.deliveryStatus = pf::requiredString(item, "status");
    const JsonValue& source = pf::requiredMember(item, "source");
    pf::requireObject(source, "source");
    op.provider = pf::requiredString(source, "provider");
    const JsonValue& target = pf::requiredMember(item, "target");
    pf::requireObject(target, "target");
    op.targetPath = pf::requiredString(target, "path");
    op.threadId = pf::optionalString(item, "thread_id");
    op.body = pf::optionalString(item, "body");
    op.error = pf::optionalString(item, "error");
    entry.createdAt = pf::optionalString(item, "created_at");
    outbox.ops.push_back(std::move(entry));
  }
  return outbox;
}

std::optional<std::string> readConfined(const std::string& root, const std::string& path, std::size_t maxBytes) {
  const std::optional<std::string> relative = pf::workspaceRelativePath(path, root);
  // An empty relative path means `path` is the root itself, which is refused just like a path
  // outside the root.
  if (!relative || relative->empty()) {
    return std::nullopt;
  }
  pf::FileResult<pf::ConfinedFile> file = pf::openConfined(pf::standardizedPath(root), *relative);
  // The size is checked first from the open file's status. A read that then goes past `maxBytes`
  // is rejected too, so the limit holds even if the file changed after its status was taken.
  if (!file || file->status.size > maxBytes) {
    return std::nullopt;
  }
  pf::FileResult<pf::BoundedBytes> bytes =
      pf::readBounded(file->descriptor.get(), maxBytes, static_cast<std::size_t>(file->status.size));
  if (!bytes || bytes->exceededBound) {
    return std::nullopt;
  }
  return std::move(bytes->bytes);
}

Sidecar readSidecar(const std::string& root, const std::string& path) {
  const std::optional<std::string> bytes = readConfined(root, path);
  if (!bytes) {
    // An unreadable sidecar and a malformed one get different messages, but both end as notFound.
    fail("Could not read comment sidecar '" + path + "'.");
  }
  const std::optional<Sidecar> sidecar = decodedDocument(bytes, decodeSidecar);
  if (!sidecar) {
    fail("Could not parse comment sidecar '" + path + "': malformed JSON.");
  }
  // The schema is compared with canonical equality rather than byte equality.
  if (!pf::canonicallyEqual(sidecar->schema, kSidecarSchema)) {
    fail(path + ": unsupported comment schema '" + sidecar->schema + "'. Supported: " + std::string(kSidecarSchema) +
         ".");
  }
  return *sidecar;
}

LocalOverlay decodeLocalOverlay(const std::string& root, const std::string& path) {
  // Unlike `readSidecar`, read failures and parse failures share one message here, and the message
  // names only the file's last component.
  const std::optional<LocalOverlay> overlay = decodedDocument(readConfined(root, path), decodeLocalOverlayValue);
  if (!overlay) {
    fail("Could not read or parse local comments '" + pf::lastPathComponent(path) + "': malformed JSON.");
  }
  if (!pf::canonicallyEqual(overlay->schema, kLocalOverlaySchema)) {
    fail("Unsupported local comments schema '" + overlay->schema + "'.");
  }
  return *overlay;
}

std::optional<OutboxDocument> readOutbox(const std::string& root, const std::string& sidecar) {
  const std::string path = outboxPath(sidecar);
  // A missing outbox is normal and gives nothing. An outbox that exists but cannot be read,
  // decoded or matched throws.
  if (!pf::pathExists(path)) {
    return std::nullopt;
  }
  const std::string name = pf::lastPathComponent(path);
  std::optional<OutboxDocument> outbox = decodedDocument(readConfined(root, path), decodeOutboxValue);
  if (!outbox) {
    fail("Could not read or parse outbox '" + name + "': malformed JSON.");
  }
  // The outbox's `sidecar` member must equal its sidecar's file name, so an outbox that sits
  // beside a different sidecar is refused.
  if (!pf::canonicallyEqual(outbox->schema, kOutboxSchema) ||
      !pf::canonicallyEqual(outbox->sidecar, pf::lastPathComponent(sidecar))) {
    fail("Outbox '" + name + "' does not match its comment sidecar.");
  }
  for (const OutboxEntry& entry : outbox->ops) {
    // Every target path must be a bare sibling name, so joining it to the outbox folder cannot
    // leave that folder.
    if (!isSafeSiblingName(entry.operation.targetPath)) {
      fail("Outbox '" + name + "' has an invalid target path.");
    }
  }
  return outbox;
}

std::string contentHash(std::string_view text) {
  // Example: "---\nx\n---\nhi" hashes only "hi", so editing only the frontmatter never makes a
  // companion stale.
  return "sha256:" + pf::sha256Hex(text.substr(frontmatterLength(text)));
}

Staleness isStale(const Target& target, const std::string& root, const std::string& documentPath) {
  // Both cases below report not-stale with a note: no stored hash, and a live file that is
  // unreadable or not UTF-8. The note lets callers report why no comparison was made.
  if (!target.contentHash) {
    return {false, "sidecar carries no content_hash"};
  }
  const std::optional<std::string> text = readConfined(root, documentPath);
  if (!text || !pf::isValidUTF8(*text)) {
    return {false, "live file unreadable"};
  }
  // The stored hash is compared byte for byte, so it matches only if it has the same "sha256:"
  // prefix and lowercase hex.
  return {contentHash(*text) != *target.contentHash, std::nullopt};
}

payload::CommentCounts counts(const std::vector<payload::CommentThread>& threads) {
  return countStatuses(threads.begin(), threads.end());
}

payload::CommentCounts counts(const std::vector<Thread>& threads) {
  return countStatuses(threads.begin(), threads.end());
}

}  // namespace nimbrook::comments
