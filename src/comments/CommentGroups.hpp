// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "records/CommentRecords.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

/// The comment threads of a document or of every document under a folder:
/// the companions joined into one group per document, the filters that turn
/// a group into what is printed, and the pending delivery operations.
/// Reads only; nothing is written.
namespace nimbrook::comments {

/// The deep link of a thread's anchor: label, workspace root, document path
/// and line; nothing when no link can be formed. The front ends pass the
/// link builder in.
using LinkMaker = std::function<std::optional<std::string>(const std::string& label, const std::string& root,
                                                           const std::string& documentPath, int64_t line)>;

/// The comments of one document before filtering.
struct RawGroup {
  /// Workspace-relative (absolute when outside the root); absent for an unmapped sidecar.
  std::optional<std::string> docPath;
  std::optional<std::string> documentPath;
  bool unmapped = false;
  bool stale = false;
  std::optional<std::string> note;
  records::CommentCounts headerCounts;
  std::vector<records::CommentThread> threads;
  records::CommentDestinationCounts byDestination;
  std::vector<records::CommentReply> unattachedLinkedReplies;
  std::vector<records::CommentOutboxOperation> unmatchedOps;
  std::optional<platform::JsonValue> source;
};

/// Where the reads happen: the standardized workspace root and the link maker.
struct CommentsWorkspace {
  std::string root;
  LinkMaker links;
};

/// `path` in the workspace-relative form: below the root without the root
/// prefix, any other path unchanged.
std::string workspaceRelativeForm(std::string_view path, std::string_view root);

/// The file or folder the user's `path` names (absolute, or relative to the
/// root), standardized. Throws usage errors "Path '<path>' is outside the
/// workspace." (also when a symbolic link on the way leads out of it) and
/// "Path '<path>' does not exist in the workspace.".
std::string resolvePath(std::string_view path, const std::string& root);

/// The raw groups of the resolved file or folder: none, one, or one per
/// document in path order. `preserveIdentity` keeps the stored opaque
/// members (never for a folder). Throws notFound for a bad companion file.
std::vector<RawGroup> load(const std::string& resolvedPath, const CommentsWorkspace& workspace, bool preserveIdentity);

/// The filters of one request.
struct CommentFilters {
  std::optional<std::string> status;
  /// Absent: no anchor filter; empty: no thread passes.
  std::optional<std::set<std::string>> anchor;
  std::string destination = "all";
  std::optional<std::string> provider;
  bool includePending = false;
  std::optional<std::string> deliveryStatus;
};

/// The output group of `group` under `filters`. Never fails.
records::CommentDocumentGroup project(const RawGroup& group, const CommentFilters& filters);

/// The pending delivery operations of the resolved file or folder, filtered
/// by provider and delivery status, in creation-text and id order. Throws
/// notFound for a bad outbox.
std::vector<records::CommentOutboxOperation> pendingOperations(const std::string& resolvedPath, const std::string& root,
                                                               const std::optional<std::string>& provider,
                                                               const std::optional<std::string>& deliveryStatus);

/// Items of an output group: threads, unattached replies and unmatched operations.
int64_t itemCount(const records::CommentDocumentGroup& group);

/// Open and resolved counts of `threads` split by destination.
records::CommentDestinationCounts destinationCounts(const std::vector<records::CommentThread>& threads);

}  // namespace nimbrook::comments
