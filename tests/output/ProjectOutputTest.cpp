// SPDX-License-Identifier: MIT
#include "output/ProjectOutput.hpp"

#include "state/CommandError.hpp"

#include <gtest/gtest.h>

#include <string>

namespace nimbrook::output {
namespace {

// Builds one project whose display name holds a tab, a pipe and a backslash, with two members: one
// available and one missing. The tests below use it to check escaping, availability counts and the
// member table. They render project listings as a tab-separated table and as Markdown, convert
// them to JSON, and build summary lines from coverage records. Text forms escape tab, pipe, line
// feed and carriage return, but leave a backslash as it is.
records::Project sampleProject() {
  records::Project project;
  project.projectID = "11111111-1111-4111-8111-111111111111";
  project.displayName = "Tab\there|pipe\\kept";
  project.membershipRevision = 4;
  records::ProjectMember a;
  a.id = "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA";
  a.relativePath = "notes/a|b.md";
  a.availability = "available";
  // b starts as a copy of a, so only the id, path and availability set below differ between the
  // two members.
  records::ProjectMember b = a;
  b.id = "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB";
  b.relativePath = "gone.md";
  b.availability = "missing";
  project.members = {a, b};
  // The path lists agree with the members: the available member's path goes in documentPaths and
  // the missing member's path goes in unavailableDocumentPaths.
  project.documentPaths = {a.relativePath};
  project.unavailableDocumentPaths = {b.relativePath};
  return project;
}

TEST(ProjectOutput, TextLayoutsOfAnEmptyListing) {
  records::ProjectsResult result;
  // emplace sets projects to an empty list, which is not the same as leaving it unset. The header
  // rows are still written, and the table ends with a line feed after its header.
  result.projects.emplace();
  EXPECT_EQ(ProjectOutput::renderTable(result),
            "organizationRevision: 0\nprojectID\tname\tmembershipRevision\tavailable/assigned\n");
  EXPECT_EQ(ProjectOutput::renderMarkdown(result),
            "Organization revision: 0\n\n| Project UUID | Name | Membership revision | Available/assigned |\n"
            "| --- | --- | --- | --- |\n");
}

TEST(ProjectOutput, TextLayoutsOfOneProjectListTheMembersToo) {
  records::ProjectsResult result;
  result.organizationRevision = 12;
  result.project = sampleProject();
  // Available/assigned reads 1/2: one available member out of two. The tab in the name becomes \t
  // and each pipe becomes \|, while the backslash before kept passes through unchanged. The last
  // member row has no trailing line feed.
  EXPECT_EQ(ProjectOutput::renderTable(result),
            "organizationRevision: 12\n"
            "projectID\tname\tmembershipRevision\tavailable/assigned\n"
            "11111111-1111-4111-8111-111111111111\tTab\\there\\|pipe\\kept\t4\t1/2\n"
            "memberID\tpath\tavailability\n"
            "AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA\tnotes/a\\|b.md\tavailable\n"
            "BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB\tgone.md\tmissing");
  EXPECT_EQ(ProjectOutput::renderMarkdown(result),
            "Organization revision: 12\n\n"
            "| Project UUID | Name | Membership revision | Available/assigned |\n"
            "| --- | --- | --- | --- |\n"
            "| 11111111-1111-4111-8111-111111111111 | Tab\\there\\|pipe\\kept | 4 | 1/2 |\n\n"
            "| Member UUID | Relative path | Availability |\n"
            "| --- | --- | --- |\n"
            "| AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA | notes/a\\|b.md | available |\n"
            "| BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB | gone.md | missing |");
  // Line feed and carriage return become the two-character sequences \n and \r, so a cell never
  // breaks a row.
  EXPECT_EQ(ProjectOutput::escapedCell("a\nb\rc"), "a\\nb\\rc");
}

TEST(ProjectOutput, ResultJsonHasAllSixProjectKeysAndLeavesTheOtherListOut) {
  records::ProjectsResult result;
  result.project = sampleProject();
  const platform::JsonValue json = records::valueOf(result);
  EXPECT_EQ(json.find("schema")->asString(), "nimbrook.cli/v1");
  // With only project set, the projects key is left out of the JSON entirely.
  EXPECT_EQ(json.find("projects"), nullptr);
  const platform::JsonValue& project = *json.find("project");
  for (const char* key :
       {"projectID", "displayName", "membershipRevision", "documentPaths", "unavailableDocumentPaths", "members"}) {
    EXPECT_NE(project.find(key), nullptr) << key;
  }
  EXPECT_EQ(project.find("members")->asArray()[1].find("availability")->asString(), "missing");
}

TEST(ProjectOutput, PathsAreRefusedAndJsonIsTheRecord) {
  records::ProjectsResult result;
  result.projects.emplace();
  // A project listing has no paths form, so asking for one raises CommandError instead of
  // printing.
  EXPECT_THROW(ProjectOutput::render(result, OutputFormat::paths), state::CommandError);
  // Keys come out in byte order with two-space indentation, and the slash in the schema string is
  // escaped as \/.
  EXPECT_EQ(ProjectOutput::render(result, OutputFormat::json),
            "{\n  \"organizationRevision\" : 0,\n  \"projects\" : [],\n  \"schema\" : \"nimbrook.cli\\/v1\"\n}");
}

TEST(ProjectOutput, SummaryLineAnnouncesTheScopeInTextFormsOnly) {
  records::ProjectCoverage coverage;
  coverage.projectID = "11111111-1111-4111-8111-111111111111";
  coverage.organizationRevision = 3;
  coverage.documentPaths = {"a.md", "b.md"};
  coverage.unavailableDocumentPaths = {"gone.md"};
  const std::string line = "Project 11111111-1111-4111-8111-111111111111; revision 3; available 2, unavailable 1; "
                           "partial true";
  // partial is true because one unavailable path is listed. The available and unavailable counts
  // are the sizes of the two path lists.
  EXPECT_EQ(ProjectOutput::summaryLine(coverage), line);
  // With an empty body, the summary line still ends with a line feed.
  EXPECT_EQ(ProjectOutput::withSummaryLine(coverage, "", OutputFormat::table), line + "\n");
  EXPECT_EQ(ProjectOutput::withSummaryLine(coverage, "path\n4 result(s)", OutputFormat::md),
            line + "\npath\n4 result(s)");
  // JSON and paths output pass the body through with no summary added.
  for (const OutputFormat format : {OutputFormat::json, OutputFormat::paths}) {
    EXPECT_EQ(ProjectOutput::withSummaryLine(coverage, "text", format), "text");
  }
  EXPECT_EQ(ProjectOutput::withSummaryLine(std::nullopt, "text", OutputFormat::table), "text");

  coverage.unavailableDocumentPaths.clear();
  EXPECT_EQ(ProjectOutput::summaryLine(coverage),
            "Project 11111111-1111-4111-8111-111111111111; revision 3; available 2, unavailable 0; partial false");
}

}  // namespace
}  // namespace nimbrook::output
