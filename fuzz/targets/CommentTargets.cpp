// SPDX-License-Identifier: MIT
// The comment companion reader: the input is read as a sidecar, as a local
// overlay and as a delivery outbox beside one document. A companion is either
// read or refused with the reader's own error; what is read is assembled,
// filtered and printed, and its JSON reads back as the same answer.
#include "FuzzTargets.hpp"
#include "comments/CommentGroups.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Paths.hpp"
#include "records/CommandRecords.hpp"
#include "state/CommandError.hpp"
#include "support/RecordDecoders.hpp"

#include <string>
#include <string_view>

namespace nimbrook::fuzz {

namespace {

void checkAnswer(const std::vector<comments::RawGroup>& groups) {
  records::CommentsResult answer{"nimbrook.cli/v1", ".",          {},           {},          std::nullopt,
                                 std::nullopt,      std::nullopt, std::nullopt, std::nullopt};
  comments::CommentFilters filters;
  filters.includePending = true;
  for (const comments::RawGroup& group : groups) {
    answer.groups.push_back(comments::project(group, filters));
  }
  const std::string text = records::encodeToString(answer);
  const auto parsed = platform::parseJson(text);
  require(parsed.hasValue(), "a comments answer is not JSON: " + text);
  // Opaque members come back with their keys sorted, so compare the texts.
  require(records::encodeToString(testing::decodeRecord<records::CommentsResult>(*parsed)) == text,
          "a comments answer does not read back as itself: " + text);
}

}  // namespace

void commentCompanions(std::string_view input) {
  static const std::string kRoot = [] {
    const std::string folder = platform::joinPath(scratchFolder(), "comments");
    platform::createDirectories(folder);
    writeScratchFile(platform::joinPath(folder, "a.md"), "---\ntitle: A\n---\nBody\n");
    return folder;
  }();
  const comments::CommentsWorkspace workspace{kRoot, {}};
  for (const char* name : {"a.comments.json", "a.comments.local.json", "a.comments.outbox.json"}) {
    const std::string path = platform::joinPath(kRoot, name);
    writeScratchFile(path, input);
    try {
      checkAnswer(comments::load(platform::joinPath(kRoot, "a.md"), workspace, true));
      checkAnswer(comments::load(kRoot, workspace, false));
      comments::pendingOperations(kRoot, kRoot, std::nullopt, std::nullopt);
    } catch (const state::CommandError& error) {
      require(error.code == state::ExitCode::notFound, "a companion failed with " + error.message);
    }
    platform::removeFile(path);
  }
}

}  // namespace nimbrook::fuzz
