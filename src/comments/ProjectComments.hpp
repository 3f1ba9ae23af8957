// SPDX-License-Identifier: MIT
#pragma once

#include "comments/CommentGroups.hpp"
#include "projects/ProjectScope.hpp"
#include "records/CommentRecords.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// The comments of the available members of one committed project, checked
/// to belong to their member and fitted to an item limit and a character
/// budget on the answer's JSON text.
namespace nimbrook::comments::ProjectComments {

/// The raw groups of one member (identity kept). Throws storeConflict
/// ("project_revision_conflict") for a path that is no available member, and
/// notFound ("A project comment sidecar is unavailable, invalid, unsupported,
/// or targets another document.") for any companion problem.
std::vector<RawGroup> rawComments(const projects::ProjectScope& scope, const std::string& memberPath,
                                  const LinkMaker& links);

struct Request {
  CommentFilters filters;
  bool noLinks = false;
  int64_t limit = 100;
  int64_t maxChars = 20000;
  bool pendingOnly = false;
};

/// The threads (or, with `pendingOnly`, the delivery operations) of every
/// available member, within the limit and the budget, then the project
/// validated once more. Throws usage errors for bad arguments, the errors of
/// `rawComments` and the project errors of the final validation.
records::CommentsResult comments(const projects::ProjectScope& scope, const Request& request, const LinkMaker& links);

}  // namespace nimbrook::comments::ProjectComments
