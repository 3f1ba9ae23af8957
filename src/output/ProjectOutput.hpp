// SPDX-License-Identifier: MIT
#pragma once

#include "output/AgentCLIOutputFormat.hpp"
#include "projects/AgentCLIProjectScope.hpp"
#include "projects/AgentCLIProjects.hpp"

#include <string>
#include <string_view>

/// The output formats of the project answers: the projects commands' result
/// and the project scope's decoration of another command's output.
namespace nimbrook::output::ProjectOutput {

/// The printable text of a projects answer, without a trailing line feed:
/// the payload JSON, the tab-separated table or the Markdown tables. Throws
/// `state::AgentCLIError` (usage, "Projects support json, table, or md
/// output.") for `paths`.
std::string render(const projects::AgentCLIProjects::Result& result, AgentCLIOutputFormat format);

/// The text a project-scoped command prints instead of `text`. Validates the
/// scope first (its `state::AgentCLIError` is thrown); then `paths` text is
/// returned unchanged, `json` text gains "projectScope" and "partial", and
/// `table` and `md` text gain the scope's summary line unless they are a bare
/// count.
std::string decorate(const projects::AgentCLIProjectScope& scope, std::string_view text,
                     AgentCLIOutputFormat format);

}  // namespace nimbrook::output::ProjectOutput
