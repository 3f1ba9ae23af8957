// SPDX-License-Identifier: MIT
#include "comments/ProjectComments.hpp"

#include "comments/CommentCompanions.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Json.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectAccess.hpp"
#include "records/CommandRecords.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <array>

namespace nimbrook::comments::ProjectComments {

namespace pf = nimbrook::platform;
namespace payload = nimbrook::records;
using state::CommandError;
using state::ExitCode;

namespace {

constexpr const char* kSidecarProblem =
    "A project comment sidecar is unavailable, invalid, unsupported, or targets another document.";
constexpr const char* kDeliveryProblem =
    "A project delivery companion is unavailable or does not belong to its document.";
constexpr std::array<std::string_view, 6> kDeliveryStatuses = {"pending", "sending",   "sent",
                                                               "failed",  "uncertain", "removed_upstream"};

// A plain failure inside a member read, replaced by the one message the
// caller reports: the cause is not told.
struct MemberProblem {};

void usage(const char* message) {
  throw CommandError(ExitCode::usage, message);
}

std::string documentOf(const projects::ProjectScope& scope, const std::string& memberPath) {
  return pf::standardizedPath(pf::joinPath(scope.repository.root, memberPath));
}

bool resolvesInside(const std::string& path, const std::string& root) {
  return pf::resolvingSymlinks(path).starts_with(pf::folderPrefix(pf::resolvingSymlinks(root)));
}

// Every companion of the member that exists must lie inside the workspace
// once symbolic links are resolved.
void checkCompanionAccess(const std::string& document, const std::string& root) {
  const std::string sidecar = sidecarPath(document);
  // Checks the sidecar, the local overlay and the sidecar's outbox; a companion that does not
  // exist is skipped, so a member with no comments passes.
  for (const std::string& companion : {sidecar, localOverlayPath(document), outboxPath(sidecar)}) {
    if (pf::pathExists(companion) && !resolvesInside(companion, root)) {
      throw MemberProblem{};
    }
  }
}

// Passes when there is no sidecar; otherwise the sidecar must resolve inside the root, read
// through readConfined, parse as a JSON object with a string `target.path`, and name this very
// document.
void checkSidecarTarget(const std::string& document, const std::string& root) {
  const std::string sidecar = sidecarPath(document);
  if (!pf::pathExists(sidecar)) {
    return;
  }
  if (!resolvesInside(sidecar, root)) {
    throw MemberProblem{};
  }
  const std::optional<std::string> bytes = readConfined(root, sidecar);
  if (!bytes) {
    throw MemberProblem{};
  }
  pf::Result<pf::JsonValue> json = pf::parseJson(*bytes);
  // The chained null checks mean a non-object root, a missing `target`, or a non-object `target`
  // all end up as a null `path`, never a bad dereference.
  const pf::JsonValue* target = json ? json->find("target") : nullptr;
  const pf::JsonValue* path = target != nullptr && target->isObject() ? target->find("path") : nullptr;
  if (!json || !json->isObject() || path == nullptr || !path->isString()) {
    throw MemberProblem{};
  }
  // The target path is read relative to the sidecar's own folder: a sidecar in /w/notes with
  // target path "a.md" names /w/notes/a.md, and it is compared with the document only after both
  // sides have their links resolved.
  const std::string named =
      pf::standardizedPath(pf::joinPath(pf::deletingLastPathComponent(sidecar), path->asString()));
  if (pf::resolvingSymlinks(named) != pf::resolvingSymlinks(document)) {
    throw MemberProblem{};
  }
}

// Exact string match against the coverage list, so the member must be spelled just as coverage
// stores it.
bool isMember(const projects::ProjectScope& scope, const std::string& memberPath) {
  const auto& paths = scope.coverage.documentPaths;
  return std::find(paths.begin(), paths.end(), memberPath) != paths.end();
}

// A member missing from the coverage is reported as a revision conflict rather than a not-found,
// and this runs outside rawComments' try block so that message is not replaced.
void requireMember(const projects::ProjectScope& scope, const std::string& memberPath) {
  if (!isMember(scope, memberPath)) {
    throw CommandError(ExitCode::storeConflict, "Project organization changed. Read the committed revision and retry.",
                       "project_revision_conflict");
  }
}

void checkArguments(const Request& request) {
  const CommentFilters& filters = request.filters;
  // A limit of 0 is accepted: the page is empty, but totalMatches is still counted and truncated
  // is then true whenever anything matched.
  if (request.limit < 0 || request.maxChars < 1) {
    usage("Comment limits must be nonnegative and max-chars positive.");
  }
  const bool badStatus = filters.status && *filters.status != "open" && *filters.status != "resolved";
  const bool badAnchor =
      filters.anchor && std::any_of(filters.anchor->begin(), filters.anchor->end(), [](const std::string& value) {
        return value != "exact" && value != "fuzzy" && value != "orphan";
      });
  const bool badDestination =
      filters.destination != "internal" && filters.destination != "external" && filters.destination != "all";
  if (badStatus || badAnchor || badDestination) {
    usage("Use existing comment status, anchor and destination filters.");
  }
  const bool badDelivery = filters.deliveryStatus && std::find(kDeliveryStatuses.begin(), kDeliveryStatuses.end(),
                                                               *filters.deliveryStatus) == kDeliveryStatuses.end();
  // includePending and pendingOnly exclude each other, and a delivery status is only accepted
  // together with one of them.
  if ((filters.includePending && request.pendingOnly) ||
      (filters.deliveryStatus && !filters.includePending && !request.pendingOnly) || badDelivery) {
    usage("Use compatible pending options and an existing delivery status.");
  }
}

int64_t characterCount(const payload::CommentsResult& answer) {
  // The budget counts grapheme clusters of the encoded answer, not bytes or code units.
  return static_cast<int64_t>(pf::graphemeCount(payload::encodeToString(answer)));
}

void tooSmall() {
  usage("max-chars is too small for project scope coverage.");
}

// `answer` with `row` added: the row recounted from its threads, the
// totals and destination sums grown.
payload::CommentsResult withRow(payload::CommentsResult answer, payload::CommentDocumentGroup row) {
  // Counts are rebuilt from the threads the row actually keeps, so a trimmed row does not carry
  // the counts of its full group.
  row.computed = counts(row.threads);
  row.byDestination = destinationCounts(row.threads);
  answer.totals += row.computed;
  answer.groups.push_back(std::move(row));
  // Destination sums are recomputed over every group on each call; a group without byDestination
  // adds zero.
  payload::CommentDestinationCounts sums;
  for (const payload::CommentDocumentGroup& group : answer.groups) {
    sums += group.byDestination.value_or(payload::CommentDestinationCounts{});
  }
  answer.byDestination = sums;
  return answer;
}

// The bare header for the scope: the callers measure it first to check that the coverage alone
// fits max-chars.
payload::CommentsResult emptyAnswer(const projects::ProjectScope& scope) {
  payload::CommentsResult answer;
  answer.schema = std::string(payload::kSchema);
  answer.scope = scope.coverage.projectID;
  answer.projectScope = scope.coverage;
  answer.truncated = false;
  answer.totalMatches = 0;
  return answer;
}

void validateAgain(const projects::ProjectScope& scope) {
  // Re-validates the scope after the reads, turning project access errors into command errors, so
  // an answer read from a scope that changed in the meantime is not returned.
  state::translateErrors<projects::ProjectAccess::Errors>([&] { scope.validate(); });
}

payload::CommentsResult pendingAnswer(const projects::ProjectScope& scope, const Request& request) {
  const std::string& root = scope.repository.root;
  std::vector<payload::CommentOutboxOperation> all;
  for (const std::string& member : scope.coverage.documentPaths) {
    try {
      const std::string document = documentOf(scope, member);
      checkCompanionAccess(document, root);
      for (payload::CommentOutboxOperation& op :
           pendingOperations(document, root, request.filters.provider, request.filters.deliveryStatus)) {
        // An operation whose target is some other document fails the whole request, not only that
        // member.
        if (op.targetPath != member) {
          throw MemberProblem{};
        }
        all.push_back(std::move(op));
      }
    } catch (const MemberProblem&) {
      // Whatever the cause, the caller sees the one delivery message with notFound.
      throw CommandError(ExitCode::notFound, kDeliveryProblem);
    } catch (const CommandError&) {
      throw CommandError(ExitCode::notFound, kDeliveryProblem);
    }
  }
  payload::CommentsResult answer = emptyAnswer(scope);
  answer.ops.emplace();
  answer.totalMatches = static_cast<int64_t>(all.size());
  // If the header with an empty list already exceeds the budget, this is a usage error instead of
  // an empty page.
  if (characterCount(answer) > request.maxChars) {
    tooSmall();
  }
  // Operations are added greedily in order, and adding stops at the limit or at the first one that
  // does not fit; a smaller operation after it is never tried. With four operations, a limit of 5
  // and room for only two, the answer holds two and truncated is true.
  for (std::size_t index = 0; index < all.size() && static_cast<int64_t>(index) < request.limit; ++index) {
    payload::CommentsResult trial = answer;
    trial.ops->push_back(all[index]);
    if (characterCount(trial) > request.maxChars) {
      break;
    }
    answer = std::move(trial);
  }
  answer.truncated = answer.ops->size() < all.size();
  validateAgain(scope);
  return answer;
}

}  // namespace

std::vector<RawGroup> rawComments(const projects::ProjectScope& scope, const std::string& memberPath,
                                  const LinkMaker& links) {
  // Membership is checked first; the companion access and sidecar target checks then run before
  // load, and load is asked to keep the stored opaque members.
  requireMember(scope, memberPath);
  const std::string& root = scope.repository.root;
  try {
    const std::string document = documentOf(scope, memberPath);
    checkCompanionAccess(document, root);
    checkSidecarTarget(document, root);
    std::vector<RawGroup> groups = load(document, CommentsWorkspace{root, links}, true);
    for (const RawGroup& group : groups) {
      // Every outbox operation, both the unmatched ones and those on threads, must target this
      // member; one stray operation makes the whole member a sidecar problem.
      const auto foreign = [&](const payload::CommentOutboxOperation& op) { return op.targetPath != memberPath; };
      bool mismatch = std::any_of(group.unmatchedOps.begin(), group.unmatchedOps.end(), foreign);
      for (const payload::CommentThread& thread : group.threads) {
        if (thread.outboxOperations) {
          mismatch = mismatch || std::any_of(thread.outboxOperations->begin(), thread.outboxOperations->end(), foreign);
        }
      }
      if (mismatch) {
        throw MemberProblem{};
      }
    }
    return groups;
  } catch (const MemberProblem&) {
    // MemberProblem and any CommandError from loading both become the same notFound sidecar
    // message.
    throw CommandError(ExitCode::notFound, kSidecarProblem);
  } catch (const CommandError&) {
    throw CommandError(ExitCode::notFound, kSidecarProblem);
  }
}

payload::CommentsResult comments(const projects::ProjectScope& scope, const Request& request, const LinkMaker& links) {
  checkArguments(request);
  if (request.pendingOnly) {
    return pendingAnswer(scope, request);
  }
  std::vector<payload::CommentDocumentGroup> projected;
  // Every member is loaded and projected before any output is built, so a bad member fails the
  // request even when the limit would have stopped short of it.
  for (const std::string& member : scope.coverage.documentPaths) {
    for (const RawGroup& group : rawComments(scope, member, links)) {
      projected.push_back(project(group, request.filters));
    }
  }
  validateAgain(scope);

  payload::CommentsResult answer = emptyAnswer(scope);
  // The total counts every projected item, ignoring limit and budget, and it feeds both
  // totalMatches and truncated.
  int64_t total = 0;
  for (const payload::CommentDocumentGroup& group : projected) {
    total += itemCount(group);
  }
  answer.totalMatches = total;
  if (characterCount(answer) > request.maxChars) {
    tooSmall();
  }

  int64_t emitted = 0;
  bool stopped = false;
  for (const payload::CommentDocumentGroup& group : projected) {
    payload::CommentDocumentGroup row = group;
    row.threads.clear();
    // The optional lists are made present and empty so the candidate rows always have somewhere to
    // push replies and operations.
    row.unattachedLinkedReplies.emplace();
    row.unmatchedOps.emplace();
    // Adds one item to the row when the limit and the budget allow it.
    const auto tryAdd = [&](const auto& add) {
      if (emitted >= request.limit) {
        return false;
      }
      payload::CommentDocumentGroup candidate = row;
      add(candidate);
      if (characterCount(withRow(answer, candidate)) > request.maxChars) {
        return false;
      }
      row = std::move(candidate);
      ++emitted;
      return true;
    };
    for (const payload::CommentThread& thread : group.threads) {
      payload::CommentThread item = thread;
      // The link is dropped before measuring, so the budget counts the form that is printed.
      if (request.noLinks) {
        item.nimbrookLink.reset();
      }
      if (!tryAdd([&](payload::CommentDocumentGroup& candidate) { candidate.threads.push_back(item); })) {
        stopped = true;
        break;
      }
    }
    // The order within a row is threads, then unattached replies, then unmatched operations; after
    // the first refusal nothing further is tried.
    for (std::size_t index = 0; !stopped && index < group.unattachedLinkedReplies->size(); ++index) {
      const auto& reply = (*group.unattachedLinkedReplies)[index];
      stopped = !tryAdd(
          [&](payload::CommentDocumentGroup& candidate) { candidate.unattachedLinkedReplies->push_back(reply); });
    }
    for (std::size_t index = 0; !stopped && index < group.unmatchedOps->size(); ++index) {
      const auto& op = (*group.unmatchedOps)[index];
      stopped = !tryAdd([&](payload::CommentDocumentGroup& candidate) { candidate.unmatchedOps->push_back(op); });
    }
    // A document with no item that passed is left out, so no empty rows are printed.
    if (itemCount(row) > 0) {
      answer = withRow(std::move(answer), std::move(row));
    }
    if (stopped) {
      break;
    }
  }
  // For example, with 7 items in total and a limit of 3, emitted is 3 and truncated is true.
  answer.truncated = emitted < total;
  // The scope is checked once more after the output is built, just as it was after the reads.
  validateAgain(scope);
  return answer;
}

}  // namespace nimbrook::comments::ProjectComments
