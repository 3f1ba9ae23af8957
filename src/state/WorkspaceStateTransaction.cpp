// SPDX-License-Identifier: MIT
#include "state/WorkspaceStateTransaction.hpp"

#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Paths.hpp"
#include "state/WorkspaceFileLock.hpp"
#include "state/WorkspacePersistence.hpp"
#include "state/WorkspacePersistenceError.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nimbrook::state::WorkspaceStateTransaction {

namespace pf = nimbrook::platform;
using pf::JsonValue;

namespace {

// This message is used for every value-level conflict: a missing or non-string id, both sides
// changing one scalar, and an edit that meets a deletion.
constexpr std::string_view kConcurrentChanges =
    "Concurrent changes to the same workspace property. Reload and retry; disk was not changed.";

using WorkspacePersistence::throwConflict;

// Values come from the JSON reader (nesting at most 512) or from encoding a
// decoded document, so the recursions below stay shallow; the explicit bound
// keeps a value built some other way from exhausting the stack.
constexpr int kMaxDepth = 600;

// It is called at the top of each recursive entry (sameJson, mergeValue, applyChangesTo), so depth
// grows by one per nesting level and passing the limit throws a conflict instead of recursing
// further.
void checkDepth(int depth) {
  if (depth > kMaxDepth) {
    throwConflict("The workspace state is nested too deeply to be merged.");
  }
}

/// Equality of the merge: objects as unordered maps (a repeated key counts
/// once, with its last value, as lookups see it), 1 equal to 1.0, strings byte
/// for byte, a bool never equal to a number.
bool sameJson(const JsonValue& a, const JsonValue& b, int depth = 0) {
  checkDepth(depth);
  // This check runs before the kind test, so two numbers are always compared by value, even when
  // they are stored as different kinds.
  if (a.isNumber() && b.isNumber()) {
    return a == b;
  }
  if (a.kind() != b.kind()) {
    return false;
  }
  if (a.isArray()) {
    const JsonValue::Array& left = a.asArray();
    const JsonValue::Array& right = b.asArray();
    if (left.size() != right.size()) {
      return false;
    }
    for (std::size_t index = 0; index < left.size(); ++index) {
      if (!sameJson(left[index], right[index], depth + 1)) {
        return false;
      }
    }
    return true;
  }
  if (a.isObject()) {
    for (const auto& member : a.asObject()) {
      const JsonValue* other = b.find(member.first);
      // The member is looked up again instead of using member.second, so a repeated key is
      // compared with the value that lookups return.
      if (other == nullptr || !sameJson(*a.find(member.first), *other, depth + 1)) {
        return false;
      }
    }
    // A size comparison cannot stand in for this second loop, because repeated keys make member
    // counts differ between objects that are otherwise equal.
    for (const auto& member : b.asObject()) {
      if (a.find(member.first) == nullptr) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

/// `sameJson` where nullptr stands for an absent value.
bool sameOptional(const JsonValue* a, const JsonValue* b, int depth) {
  // When either side is absent, the two are the same only if both are absent.
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return sameJson(*a, *b, depth);
}

/// The distinct keys of `a` and then those of `b` that `a` lacks, in order.
std::vector<std::string> keyUnion(const JsonValue& a, const JsonValue& b) {
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const JsonValue* object : {&a, &b}) {
    for (const auto& member : object->asObject()) {
      if (seen.insert(member.first).second) {
        keys.push_back(member.first);
      }
    }
  }
  return keys;
}

/// Sets `key` of `object` to `value`, dropping every earlier member of that name.
void setMember(JsonValue& object, const std::string& key, JsonValue value) {
  // Erasing first removes every duplicate of the key; the new member then goes at the end of the
  // object's member list.
  object.erase(key);
  object.asObject().emplace_back(key, std::move(value));
}

bool allObjects(const JsonValue& value) {
  for (const JsonValue& element : value.asArray()) {
    if (!element.isObject()) {
      return false;
    }
  }
  return true;
}

/// The "id" strings of an array's elements in order, or nothing when an
/// element has none.
std::optional<std::vector<std::string>> elementIDs(const JsonValue& array) {
  std::vector<std::string> ids;
  ids.reserve(array.asArray().size());
  for (const JsonValue& element : array.asArray()) {
    // An element that is not an object counts as having no id, so the whole array gets no id list.
    const JsonValue* id = element.isObject() ? element.find("id") : nullptr;
    if (id == nullptr || !id->isString()) {
      return std::nullopt;
    }
    ids.push_back(id->asString());
  }
  return ids;
}

bool unique(const std::vector<std::string>& ids) {
  // The views point into `ids`, which outlives the set.
  std::unordered_set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) {
      return false;
    }
  }
  return true;
}

// Precondition: `ids` came from elementIDs(array), so ids[index] belongs to element index. Keys
// view into `ids`, which must outlive the map. emplace keeps the first element of a repeated id,
// which is why callers reject duplicates first.
std::unordered_map<std::string_view, const JsonValue*> byID(const JsonValue& array,
                                                            const std::vector<std::string>& ids) {
  std::unordered_map<std::string_view, const JsonValue*> map;
  for (std::size_t index = 0; index < ids.size(); ++index) {
    map.emplace(ids[index], &array.asArray()[index]);
  }
  return map;
}

// A null result means this side lacks the element, and mergeValue treats that as absent.
const JsonValue* lookup(const std::unordered_map<std::string_view, const JsonValue*>& map, std::string_view id) {
  const auto found = map.find(id);
  return found == map.end() ? nullptr : found->second;
}

// Declared ahead because mergeValue, mergeObjects and mergeIdentifiedArrays call each other.
std::optional<JsonValue> mergeValue(const JsonValue* base, const JsonValue* local, const JsonValue* remote, int depth);

std::optional<JsonValue> mergeObjects(const JsonValue& base, const JsonValue& local, const JsonValue& remote,
                                      int depth) {
  // Starting from remote keeps every key that only the disk added or changed. Only keys in base or
  // local are visited. Example: base {a:1,b:2}, local {a:1,b:3}, remote {a:5,b:2} gives {a:5,b:3}.
  JsonValue merged = remote;
  for (const std::string& key : keyUnion(base, local)) {
    const JsonValue* baseMember = base.find(key);
    const JsonValue* localMember = local.find(key);
    // Keys the caller left as they were in base are skipped, so remote's value for them stands.
    if (sameOptional(baseMember, localMember, depth + 1)) {
      continue;
    }
    std::optional<JsonValue> member = mergeValue(baseMember, localMember, remote.find(key), depth + 1);
    if (member) {
      setMember(merged, key, std::move(*member));
    } else {
      // An absent result here means the caller removed the key and the disk had left it as it was
      // in base, or had removed it too.
      merged.erase(key);
    }
  }
  return merged;
}

/// Arrays whose elements all are objects, merged element by element by "id".
std::optional<JsonValue> mergeIdentifiedArrays(const JsonValue& base, const JsonValue& local, const JsonValue& remote,
                                               int depth) {
  const std::optional<std::vector<std::string>> baseIDs = elementIDs(base);
  const std::optional<std::vector<std::string>> localIDs = elementIDs(local);
  const std::optional<std::vector<std::string>> remoteIDs = elementIDs(remote);
  // Elements without a string "id" cannot be paired across the three sides.
  if (!baseIDs || !localIDs || !remoteIDs) {
    throwConflict(kConcurrentChanges);
  }
  // Duplicate ids would be silently collapsed by byID, so they are rejected before the maps are
  // built.
  if (!unique(*baseIDs) || !unique(*localIDs) || !unique(*remoteIDs)) {
    throwConflict("Duplicate persistence identity.");
  }
  const auto baseByID = byID(base, *baseIDs);
  const auto localByID = byID(local, *localIDs);
  const auto remoteByID = byID(remote, *remoteIDs);

  // The order of the elements that all three share, as each side has it.
  const auto commonOrder = [&](const std::vector<std::string>& ids) {
    // Only ids present on all three sides are kept, so elements that were added or removed do not
    // count as reordering.
    std::vector<std::string_view> order;
    for (const std::string& id : ids) {
      if (baseByID.count(id) != 0 && localByID.count(id) != 0 && remoteByID.count(id) != 0) {
        order.push_back(id);
      }
    }
    return order;
  };
  const std::vector<std::string_view> baseOrder = commonOrder(*baseIDs);
  const std::vector<std::string_view> localOrder = commonOrder(*localIDs);
  const std::vector<std::string_view> remoteOrder = commonOrder(*remoteIDs);
  // Example: base [x,y,z] and local [y,x,z] is a reorder; remote [x,y,z,w] keeps the shared order
  // [x,y,z], so there is no conflict.
  const bool localReordered = localOrder != baseOrder;
  // The merge fails only when both sides reordered and disagree; identical reorders on both sides
  // pass.
  if (localReordered && remoteOrder != baseOrder && localOrder != remoteOrder) {
    throwConflict("Concurrent ordering changes. Retry after reloading.");
  }

  // Whoever reordered sets the order; the other side's new elements follow.
  const std::vector<std::string>& leading = localReordered ? *localIDs : *remoteIDs;
  // Continuing the example: the order is local's [y,x,z], then remote's new w, giving [y,x,z,w].
  // An element that only the leading side dropped is appended here, and mergeValue then removes
  // it.
  const std::vector<std::string>& trailing = localReordered ? *remoteIDs : *localIDs;
  const auto& leadingByID = localReordered ? localByID : remoteByID;
  // These are views into the id vectors, which live until the function returns.
  std::vector<std::string_view> order(leading.begin(), leading.end());
  for (const std::string& id : trailing) {
    if (leadingByID.count(id) == 0) {
      order.push_back(id);
    }
  }

  JsonValue::Array merged;
  merged.reserve(order.size());
  for (std::string_view id : order) {
    std::optional<JsonValue> element =
        mergeValue(lookup(baseByID, id), lookup(localByID, id), lookup(remoteByID, id), depth + 1);
    // An absent result means the element was deleted, so it is left out.
    if (element) {
      merged.push_back(std::move(*element));
    }
  }
  return JsonValue(std::move(merged));
}

std::optional<JsonValue> mergeValue(const JsonValue* base, const JsonValue* local, const JsonValue* remote, int depth) {
  checkDepth(depth);
  // The caller did not change this value, so the disk's value wins, including its deletion (a null
  // remote gives an absent result).
  if (sameOptional(base, local, depth)) {
    return remote != nullptr ? std::optional<JsonValue>(*remote) : std::nullopt;
  }
  // The disk did not change this value, or both sides made the same change, so the caller's value
  // wins, including its deletion.
  if (sameOptional(base, remote, depth) || sameOptional(local, remote, depth)) {
    return local != nullptr ? std::optional<JsonValue>(*local) : std::nullopt;
  }
  // From here on, both sides changed the value differently. If any of the three is absent, this is
  // an edit meeting a deletion, or two different additions.
  if (base == nullptr || local == nullptr || remote == nullptr) {
    throwConflict(kConcurrentChanges);
  }
  if (base->isObject() && local->isObject() && remote->isObject()) {
    return mergeObjects(*base, *local, *remote, depth);
  }
  // Arrays are merged only when every element on all three sides is an object; ids are checked
  // inside.
  if (base->isArray() && local->isArray() && remote->isArray() && allObjects(*base) && allObjects(*local) &&
      allObjects(*remote)) {
    return mergeIdentifiedArrays(*base, *local, *remote, depth);
  }
  // Different scalars, a change of kind, and arrays with non-object elements cannot be combined.
  throwConflict(kConcurrentChanges);
}

JsonValue parseDocument(std::string_view bytes) {
  pf::Result<JsonValue> parsed = pf::parseJson(bytes);
  if (!parsed) {
    throwConflict(parsed.error().message);
  }
  // Scalar top levels are rejected even when the JSON itself is valid.
  if (!parsed->isObject() && !parsed->isArray()) {
    throwConflict("The given data was not valid JSON: the top level is neither an object nor an array.");
  }
  return std::move(*parsed);
}

std::string serialize(const JsonValue& document) {
  pf::Result<std::string> bytes = pf::writeJson(document, pf::kPayloadJson);
  if (!bytes) {
    throwConflict(bytes.error().message);
  }
  return std::move(*bytes);
}

// Decoding the disk's document checks that it is still a state document before any merge happens.
WorkspaceV2State decodeOrThrow(const JsonValue& document) {
  try {
    return WorkspaceV2State::decode(document);
  } catch (const WorkspacePersistenceError&) {
    // Persistence errors pass through unchanged, so they keep their kind; any other exception
    // becomes a conflict carrying its message.
    throw;
  } catch (const std::exception& error) {
    throwConflict(error.what());
  }
}

// Declared ahead for the recursion between applyChangesTo and the object and array helpers.
JsonValue applyChangesTo(const JsonValue* raw, const JsonValue* before, const JsonValue& after, int depth);

JsonValue applyObjectChanges(const JsonValue& raw, const JsonValue& before, const JsonValue& after, int depth) {
  // Starting from raw keeps the stored keys that the decoder ignored. Keys that decoding added as
  // defaults are never copied in, because before and after both contain them unchanged.
  JsonValue patched = raw;
  for (const std::string& key : keyUnion(before, after)) {
    const JsonValue* beforeMember = before.find(key);
    const JsonValue* afterMember = after.find(key);
    if (sameOptional(beforeMember, afterMember, depth + 1)) {
      continue;
    }
    // A key present in before and missing from after was removed by the caller. For example, a
    // cleared activePinID is not encoded, so it is erased from raw.
    if (afterMember == nullptr) {
      patched.erase(key);
    } else {
      // If raw lacks this key, applyChangesTo takes after's member as it is.
      setMember(patched, key, applyChangesTo(raw.find(key), beforeMember, *afterMember, depth + 1));
    }
  }
  return patched;
}

/// Arrays decode element by element, so `raw`'s elements stand at the places
/// of `before`'s; `after`'s elements are matched to them by "id".
JsonValue applyArrayChanges(const JsonValue& raw, const JsonValue& before, const JsonValue& after, int depth) {
  const std::optional<std::vector<std::string>> beforeIDs = elementIDs(before);
  // Elements can be lined up by position only when before has unique string ids and raw has the
  // same length. Otherwise after replaces the whole array.
  if (!beforeIDs || !unique(*beforeIDs) || raw.asArray().size() != before.asArray().size()) {
    return after;
  }
  std::unordered_map<std::string_view, std::size_t> placeOf;
  for (std::size_t index = 0; index < beforeIDs->size(); ++index) {
    placeOf.emplace((*beforeIDs)[index], index);
  }
  JsonValue::Array patched;
  patched.reserve(after.asArray().size());
  for (const JsonValue& element : after.asArray()) {
    const JsonValue* id = element.isObject() ? element.find("id") : nullptr;
    const auto place = id != nullptr && id->isString() ? placeOf.find(id->asString()) : placeOf.end();
    // New ids, and stored elements that are not objects, are taken as encoded.
    if (place == placeOf.end() || !raw.asArray()[place->second].isObject()) {
      patched.push_back(element);
      continue;
    }
    // A matched element is patched against its own stored form, so its unknown keys survive;
    // after's order decides where it goes.
    patched.push_back(
        applyChangesTo(&raw.asArray()[place->second], &before.asArray()[place->second], element, depth + 1));
  }
  return JsonValue(std::move(patched));
}

JsonValue applyChangesTo(const JsonValue* raw, const JsonValue* before, const JsonValue& after, int depth) {
  checkDepth(depth);
  // With no stored counterpart there is nothing to keep, so after is taken as it is.
  if (raw == nullptr || before == nullptr) {
    return after;
  }
  // If before and after are equal, the stored form is returned even where it differs from before,
  // for example through filled-in defaults or older rule forms.
  if (sameJson(*before, after, depth)) {
    return *raw;
  }
  if (raw->isObject() && before->isObject() && after.isObject()) {
    return applyObjectChanges(*raw, *before, after, depth);
  }
  if (raw->isArray() && before->isArray() && after.isArray()) {
    return applyArrayChanges(*raw, *before, after, depth);
  }
  // A change of kind, or a changed scalar, is taken from after.
  return after;
}

}  // namespace

JsonValue applyChanges(const JsonValue& raw, const JsonValue& before, const JsonValue& after) {
  return applyChangesTo(&raw, &before, after, 0);
}

// All three sides are present at depth 0; the empty-object fallback covers an absent result.
JsonValue mergeValues(const JsonValue& base, const JsonValue& local, const JsonValue& remote) {
  std::optional<JsonValue> merged = mergeValue(&base, &local, &remote, 0);
  return merged ? std::move(*merged) : JsonValue::object();
}

// All three buffers are parsed before any merging, so a bad buffer fails before any work is done.
std::string merge(std::string_view base, std::string_view local, std::string_view remote) {
  const JsonValue baseValue = parseDocument(base);
  const JsonValue localValue = parseDocument(local);
  const JsonValue remoteValue = parseDocument(remote);
  return serialize(mergeValues(baseValue, localValue, remoteValue));
}

WorkspaceV2State commit(const WorkspaceStateDocument& base, const WorkspaceV2State& local, const std::string& to,
                        LockHeld lockHeld, const Migration& migration) {
  // The folder must exist before the lock, because the lock file lives in it.
  if (pf::FileResult<void> created = pf::createDirectories(pf::deletingLastPathComponent(to)); !created) {
    throwConflict(created.error().message);
  }
  // The lock is taken only when the caller does not already hold it, and the optional keeps it in
  // scope for the rest of the commit.
  std::optional<WorkspaceFileLock> lock;
  if (lockHeld == LockHeld::no) {
    lock.emplace(WorkspaceFileLock::acquire(WorkspacePersistence::lockFilePath(to)));
  }

  // The disk's document is read only after the lock step, so it is as fresh as possible at merge
  // time.
  JsonValue remote;
  if (pf::FileResult<std::string> remoteBytes = pf::readRegularFile(to, WorkspacePersistence::kMaxDocumentBytes);
      remoteBytes) {
    remote = parseDocument(*remoteBytes);
  } else if (remoteBytes.error().isNotFound()) {
    // The file vanished since it was read: the caller's change applies to
    // the document as it was read.
    remote = base.raw;
  } else {
    throwConflict(remoteBytes.error().message);
  }
  const WorkspaceV2State remoteState = decodeOrThrow(remote);
  if (remoteState.workspacePath != local.workspacePath) {
    throwConflict("Workspace identity changed; no write performed.");
  }
  if (remoteState.schemaVersion != local.schemaVersion) {
    // A newer version on disk always conflicts; an older one needs a migration. Example: local at
    // 4 and disk at 3 with a migration is migrated; disk at 5 fails.
    if (remoteState.schemaVersion >= local.schemaVersion || !migration) {
      throwConflict("Workspace schema changed; no write performed.");
    }
    const WorkspaceV2State migrated = migration(remoteState);
    // The migration must reach exactly the caller's version and path.
    if (migrated.schemaVersion != local.schemaVersion || migrated.workspacePath != local.workspacePath) {
      throwConflict("Workspace migration is incompatible; no write performed.");
    }
    // The migration's own changes, laid over the file as it stands.
    remote = applyChanges(remote, remoteState.encode(), migrated.encode());
  }

  // This turns local into base.raw plus only the caller's difference, so the merge's base and
  // local sides differ by that change alone.
  const JsonValue localValue = applyChanges(base.raw, base.state.encode(), local.encode());
  // base.raw, rather than base.state's encoding, is the merge base, so all three sides are in
  // stored form.
  const std::string merged = serialize(mergeValues(base.raw, localValue, remote));
  // The merged bytes are decoded before writing, so a merge result that is not a state document
  // never reaches disk; the decoded state is what gets returned.
  pf::Result<WorkspaceV2State> written = WorkspaceV2State::decodeBytes(merged);
  if (!written) {
    throwConflict(written.error().message);
  }
  // The write is the last step, so every throw before it leaves the file as it was.
  if (pf::FileResult<void> saved = pf::writeFileAtomically(to, merged); !saved) {
    throwConflict(saved.error().message);
  }
  return std::move(*written);
}

WorkspaceV2State commit(const WorkspaceV2State& base, const WorkspaceV2State& local, const std::string& to,
                        LockHeld lockHeld, const Migration& migration) {
  // Here raw equals before, so applyChanges yields local's encoding wherever it differs from base.
  return commit(WorkspaceStateDocument{base, base.encode()}, local, to, lockHeld, migration);
}

}  // namespace nimbrook::state::WorkspaceStateTransaction
