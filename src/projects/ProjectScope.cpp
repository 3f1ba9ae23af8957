// SPDX-License-Identifier: MIT
#include "projects/ProjectScope.hpp"

#include "metadata/LiveSnapshot.hpp"
#include "metadata/MarkdownFrontmatterParser.hpp"
#include "platform/ConfinedRoot.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "projects/ProjectAccess.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupTransactionError.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "projects/ProjectPath.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "state/CommandError.hpp"

#include <unistd.h>

#include <cerrno>
#include <set>
#include <stdexcept>

namespace nimbrook::projects {

namespace {

using state::CommandError;
using state::ExitCode;

// The chunk size of each read; headerBlock stops once it meets the closing line, so a long body
// after the header is not read in full.
constexpr size_t kReadChunk = 64 * 1024;

std::string joined(const std::string& root, const std::string& relative) {
  return platform::joinPath(root, relative);
}

// A vanished project, a changed store file or a member that moved or was replaced all surface as
// revisionConflict.
[[noreturn]] void scopeChanged() {
  throw ProjectGroupTransactionError(ProjectGroupTransactionError::Kind::revisionConflict);
}

// Whether a header line, read as text with its line breaks trimmed, is the
// "---" delimiter.
bool isDelimiterLine(std::string_view line) {
  // Lossy decoding lets a line that is not valid UTF-8 still be compared; it just never equals
  // "---".
  std::string text = platform::decodeUTF8Lossy(line);
  std::u32string scalars = platform::toScalars(text);
  // LF, VT, FF, CR, NEL and the Unicode line and paragraph separators are trimmed from both ends,
  // so "---\r\n" matches but "--- \n" with a space does not.
  auto isLineBreak = [](char32_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; };
  size_t begin = 0;
  size_t end = scalars.size();
  while (begin < end && isLineBreak(scalars[begin])) {
    ++begin;
  }
  while (end > begin && isLineBreak(scalars[end - 1])) {
    --end;
  }
  return scalars.substr(begin, end - begin) == U"---";
}

// The bytes between an opening "---" line and the closing delimiter line of
// the file open on `descriptor`, or nothing when the file does not open with
// a closed header. Reads no further than the closing line.
std::optional<std::string> headerBlock(int descriptor) {
  // `pending` holds bytes not yet split into complete lines; `block` collects whole header lines,
  // each with its "\n".
  std::string pending;
  std::string block;
  bool opened = false;
  char buffer[kReadChunk];
  while (true) {
    const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      break;  // end of file, or a read failure: both end the header
    }
    pending.append(buffer, static_cast<size_t>(count));
    if (!opened) {
      // With fewer than five bytes, a prefix of "---\r\n" such as "--" or "---\r" could still
      // become the opening line, so more is read before deciding.
      if (pending.size() < 5 && std::string_view("---\r\n").starts_with(pending)) {
        continue;
      }
      if (pending.starts_with("---\n")) {
        pending.erase(0, 4);
      } else if (pending.starts_with("---\r\n")) {
        pending.erase(0, 5);
      } else {
        return std::nullopt;
      }
      opened = true;
    }
    size_t lineStart = 0;
    // Each complete line ends in "\n"; the first delimiter line returns at once, with only the
    // lines before it in the block.
    for (size_t newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n', lineStart)) {
      const std::string_view line(pending.data() + lineStart, newline + 1 - lineStart);
      if (isDelimiterLine(line)) {
        return block;
      }
      block.append(line);
      lineStart = newline + 1;
    }
    // The unfinished tail is kept and joined with the next chunk.
    pending.erase(0, lineStart);
  }
  // A last line without "\n" at end of file can still close the header, as in a file ending in
  // "---"; a read failure takes this same path.
  if (opened && isDelimiterLine(pending)) {
    return block;
  }
  return std::nullopt;
}


}  // namespace

ProjectScope::ProjectScope(const state::Invocation& context, std::string_view id)
    : ProjectScope(ProjectAccess::repository(context), id) {
}

// The store is read before the ID is checked, so a store error comes first. The token and
// revisions kept here are what validate() later compares against.
ProjectScope::ProjectScope(ProjectGroupRepository store, std::string_view id) : repository(std::move(store)) {
  const ProjectPersistenceLoad load =
      state::translateErrors<ProjectAccess::Errors>([&] { return repository.committed(); });
  const auto uuid = canonicalUUID(id);
  if (!uuid) {
    throw CommandError(ExitCode::usage, "A project or member ID must be a UUID.");
  }
  const ProjectGroup* project = nullptr;
  for (const auto& candidate : load.collection.projects) {
    if (candidate.id == *uuid) {
      project = &candidate;
      break;
    }
  }
  if (!project) {
    throw CommandError(ExitCode::notFound, "The project was not found.", "project_not_found");
  }
  token = load.token;
  coverage.projectID = *uuid;
  coverage.displayName = project->displayName;
  coverage.organizationRevision = load.collection.organizationRevision;
  coverage.membershipRevision = project->membershipRevision;
  for (const auto& member : project->members) {
    // A member counts as available only when the store marks it so, it still resolves to a regular
    // file inside the root, and, when an identity was recorded, that identity is unchanged.
    bool available = member.availability == ProjectDocumentAvailability::available;
    if (available) {
      const std::string file = joined(repository.root, member.relativePath);
      try {
        ProjectPath::validatedFile(file, repository.root);
        if (member.fileIdentity) {
          available = ProjectPath::fileIdentity(file) == member.fileIdentity;
        }
      } catch (const ProjectGroupError&) {
        available = false;
      }
    }
    (available ? coverage.documentPaths : coverage.unavailableDocumentPaths).push_back(member.relativePath);
  }
}

// Re-reads the store without taking the lock and fails with revisionConflict when the store bytes,
// the project's membership revision or any available member's file differ from what the
// constructor saw.
void ProjectScope::validate() const {
  state::translateErrors<ProjectAccess::Errors>([&] {
    const ProjectPersistenceLoad load = repository.committed();
    if (load.token != token) {
      scopeChanged();
    }
    const ProjectGroup* project = nullptr;
    for (const auto& candidate : load.collection.projects) {
      if (candidate.id == coverage.projectID) {
        project = &candidate;
        break;
      }
    }
    if (!project || project->membershipRevision != coverage.membershipRevision) {
      scopeChanged();
    }
    // Only available paths are checked; members already found unavailable are not re-examined.
    for (const auto& path : coverage.documentPaths) {
      const std::string file = joined(repository.root, path);
      try {
        ProjectPath::validatedFile(file, repository.root);
      } catch (const ProjectGroupError&) {
        scopeChanged();
      }
      for (const auto& member : project->members) {
        if (member.relativePath == path) {
          // A member with no recorded identity passes on its path alone.
          if (member.fileIdentity && ProjectPath::fileIdentity(file) != member.fileIdentity) {
            scopeChanged();
          }
          break;
        }
      }
    }
  });
}

std::vector<metadata::MetadataIndexEntry> ProjectScope::nonMemberHeaderEntries() const {
  // Available and unavailable members are both excluded, so only files outside the project
  // contribute entries.
  std::set<std::string> members(coverage.documentPaths.begin(), coverage.documentPaths.end());
  members.insert(coverage.unavailableDocumentPaths.begin(), coverage.unavailableDocumentPaths.end());
  std::vector<metadata::MetadataIndexEntry> entries;
  for (const auto& file : metadata::LiveSnapshot::markdownFiles(repository.root)) {
    std::string relative;
    try {
      relative = ProjectPath::validatedFile(file.url, repository.root);
    } catch (const ProjectGroupError&) {
      continue;
    }
    if (members.contains(relative)) {
      continue;
    }
    // Opened beneath the root without following links, so a file swapped for
    // a link after the listing cannot pull in text from outside the workspace.
    auto opened = platform::openConfined(repository.root, relative);
    if (!opened) {
      continue;
    }
    const auto block = headerBlock(opened->descriptor.get());
    // A file with no closed header, or with an empty one such as "---\n---\n", adds nothing.
    if (!block || block->empty()) {
      continue;
    }
    metadata::MetadataIndexEntry entry;
    entry.path = joined(repository.root, relative);
    entry.frontmatter = metadata::MarkdownFrontmatterParser::parse(std::string_view(platform::decodeUTF8Lossy(*block)));
    // No creation time is read for these files, so the earliest date stands in.
    entry.createdAt = platform::kDistantPast;
    entry.modifiedAt = file.modifiedAt;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Keeps the given snapshot's entries, link graph and build time, sets the root to the workspace
// root and appends the header entries of non-member files.
metadata::MetadataIndexQuerySnapshot ProjectScope::catalogueSnapshot(
    const metadata::MetadataIndexQuerySnapshot& snapshot) const {
  metadata::MetadataIndexQuerySnapshot widened;
  widened.workspaceRoot = repository.root;
  widened.entries = snapshot.entries;
  for (auto& entry : nonMemberHeaderEntries()) {
    widened.entries.push_back(std::move(entry));
  }
  widened.linkGraph = snapshot.linkGraph;
  widened.builtAt = snapshot.builtAt;
  return widened;
}

query::FilterFieldCatalogue ProjectScope::catalogue(const metadata::MetadataIndexQuerySnapshot& snapshot) const {
  return query::FilterFieldCatalogue::build(catalogueSnapshot(snapshot));
}


}  // namespace nimbrook::projects
