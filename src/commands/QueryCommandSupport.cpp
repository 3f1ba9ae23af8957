// SPDX-License-Identifier: MIT
#include "commands/QueryCommandSupport.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "output/GroupByRenderer.hpp"
#include "output/ProjectOutput.hpp"
#include "output/ProjectionRenderer.hpp"
#include "output/ResultsRenderer.hpp"

#include <variant>

namespace nimbrook::commands {

namespace payload = nimbrook::records;
using output::OutputFormat;

namespace {

std::string renderRows(const operations::QueryRows& rows, OutputFormat format) {
  // JSON skips building a `Results`; the rows go straight from the query's rows to text.
  if (format == OutputFormat::json) {
    // Written as the rows are made: they never all live at once.
    return output::ResultsRenderer::renderJson(rows.header, rows.rows);
  }
  // Table and md need a whole `Results`; it is kept until exit so its many small blocks are never
  // freed one by one.
  const payload::Results& answer = Runtime::keepUntilExit(payload::withRows(rows.header, rows.rows));
  // This branch dereferences `frontmatterKeys`, so it relies on that value being set whenever
  // `usesProjectionLayout` answers true.
  if (output::ResultsRenderer::usesProjectionLayout(rows.projection, format)) {
    const std::vector<std::string>& fields = *rows.projection.frontmatterKeys;
    // Any format other than table that reaches the projection layout is rendered as md.
    return format == OutputFormat::table ? output::ProjectionRenderer::renderTable(answer, fields)
                                         : output::ProjectionRenderer::renderMd(answer, fields);
  }
  return output::ResultsRenderer::render(answer, format);
}

}  // namespace

// The second argument of `writeStandardOutput` is true only for JSON, in both writes.
void printAnswer(const std::string& text, OutputFormat format) {
  // Two writes rather than a copy of a possibly large answer.
  writeStandardOutput(text, format == OutputFormat::json);
  writeStandardOutput("\n", format == OutputFormat::json);
}

void printDiagnostics(const records::Diagnostics& diagnostics) {
  for (const std::string& hint : diagnostics.hints) {
    writeStandardError("nimbrook: " + hint + "\n");
  }
}

void printQueryOutcome(const operations::QueryOutcome& outcome, OutputFormat format) {
  std::string text;
  std::optional<records::ProjectCoverage> scope;
  // Group-by buckets and rows carry a project scope for the summary line; a count leaves `scope`
  // empty, so it gets no summary line.
  if (const auto* groups = std::get_if<payload::GroupByResult>(&outcome.answer)) {
    text = output::GroupByRenderer::render(*groups, format);
    scope = groups->projectScope;
  } else if (const auto* count = std::get_if<payload::CountResult>(&outcome.answer)) {
    // A bare count stays bare, scoped or not.
    text = format == OutputFormat::json ? payload::encodeToString(*count) : std::to_string(count->count);
  } else {
    const auto& rows = std::get<operations::QueryRows>(outcome.answer);
    text = renderRows(rows, format);
    scope = rows.header.projectScope;
  }
  // Validation runs after rendering but before anything is written, so whatever it reports comes
  // ahead of any answer text.
  if (outcome.scope) {
    // The project may have changed while the answer was made.
    outcome.scope->validate();
  }
  printAnswer(output::ProjectOutput::withSummaryLine(scope, std::move(text), format), format);
}

}  // namespace nimbrook::commands
