// SPDX-License-Identifier: MIT
#pragma once

#include "operations/QueryOperation.hpp"
#include "output/OutputFormat.hpp"
#include "records/Diagnostics.hpp"

#include <string>
#include <utility>

/// How the command line shows what the operations answer: the answer on
/// standard output, the diagnostics on standard error.
namespace nimbrook::commands {

/// Prints a command's answer `text` and a line feed on standard output (see
/// `writeStandardOutput`).
void printAnswer(const std::string& text, output::OutputFormat format);

/// Prints each diagnostic on standard error as "nimbrook: <text>".
void printDiagnostics(const records::Diagnostics& diagnostics);

/// Runs `operation(diagnostics)` and returns its answer; the diagnostics it
/// gathered are printed whether it answered or threw (before its error).
template <typename Operation>
auto withDiagnostics(Operation&& operation) {
  records::Diagnostics diagnostics;
  try {
    auto answer = std::forward<Operation>(operation)(diagnostics);
    printDiagnostics(diagnostics);
    return answer;
  } catch (...) {
    printDiagnostics(diagnostics);
    throw;
  }
}

/// Prints the answer of a query or a saved view's results in `format`: rows
/// (JSON written as the rows are made; table and md columns chosen by the
/// row projection), a count or group-by buckets; a project-scoped answer is
/// validated once more first and its text forms get the scope's summary line.
/// What the printing keeps lives until the process ends.
void printQueryOutcome(const operations::QueryOutcome& outcome, output::OutputFormat format);

}  // namespace nimbrook::commands
