// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/ProjectRecords.hpp"

#include <optional>
#include <string>
#include <string_view>

/// The output formats of the project answers: the projects commands' result
/// and the scope line of a project-scoped answer.
namespace nimbrook::output::ProjectOutput {

/// The printable text of a projects answer, without a trailing line feed:
/// the payload JSON, the tab-separated table or the Markdown tables. Throws
/// `state::CommandError` (usage, "Projects support json, table, or md
/// output.") for `paths`.
std::string render(const records::ProjectsResult& result, OutputFormat format);

/// The `table` layout: the revision line, a tab-separated project table and,
/// for one project, its member table. No trailing line feed.
std::string renderTable(const records::ProjectsResult& result);

/// The `md` layout: the revision line and Markdown pipe tables.
std::string renderMarkdown(const records::ProjectsResult& result);

/// Cell text of the text layouts: line feed, carriage return, tab and "|"
/// written as "\n", "\r", "\t" and "\|" (a backslash is not doubled).
std::string escapedCell(std::string_view text);

/// The one-line summary of a scope: "Project <UUID>; revision <n>; available
/// <a>, unavailable <u>; partial <true|false>".
std::string summaryLine(const records::ProjectCoverage& coverage);

/// The `table` or `md` text of a project-scoped answer: `summaryLine` and a
/// line feed in front of `text`. Other formats, and answers without a scope,
/// are returned unchanged (JSON answers carry the scope in their record).
std::string withSummaryLine(const std::optional<records::ProjectCoverage>& scope, std::string text,
                            OutputFormat format);

}  // namespace nimbrook::output::ProjectOutput
