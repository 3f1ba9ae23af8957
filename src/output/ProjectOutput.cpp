// SPDX-License-Identifier: MIT
#include "output/ProjectOutput.hpp"

#include "output/AgentCLIPayload.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::output::ProjectOutput {

std::string render(const projects::AgentCLIProjects::Result& result, AgentCLIOutputFormat format) {
  switch (format) {
  case AgentCLIOutputFormat::json:
    return AgentCLIPayload::encodeToString(result);
  case AgentCLIOutputFormat::table:
    return projects::AgentCLIProjects::renderTable(result);
  case AgentCLIOutputFormat::md:
    return projects::AgentCLIProjects::renderMarkdown(result);
  case AgentCLIOutputFormat::paths:
    break;
  }
  throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                             "Projects support json, table, or md output.");
}

std::string decorate(const projects::AgentCLIProjectScope& scope, std::string_view text,
                     AgentCLIOutputFormat format) {
  scope.validate();
  switch (format) {
  case AgentCLIOutputFormat::paths:
    return std::string(text);
  case AgentCLIOutputFormat::json:
    return scope.decoratedJson(text);
  case AgentCLIOutputFormat::table:
  case AgentCLIOutputFormat::md:
    return scope.decoratedText(text);
  }
  return std::string(text);
}

}  // namespace nimbrook::output::ProjectOutput
