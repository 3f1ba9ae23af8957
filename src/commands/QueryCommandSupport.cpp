// SPDX-License-Identifier: MIT
#include "commands/QueryCommandSupport.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "output/AgentCLIGroupByRenderer.hpp"
#include "output/AgentCLIProjectionRenderer.hpp"
#include "output/AgentCLIResultsRenderer.hpp"
#include "output/ProjectOutput.hpp"

#include <variant>

namespace nimbrook::commands {

namespace payload = nimbrook::records::AgentCLIPayload;
using output::AgentCLIOutputFormat;

namespace {

std::string renderRows(const operations::QueryRows& rows, AgentCLIOutputFormat format) {
  if (format == AgentCLIOutputFormat::json) {
    // Written as the rows are made: they never all live at once.
    return output::AgentCLIResultsRenderer::renderJson(rows.header, rows.rows);
  }
  const payload::Results& answer = AgentCLIRuntime::keepUntilExit(payload::withRows(rows.header, rows.rows));
  if (output::AgentCLIResultsRenderer::usesProjectionLayout(rows.projection, format)) {
    const std::vector<std::string>& fields = *rows.projection.frontmatterKeys;
    return format == AgentCLIOutputFormat::table ? output::AgentCLIProjectionRenderer::renderTable(answer, fields)
                                                 : output::AgentCLIProjectionRenderer::renderMd(answer, fields);
  }
  return output::AgentCLIResultsRenderer::render(answer, format);
}

}  // namespace

void printAnswer(const std::string& text, AgentCLIOutputFormat format) {
  // Two writes rather than a copy of a possibly large answer.
  writeStandardOutput(text, format == AgentCLIOutputFormat::json);
  writeStandardOutput("\n", format == AgentCLIOutputFormat::json);
}

void printDiagnostics(const records::Diagnostics& diagnostics) {
  for (const std::string& hint : diagnostics.hints) {
    writeStandardError("nimbrook: " + hint + "\n");
  }
}

void printQueryOutcome(const operations::QueryOutcome& outcome, AgentCLIOutputFormat format) {
  std::string text;
  std::optional<records::ProjectCoverage> scope;
  if (const auto* groups = std::get_if<payload::GroupByResult>(&outcome.answer)) {
    text = output::AgentCLIGroupByRenderer::render(*groups, format);
    scope = groups->projectScope;
  } else if (const auto* count = std::get_if<payload::CountResult>(&outcome.answer)) {
    // A bare count stays bare, scoped or not.
    text = format == AgentCLIOutputFormat::json ? payload::encodeToString(*count) : std::to_string(count->count);
  } else {
    const auto& rows = std::get<operations::QueryRows>(outcome.answer);
    text = renderRows(rows, format);
    scope = rows.header.projectScope;
  }
  if (outcome.scope) {
    // The project may have changed while the answer was made.
    outcome.scope->validate();
  }
  printAnswer(output::ProjectOutput::withSummaryLine(scope, std::move(text), format), format);
}

}  // namespace nimbrook::commands
