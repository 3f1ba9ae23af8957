// SPDX-License-Identifier: MIT
#include "output/ProjectOutput.hpp"

#include "records/CommandRecords.hpp"
#include "state/CommandError.hpp"

#include <vector>

namespace nimbrook::output::ProjectOutput {

namespace {

using records::Project;
using records::ProjectsResult;

// The projects a text layout lists, and the one whose members it lists.
std::vector<const Project*> listedProjects(const ProjectsResult& result) {
  // A full project list wins over a single project, and with neither the vector is empty. It holds
  // pointers into result, so result must outlive it.
  std::vector<const Project*> listed;
  if (result.projects) {
    for (const auto& project : *result.projects) {
      listed.push_back(&project);
    }
  } else if (result.project) {
    listed.push_back(&*result.project);
  }
  return listed;
}

// The count of document paths over the count of members: 3 paths among 5 members give "3/5".
std::string availableOverAssigned(const Project& project) {
  return std::to_string(project.documentPaths.size()) + "/" + std::to_string(project.members.size());
}

}  // namespace

// paths leaves the switch and reaches the usage error, as does any value outside the enumerators.
std::string render(const ProjectsResult& result, OutputFormat format) {
  switch (format) {
  case OutputFormat::json:
    return records::encodeToString(result);
  case OutputFormat::table:
    return renderTable(result);
  case OutputFormat::md:
    return renderMarkdown(result);
  case OutputFormat::paths:
    break;
  }
  throw state::CommandError(state::ExitCode::usage, "Projects support json, table, or md output.");
}

// Reserving the input length covers text with nothing to escape; each escaped character adds one
// byte. For example, "a|b" becomes "a\|b" and a tab becomes the two characters "\t".
std::string escapedCell(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '\n':
      escaped += "\\n";
      break;
    case '\r':
      escaped += "\\r";
      break;
    case '\t':
      escaped += "\\t";
      break;
    case '|':
      escaped += "\\|";
      break;
    default:
      escaped.push_back(c);
    }
  }
  return escaped;
}

std::string renderTable(const ProjectsResult& result) {
  // Only the display name and member paths go through escapedCell; project IDs, revisions and
  // availability are written as they are.
  std::string text = "organizationRevision: " + std::to_string(result.organizationRevision) + "\n";
  text += "projectID\tname\tmembershipRevision\tavailable/assigned\n";
  std::vector<std::string> lines;
  for (const Project* project : listedProjects(result)) {
    lines.push_back(project->projectID + "\t" + escapedCell(project->displayName) + "\t" +
                    std::to_string(project->membershipRevision) + "\t" + availableOverAssigned(*project));
  }
  // The member table appears only for a single-project answer, and a list answer omits members
  // even when project is also set.
  if (result.project && !result.projects) {
    lines.push_back("memberID\tpath\tavailability");
    for (const auto& member : result.project->members) {
      lines.push_back(member.id + "\t" + escapedCell(member.relativePath) + "\t" + member.availability);
    }
  }
  // Joining by hand leaves no trailing line feed, while the revision and column lines above
  // already end with one.
  for (size_t index = 0; index < lines.size(); ++index) {
    text += (index == 0 ? "" : "\n") + lines[index];
  }
  return text;
}

// The project header and separator rows are always written, so with no listed projects the text
// ends with the separator row's line feed.
std::string renderMarkdown(const ProjectsResult& result) {
  std::string text = "Organization revision: " + std::to_string(result.organizationRevision) + "\n\n";
  text += "| Project UUID | Name | Membership revision | Available/assigned |\n";
  text += "| --- | --- | --- | --- |\n";
  std::vector<std::string> rows;
  for (const Project* project : listedProjects(result)) {
    rows.push_back("| " + project->projectID + " | " + escapedCell(project->displayName) + " | " +
                   std::to_string(project->membershipRevision) + " | " + availableOverAssigned(*project) + " |");
  }
  for (size_t index = 0; index < rows.size(); ++index) {
    text += (index == 0 ? "" : "\n") + rows[index];
  }
  // Same single-project rule as the table: the member table follows after an empty line, and each
  // member row starts on a new line.
  if (result.project && !result.projects) {
    text += "\n\n| Member UUID | Relative path | Availability |\n| --- | --- | --- |";
    for (const auto& member : result.project->members) {
      text += "\n| " + member.id + " | " + escapedCell(member.relativePath) + " | " + member.availability + " |";
    }
  }
  return text;
}

// The partial flag comes from the coverage's isPartial. With 4 available and 1 unavailable path
// the middle reads "available 4, unavailable 1".
std::string summaryLine(const records::ProjectCoverage& coverage) {
  return "Project " + coverage.projectID + "; revision " + std::to_string(coverage.organizationRevision) +
         "; available " + std::to_string(coverage.documentPaths.size()) + ", unavailable " +
         std::to_string(coverage.unavailableDocumentPaths.size()) + "; partial " +
         (coverage.isPartial() ? "true" : "false");
}

std::string withSummaryLine(const std::optional<records::ProjectCoverage>& scope, std::string text,
                            OutputFormat format) {
  // An absent scope, json and paths all return text untouched; text is taken by value so it can be
  // handed back directly.
  if (!scope || (format != OutputFormat::table && format != OutputFormat::md)) {
    return text;
  }
  return summaryLine(*scope) + "\n" + text;
}

}  // namespace nimbrook::output::ProjectOutput
