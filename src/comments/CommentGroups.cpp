// SPDX-License-Identifier: MIT
#include "comments/CommentGroups.hpp"

#include "comments/CommentCompanions.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"
#include "state/CommandError.hpp"

#include <climits>

#include <algorithm>
#include <unordered_set>

namespace nimbrook::comments {

namespace pf = nimbrook::platform;
namespace payload = nimbrook::records;
using state::CommandError;
using state::ExitCode;

namespace {

// Builds per-document groups of comment threads for a file or a folder of the workspace, then
// filters them for output. `load` chooses between a folder's sidecars and lone overlays, or a
// single document's sidecar or overlay. `processSidecar` and `processLocalOverlay` turn each into
// a `RawGroup`: built threads, linked replies attached to their external threads, outbox
// operations attached by thread id, plus staleness and count notes. `project` applies
// `CommentFilters` to a raw group and moves replies of dropped threads to the unattached list.
// `pendingOperations` lists outbox operations across sidecars in creation order.
constexpr std::string_view kInternal = "internal";
constexpr std::string_view kExternal = "external";
constexpr std::string_view kSidecarSuffix = ".comments.json";
constexpr std::string_view kOverlaySuffix = ".comments.local.json";
constexpr std::string_view kOutboxSuffix = ".comments.outbox.json";

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Every sort in this file uses this code-point order, so the same input always lists in the same
// order.
bool textLess(std::string_view a, std::string_view b) {
  return pf::compareCodePointOrder(a, b) < 0;
}

// An absent value never matches, so an external thread with no provider fails any provider filter.
bool sameText(const std::optional<std::string>& a, std::string_view b) {
  return a && pf::canonicallyEqual(*a, b);
}

// The companion files below a folder, found in one walk that skips hidden
// entries and never follows a symbolic link into a folder.
struct CompanionFiles {
  std::vector<std::string> sidecars;
  std::vector<std::string> overlays;
  std::vector<std::string> outboxes;
};

CompanionFiles companionFiles(const std::string& folder) {
  CompanionFiles found;
  (void)pf::walkDirectory(folder, [&](const pf::WalkEntry& entry) {
    if (pf::isHiddenName(entry.name)) {
      return false;
    }
    if (entry.kind == pf::FileKind::directory) {
      return true;
    }
    // The suffixes do not overlap: names ending in ".comments.local.json" or
    // ".comments.outbox.json" do not end in ".comments.json". Each file therefore lands in exactly
    // one list.
    if (endsWith(entry.name, kSidecarSuffix)) {
      found.sidecars.push_back(entry.path);
    } else if (endsWith(entry.name, kOverlaySuffix)) {
      found.overlays.push_back(entry.path);
    } else if (endsWith(entry.name, kOutboxSuffix)) {
      found.outboxes.push_back(entry.path);
    }
    return false;
  });
  return found;
}

// What the threads of one companion share.
struct ThreadContext {
  // Either "internal" or "external"; copied to each built thread and to its stored replies.
  std::string destination;
  std::optional<std::string> provider;
  // When set, built threads keep the origin, delivery, anchor object and source as read.
  bool preserveIdentity = false;
  // The document a link may point at (only one inside the workspace).
  std::optional<std::string> linkTarget;
};

payload::CommentThread buildThread(const Thread& stored, const ThreadContext& context,
                                   const CommentsWorkspace& workspace) {
  payload::CommentThread thread;
  thread.id = stored.id;
  thread.status = stored.status;
  thread.author = stored.author;
  thread.body = stored.body;
  thread.createdAt = stored.createdAt;
  thread.updatedAt = stored.updatedAt;
  // The anchor is flattened: its status, exact quote, line and heading path become thread fields.
  thread.anchorStatus = stored.anchor.status;
  thread.quote = stored.anchor.exact;
  thread.line = stored.anchor.line;
  thread.headingPath = stored.anchor.headingPath;
  // Stored replies take the thread's destination and carry neither a parent nor an attachment
  // mark.
  for (const Reply& reply : stored.replies) {
    thread.replies.push_back(
        {reply.id, context.destination, reply.author, reply.body, reply.createdAt, std::nullopt, std::nullopt});
  }
  // A link needs a document inside the workspace, an anchor line and a link builder. The label is
  // the innermost heading, or the document's file name when there is no heading path. Example:
  // heading path ["Intro","Setup"] labels the link "Setup".
  if (context.linkTarget && stored.anchor.line && workspace.links) {
    const std::string label = stored.anchor.headingPath.empty() ? pf::lastPathComponent(*context.linkTarget)
                                                                : stored.anchor.headingPath.back();
    thread.nimbrookLink = workspace.links(label, workspace.root, *context.linkTarget, *stored.anchor.line);
  }
  thread.destination = context.destination;
  // Only external threads carry the provider; internal ones leave it unset even when the sidecar
  // names one.
  if (context.destination == kExternal) {
    thread.provider = context.provider;
  }
  if (context.preserveIdentity) {
    thread.origin = stored.origin;
    thread.delivery = stored.delivery;
    thread.anchorIdentity = stored.anchorIdentity;
    thread.source = stored.source;
  }
  return thread;
}

// Linked replies are always internal and keep their parent reference. Passing false for `attached`
// marks them "unattached".
payload::CommentReply linkedReply(const LinkedReply& reply, bool attached) {
  return {reply.id,
          std::string(kInternal),
          reply.author,
          reply.body,
          reply.createdAt,
          payload::CommentParentReference{reply.parent.sidecar, reply.parent.threadId},
          attached ? std::nullopt : std::optional<std::string>("unattached")};
}

// The stored operation with its target made workspace-relative.
payload::CommentOutboxOperation outboxOperation(const OutboxEntry& entry, const std::string& outboxFolder,
                                                const std::string& root) {
  payload::CommentOutboxOperation operation = entry.operation;
  // The stored target is a sibling name. Joining it to the outbox folder and stripping the root
  // prefix turns "notes.md", stored in folder "docs" of the root, into "docs/notes.md".
  operation.targetPath =
      workspaceRelativeForm(pf::standardizedPath(pf::joinPath(outboxFolder, operation.targetPath)), root);
  return operation;
}

// The first external thread with the id `id`.
payload::CommentThread* externalThread(std::vector<payload::CommentThread>& threads, std::string_view id) {
  for (payload::CommentThread& thread : threads) {
    // Only external threads match, so a linked reply or an operation never attaches to an internal
    // thread that has the same id.
    if (pf::canonicallyEqual(thread.id, id) && thread.destination == kExternal) {
      return &thread;
    }
  }
  return nullptr;
}

void sortRepliesByCreation(std::vector<payload::CommentReply>& replies) {
  // The sort is stable, so replies with equal or missing dates keep their order. A missing date
  // sorts as the empty string, before any date.
  std::stable_sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) {
    return textLess(a.createdAt.value_or(""), b.createdAt.value_or(""));
  });
}

void attachLinkedReplies(RawGroup& group, const std::vector<LinkedReply>& replies, std::string_view sidecarName) {
  std::vector<payload::CommentThread*> touched;
  for (const LinkedReply& reply : replies) {
    // A reply attaches only when its parent names this sidecar's file and an external thread with
    // that id exists. Otherwise it is kept as unattached.
    payload::CommentThread* thread = pf::canonicallyEqual(reply.parent.sidecar, sidecarName)
                                         ? externalThread(group.threads, reply.parent.threadId)
                                         : nullptr;
    if (thread == nullptr) {
      group.unattachedLinkedReplies.push_back(linkedReply(reply, false));
      continue;
    }
    thread->replies.push_back(linkedReply(reply, true));
    // Each touched thread is sorted once, after all its replies are in, rather than after every
    // append.
    if (std::find(touched.begin(), touched.end(), thread) == touched.end()) {
      touched.push_back(thread);
    }
  }
  for (payload::CommentThread* thread : touched) {
    sortRepliesByCreation(thread->replies);
  }
}

void attachOperations(RawGroup& group, const OutboxDocument& outbox, const std::string& outboxFolder,
                      const std::string& root) {
  for (const OutboxEntry& entry : outbox.ops) {
    payload::CommentOutboxOperation operation = outboxOperation(entry, outboxFolder, root);
    payload::CommentThread* thread = operation.threadId ? externalThread(group.threads, *operation.threadId) : nullptr;
    if (thread == nullptr) {
      group.unmatchedOps.push_back(std::move(operation));
      continue;
    }
    // `outboxOperations` becomes set only on a thread that receives at least one operation;
    // `project` treats an unset list as empty.
    if (!thread->outboxOperations) {
      thread->outboxOperations.emplace();
    }
    thread->outboxOperations->push_back(std::move(operation));
  }
}

// Notes are joined with single spaces. No notes gives no note at all rather than an empty string.
std::optional<std::string> joinedNotes(const std::vector<std::string>& notes) {
  if (notes.empty()) {
    return std::nullopt;
  }
  return pf::joined(notes, " ");
}

[[noreturn]] void failTargetMismatch() {
  throw CommandError(ExitCode::notFound, "Local comments target does not match its Markdown file.");
}

// The order of steps matters. Sidecar threads come first, then overlay threads, and linked replies
// are attached only after both. Counts and notes are fixed before the outbox is read, so
// operations never change them.
RawGroup processSidecar(const std::string& sidecarFile, const CommentsWorkspace& workspace, bool preserveIdentity) {
  const std::string& root = workspace.root;
  const Sidecar sidecar = readSidecar(root, sidecarFile);
  const std::string folder = pf::deletingLastPathComponent(sidecarFile);
  RawGroup group;
  std::vector<std::string> notes;
  // A target outside the workspace is never read, never linked and has no
  // overlay read for it: only its path is reported.
  std::optional<std::string> document;
  bool documentInside = false;
  if (sidecar.target.path) {
    document = pf::standardizedPath(pf::joinPath(folder, *sidecar.target.path));
    // The root itself counts as outside, so a target resolving to the root is never read, linked
    // or given an overlay.
    documentInside = pf::isInside(*document, root) && *document != root;
    group.docPath = workspaceRelativeForm(*document, root);
    group.documentPath = document;
    const Staleness staleness = isStale(sidecar.target, root, *document);
    group.stale = staleness.stale;
    if (staleness.note) {
      notes.push_back(*staleness.note);
    }
  } else {
    // A sidecar with no target path is marked unmapped and gets no staleness check, no overlay and
    // no links.
    group.unmapped = true;
  }

  ThreadContext context;
  // Threads become internal only when the source provider equals "nimbrook"; a missing source or
  // provider makes them external.
  const bool internal = sidecar.source && sameText(sidecar.source->provider, "nimbrook");
  context.destination = std::string(internal ? kInternal : kExternal);
  context.provider = sidecar.source ? sidecar.source->provider : std::nullopt;
  context.preserveIdentity = preserveIdentity;
  if (documentInside) {
    context.linkTarget = document;
  }
  for (const Thread& thread : sidecar.threads) {
    group.threads.push_back(buildThread(thread, context, workspace));
  }

  if (documentInside) {
    const std::string overlayFile = localOverlayPath(*document);
    if (pf::pathExists(overlayFile)) {
      const LocalOverlay overlay = decodeLocalOverlay(root, overlayFile);
      // The overlay must name the same document file as the sidecar's target, or the whole command
      // fails.
      if (!sameText(overlay.target.path, pf::lastPathComponent(*document))) {
        failTargetMismatch();
      }
      // Either companion being stale marks the group stale, and each adds its own note.
      const Staleness staleness = isStale(overlay.target, root, *document);
      if (staleness.stale) {
        group.stale = true;
        notes.emplace_back("local comments content hash is stale");
      }
      if (staleness.note) {
        notes.push_back(*staleness.note);
      }
      // Overlay threads are internal, have no provider and never keep identity, even when
      // `preserveIdentity` is set.
      const ThreadContext local{std::string(kInternal), std::nullopt, false, document};
      for (const Thread& thread : overlay.threads) {
        group.threads.push_back(buildThread(thread, local, workspace));
      }
      attachLinkedReplies(group, overlay.linkedReplies, pf::lastPathComponent(sidecarFile));
    }
  }

  group.byDestination = destinationCounts(group.threads);
  const payload::CommentCounts computed = counts(sidecar.threads);
  // Header values win where present, and a missing one falls back to counts from the sidecar
  // threads only, never the overlay threads. The mismatch note needs both header counts. Example:
  // header 3 open/1 resolved against threads with 2 open/1 resolved adds "sidecar header reports 3
  // open/1 resolved; 2 open/1 resolved found in threads.".
  group.headerCounts = {sidecar.openCount.value_or(computed.open), sidecar.resolvedCount.value_or(computed.resolved)};
  if (sidecar.openCount && sidecar.resolvedCount && group.headerCounts != computed) {
    notes.push_back("sidecar header reports " + std::to_string(*sidecar.openCount) + " open/" +
                    std::to_string(*sidecar.resolvedCount) + " resolved; " + std::to_string(computed.open) + " open/" +
                    std::to_string(computed.resolved) + " resolved found in threads.");
  }
  group.note = joinedNotes(notes);

  // The outbox is read after the notes are joined, so it adds no note. A malformed outbox throws
  // instead.
  if (const std::optional<OutboxDocument> outbox = readOutbox(root, sidecarFile)) {
    attachOperations(group, *outbox, folder, root);
  }
  if (preserveIdentity && sidecar.source) {
    group.source = records::valueOf(*sidecar.source);
  }
  return group;
}

// Handles an overlay that has no sidecar. With no external threads, every linked reply is
// unattached and every outbox operation is unmatched.
RawGroup processLocalOverlay(const LocalOverlay& overlay, const std::string& document,
                             const CommentsWorkspace& workspace) {
  const std::string& root = workspace.root;
  // The overlay's target must be a bare name equal to the document's file name.
  if (!overlay.target.path || !isSafeSiblingName(*overlay.target.path) ||
      !pf::canonicallyEqual(*overlay.target.path, pf::lastPathComponent(document))) {
    failTargetMismatch();
  }
  RawGroup group;
  group.docPath = workspaceRelativeForm(document, root);
  group.documentPath = document;
  std::vector<std::string> notes;
  const Staleness staleness = isStale(overlay.target, root, document);
  group.stale = staleness.stale;
  if (staleness.stale) {
    notes.emplace_back("local comments content hash is stale");
  }
  if (staleness.note) {
    notes.push_back(*staleness.note);
  }
  group.note = joinedNotes(notes);
  const ThreadContext local{std::string(kInternal), std::nullopt, false, document};
  for (const Thread& thread : overlay.threads) {
    group.threads.push_back(buildThread(thread, local, workspace));
  }
  for (const LinkedReply& reply : overlay.linkedReplies) {
    group.unattachedLinkedReplies.push_back(linkedReply(reply, false));
  }
  // Only internal counts are filled; header counts keep their defaults.
  group.byDestination.internalComments = counts(group.threads);
  const std::string sidecar = sidecarPath(document);
  if (const std::optional<OutboxDocument> outbox = readOutbox(root, sidecar)) {
    for (const OutboxEntry& entry : outbox->ops) {
      group.unmatchedOps.push_back(outboxOperation(entry, pf::deletingLastPathComponent(sidecar), root));
    }
  }
  return group;
}

std::vector<RawGroup> loadDirectory(const std::string& folder, const CommentsWorkspace& workspace) {
  CompanionFiles files = companionFiles(folder);
  // Sidecars are processed in code-point order of their full paths, so the first failing one in
  // that order raises the error.
  std::stable_sort(files.sidecars.begin(), files.sidecars.end(), textLess);
  std::vector<RawGroup> groups;
  for (const std::string& sidecar : files.sidecars) {
    groups.push_back(processSidecar(sidecar, workspace, false));
  }
  for (const std::string& overlayFile : files.overlays) {
    const std::string name = pf::lastPathComponent(overlayFile);
    const std::string overlayFolder = pf::deletingLastPathComponent(overlayFile);
    // Example: "notes.comments.local.json" gives "notes.comments.json".
    const std::string sidecar = name.substr(0, name.size() - kOverlaySuffix.size()) + std::string(kSidecarSuffix);
    // An overlay whose sidecar exists was already handled with that sidecar, so it is skipped
    // here.
    if (pf::pathExists(pf::joinPath(overlayFolder, sidecar))) {
      continue;
    }
    const LocalOverlay overlay = decodeLocalOverlay(workspace.root, overlayFile);
    if (!overlay.target.path || !isSafeSiblingName(*overlay.target.path)) {
      // An overlay found alone names its document only through this target, so the name must be a
      // bare sibling before it is joined to the overlay's folder.
      throw CommandError(ExitCode::notFound, "Local comments target path is invalid.");
    }
    groups.push_back(processLocalOverlay(overlay, pf::joinPath(overlayFolder, *overlay.target.path), workspace));
  }
  std::stable_sort(groups.begin(), groups.end(), [](const RawGroup& a, const RawGroup& b) {
    // Groups sort by workspace-relative path. An unmapped group sorts as "~", after paths that
    // start with ASCII letters or digits.
    return textLess(a.docPath.value_or("~"), b.docPath.value_or("~"));
  });
  return groups;
}

// Whether `path`, with symbolic links resolved, still lies inside the root
// with its links resolved.
bool staysInside(const std::string& path, const std::string& root) {
  return pf::isInside(pf::resolvingSymlinks(path), pf::resolvingSymlinks(root));
}

bool passesOperation(const payload::CommentOutboxOperation& op, const CommentFilters& filters) {
  return (!filters.deliveryStatus || pf::canonicallyEqual(*filters.deliveryStatus, op.deliveryStatus)) &&
         (!filters.provider || pf::canonicallyEqual(*filters.provider, op.provider));
}

}  // namespace

// Strips the standardized root's folder prefix. `path` itself is not standardized here, so callers
// pass it already standardized.
std::string workspaceRelativeForm(std::string_view path, std::string_view root) {
  return std::string(pf::afterFolderPrefix(path, pf::folderPrefix(pf::standardizedPath(root))));
}

std::string resolvePath(std::string_view path, const std::string& root) {
  const std::string standardRoot = pf::standardizedPath(root);
  // A relative path is taken from the root, not from the current folder; an absolute path is used
  // as given.
  const std::string resolved =
      pf::standardizedPath(path.starts_with('/') ? std::string(path) : pf::joinPath(standardRoot, path));
  // Two checks are made: a lexical one after standardizing, then one with symbolic links resolved.
  // Together they refuse a link inside the workspace that points out of it.
  if (!pf::isInside(resolved, standardRoot) || !staysInside(resolved, standardRoot)) {
    throw CommandError(ExitCode::usage, "Path '" + std::string(path) + "' is outside the workspace.");
  }
  // The existence check follows symbolic links.
  if (!pf::statFollow(resolved)) {
    throw CommandError(ExitCode::usage, "Path '" + std::string(path) + "' does not exist in the workspace.");
  }
  return resolved;
}

std::vector<RawGroup> load(const std::string& resolvedPath, const CommentsWorkspace& workspace, bool preserveIdentity) {
  // A folder loads all its companions. A file loads its sidecar if one exists, else its overlay,
  // else nothing. `preserveIdentity` reaches only the single-sidecar case; folder loads pass
  // false.
  if (pf::isDirectory(resolvedPath)) {
    return loadDirectory(resolvedPath, workspace);
  }
  const std::string sidecar = sidecarPath(resolvedPath);
  if (pf::pathExists(sidecar)) {
    return {processSidecar(sidecar, workspace, preserveIdentity)};
  }
  const std::string overlay = localOverlayPath(resolvedPath);
  if (pf::pathExists(overlay)) {
    return {processLocalOverlay(decodeLocalOverlay(workspace.root, overlay), resolvedPath, workspace)};
  }
  return {};
}

payload::CommentDestinationCounts destinationCounts(const std::vector<payload::CommentThread>& threads) {
  payload::CommentDestinationCounts result;
  for (const payload::CommentThread& thread : threads) {
    // Threads with any other destination are counted nowhere, and statuses other than "open" and
    // "resolved" are not counted either.
    payload::CommentCounts* bucket = thread.destination == kInternal   ? &result.internalComments
                                     : thread.destination == kExternal ? &result.external
                                                                       : nullptr;
    if (bucket != nullptr && thread.status == "open") {
      ++bucket->open;
    } else if (bucket != nullptr && thread.status == "resolved") {
      ++bucket->resolved;
    }
  }
  return result;
}

payload::CommentDocumentGroup project(const RawGroup& group, const CommentFilters& filters) {
  const auto passes = [&](const payload::CommentThread& thread) {
    // Destination "all" keeps every thread. The provider filter constrains only external threads,
    // and matching any one listed anchor status is enough.
    const bool destination = filters.destination == "all" || sameText(thread.destination, filters.destination);
    const bool provider =
        !filters.provider || thread.destination != kExternal || sameText(thread.provider, *filters.provider);
    const bool status = !filters.status || pf::canonicallyEqual(thread.status, *filters.status);
    const bool anchor =
        !filters.anchor || std::any_of(filters.anchor->begin(), filters.anchor->end(), [&](const std::string& value) {
          return pf::canonicallyEqual(value, thread.anchorStatus);
        });
    return destination && provider && status && anchor;
  };
  // From here on threads are matched by id: a thread counts as kept when any passing thread shares
  // its canonical id.
  std::vector<std::string> kept;
  for (const payload::CommentThread& thread : group.threads) {
    if (passes(thread)) {
      kept.push_back(thread.id);
    }
  }
  const auto isKept = [&](const std::string& id) {
    return std::any_of(kept.begin(), kept.end(),
                       [&](const std::string& other) { return pf::canonicallyEqual(id, other); });
  };

  std::vector<payload::CommentReply> orphaned = group.unattachedLinkedReplies;
  // Internal linked replies of dropped external threads move to the unattached list, marked
  // "unattached", so filtering out a thread does not hide replies written on this machine.
  for (const payload::CommentThread& thread : group.threads) {
    if (thread.destination != kExternal || isKept(thread.id)) {
      continue;
    }
    for (const payload::CommentReply& reply : thread.replies) {
      if (reply.destination == kInternal && reply.parent) {
        payload::CommentReply moved = reply;
        moved.attachment = "unattached";
        orphaned.push_back(std::move(moved));
      }
    }
  }

  // Operations are shown only when pending ones are requested and the destination filter is not
  // "internal".
  const bool withOperations = filters.includePending && filters.destination != kInternal;
  std::vector<payload::CommentThread> threads;
  for (const payload::CommentThread& stored : group.threads) {
    if (!isKept(stored.id)) {
      continue;
    }
    payload::CommentThread thread = stored;
    // With a destination filter, each kept thread loses its replies of other destinations.
    if (filters.destination != "all") {
      std::erase_if(thread.replies, [&](const payload::CommentReply& reply) {
        return !sameText(reply.destination, filters.destination);
      });
    }
    if (withOperations) {
      std::vector<payload::CommentOutboxOperation> operations;
      for (const payload::CommentOutboxOperation& op :
           stored.outboxOperations.value_or(std::vector<payload::CommentOutboxOperation>{})) {
        if (passesOperation(op, filters)) {
          operations.push_back(op);
        }
      }
      // When operations are wanted, a kept thread gets a list that is set but possibly empty;
      // otherwise it gets none.
      thread.outboxOperations = std::move(operations);
    } else {
      thread.outboxOperations.reset();
    }
    threads.push_back(std::move(thread));
  }

  std::vector<payload::CommentReply> unattached;
  // An external-only view drops all unattached replies. Among the rest, duplicates by id keep the
  // first, and replies without an id are never deduplicated.
  if (filters.destination != kExternal) {
    std::vector<std::string> seen;
    for (payload::CommentReply& reply : orphaned) {
      if (reply.id) {
        if (std::any_of(seen.begin(), seen.end(),
                        [&](const std::string& id) { return pf::canonicallyEqual(id, *reply.id); })) {
          continue;
        }
        seen.push_back(*reply.id);
      }
      unattached.push_back(std::move(reply));
    }
  }

  std::stable_sort(threads.begin(), threads.end(),
                   [](const payload::CommentThread& a, const payload::CommentThread& b) {
                     const int64_t lineA = a.line.value_or(INT64_MAX);
                     const int64_t lineB = b.line.value_or(INT64_MAX);
                     if (lineA != lineB) {
                       return lineA < lineB;
                     }
                     return textLess(a.quote.value_or(""), b.quote.value_or(""));
                   });

  std::vector<payload::CommentOutboxOperation> unmatched;
  if (withOperations) {
    for (const payload::CommentOutboxOperation& op : group.unmatchedOps) {
      if (passesOperation(op, filters)) {
        unmatched.push_back(op);
      }
    }
  }

  payload::CommentDocumentGroup output;
  output.path = group.docPath;
  output.unmapped = group.unmapped;
  output.stale = group.stale;
  output.header = group.headerCounts;
  // Computed and per-destination counts describe the filtered threads, while `header` still
  // carries the sidecar's own counts.
  output.computed = counts(threads);
  output.note = group.note;
  output.byDestination = destinationCounts(threads);
  output.threads = std::move(threads);
  output.unattachedLinkedReplies = std::move(unattached);
  output.unmatchedOps = std::move(unmatched);
  output.source = group.source;
  return output;
}

std::vector<payload::CommentOutboxOperation> pendingOperations(const std::string& resolvedPath, const std::string& root,
                                                               const std::optional<std::string>& provider,
                                                               const std::optional<std::string>& deliveryStatus) {
  std::vector<std::string> sidecars;
  if (pf::isDirectory(resolvedPath)) {
    // In a folder, each outbox found names its sidecar by swapping the suffix. For a single file,
    // the sidecar comes from the document path.
    for (const std::string& outbox : companionFiles(resolvedPath).outboxes) {
      // notes.comments.outbox.json stands for notes.comments.json.
      sidecars.push_back(outbox.substr(0, outbox.size() - std::string_view(".outbox.json").size()) + ".json");
    }
    std::stable_sort(sidecars.begin(), sidecars.end(), textLess);
  } else {
    sidecars.push_back(sidecarPath(resolvedPath));
  }
  struct Keyed {
    std::string createdAt;
    payload::CommentOutboxOperation operation;
  };
  std::vector<Keyed> listed;
  for (const std::string& sidecar : sidecars) {
    const std::optional<OutboxDocument> outbox = readOutbox(root, sidecar);
    // Sidecars without an outbox file contribute nothing.
    if (!outbox) {
      continue;
    }
    for (const OutboxEntry& entry : outbox->ops) {
      const payload::CommentOutboxOperation& op = entry.operation;
      // Unset filters pass every operation; set ones compare canonically.
      if ((provider && !pf::canonicallyEqual(*provider, op.provider)) ||
          (deliveryStatus && !pf::canonicallyEqual(*deliveryStatus, op.deliveryStatus))) {
        continue;
      }
      listed.push_back(
          {entry.createdAt.value_or(""), outboxOperation(entry, pf::deletingLastPathComponent(sidecar), root)});
    }
  }
  // Ordered by `created_at`, then by `op_id`; an op without a date sorts first as the empty
  // string. Example: ops dated "b" and "a" list "a" first.
  std::stable_sort(listed.begin(), listed.end(), [](const Keyed& a, const Keyed& b) {
    const int order = pf::compareCodePointOrder(a.createdAt, b.createdAt);
    return order != 0 ? order < 0 : textLess(a.operation.opId, b.operation.opId);
  });
  std::vector<payload::CommentOutboxOperation> operations;
  operations.reserve(listed.size());
  for (Keyed& keyed : listed) {
    operations.push_back(std::move(keyed.operation));
  }
  return operations;
}

int64_t itemCount(const payload::CommentDocumentGroup& group) {
  // Counts the threads plus the optional unattached replies and unmatched operations; an unset
  // list counts as 0.
  const auto size = [](const auto& list) { return list ? static_cast<int64_t>(list->size()) : 0; };
  return static_cast<int64_t>(group.threads.size()) + size(group.unattachedLinkedReplies) + size(group.unmatchedOps);
}

}  // namespace nimbrook::comments
