// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/WorkspaceStateStore.hpp"
#include "state/WorkspaceV2State.hpp"

#include <functional>
#include <string>
#include <string_view>

/// Writing a workspace's state document without overwriting what anybody
/// else (above all the companion application) wrote since it was read: the
/// commit re-reads the file and makes a three-way merge of the JSON of the
/// document as read (base), as the caller changed it (local) and as it is now
/// on disk (remote). Only the caller's changes are applied; everything else on
/// disk, unknown keys included, is kept. Changes that cannot be combined fail
/// with a conflict and leave the disk untouched.
namespace nimbrook::state::WorkspaceStateTransaction {

/// Whether the caller already holds the state file's lock.
enum class LockHeld { no, yes };

/// Brings an older state document up to the caller's schema.
using Migration = std::function<WorkspaceV2State(const WorkspaceV2State&)>;

/// Writes `local`, the caller's changed copy of `base.state`, to the state file
/// `to`:
/// 1. creates the file's folder (0700, with parents);
/// 2. unless `lockHeld` is yes, takes the lock beside it (2 s) for the rest of
///    the commit;
/// 3. lays the caller's change (the difference between the encodings of
///    `base.state` and `local`) over `base.raw`, so that filled-in defaults,
///    older rule forms and unknown keys are never taken for changes;
/// 4. re-reads the file (a missing file stands as `base.raw`), decodes it,
///    checks that its "workspacePath" equals `local`'s ("Workspace identity
///    changed; no write performed.") and that its schema version equals
///    `local`'s ("Workspace schema changed; no write performed.", unless an
///    older version and a `migration` are given, whose result is laid over the
///    file; a result of another version or path: "Workspace migration is
///    incompatible; no write performed.");
/// 5. merges (see `merge`), decodes the result and writes it atomically
///    (temporary file in the folder, then renamed into place; a replaced file
///    keeps its mode, a new one is 0600).
/// Returns the state as written. Throws `WorkspacePersistenceError` (kind
/// conflict) for the checks and merge conflicts, and `std::runtime_error` with
/// the platform's description for folder, read, parse, decode and write
/// failures. The state file is unchanged whenever it throws.
WorkspaceV2State commit(const WorkspaceStateDocument& base, const WorkspaceV2State& local, const std::string& to,
                        LockHeld lockHeld, const Migration& migration = {});

/// `commit` with a base that has no stored form of its own (its encoding
/// stands for the document as read).
WorkspaceV2State commit(const WorkspaceV2State& base, const WorkspaceV2State& local, const std::string& to,
                        LockHeld lockHeld, const Migration& migration = {});

/// Three-way merge of three JSON documents (each a top-level object or array),
/// written pretty-printed with sorted keys and "/" escaped as "\/", without a
/// final line feed. Per value: unchanged by local gives remote; unchanged by
/// remote (or changed alike) gives local; objects merge key by key; arrays of
/// objects that all carry a string "id" merge element by element by id (the
/// caller's order when it reordered, else the disk's order with the caller's
/// new elements after it); anything else is a conflict. Throws
/// `WorkspacePersistenceError` (kind conflict) with "Duplicate persistence
/// identity.", "Concurrent ordering changes. Retry after reloading." or
/// "Concurrent changes to the same workspace property. Reload and retry; disk
/// was not changed.", and `std::runtime_error` with the parser's message when a
/// buffer is not such a document.
std::string merge(std::string_view base, std::string_view local, std::string_view remote);

/// The merge of `merge` on parsed values; the result when it is absent is an
/// empty object.
platform::JsonValue mergeValues(const platform::JsonValue& base, const platform::JsonValue& local,
                                const platform::JsonValue& remote);

/// `raw` with the difference from `before` to `after` laid over it, where
/// `before` is the encoding of what was decoded from `raw`: where the two
/// encodings agree, `raw` is kept as stored; a changed member of an object is
/// set (or removed) in `raw`'s object; in a changed array of objects with ids,
/// the elements `after` keeps unchanged stay in their stored form; any other
/// changed value is taken from `after`.
platform::JsonValue applyChanges(const platform::JsonValue& raw, const platform::JsonValue& before,
                                 const platform::JsonValue& after);

}  // namespace nimbrook::state::WorkspaceStateTransaction
