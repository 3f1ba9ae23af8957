// SPDX-License-Identifier: MIT
#pragma once

#include "context/Output.hpp"
#include "context/Records.hpp"
#include "platform/JsonWriter.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrook::context {

/// A continuation of the compact presentation: the complete command line of
/// the next page, already switched to the compact presentation with the same
/// budget and format.
struct CompactContinuation {
  std::vector<std::string> argv;

  /// Throws `invalidCursor` for a budget below 1 or a continuation that does
  /// not carry exactly one cursor.
  static CompactContinuation make(const Continuation& continuation, OutputFormat format, int64_t maxChars);
  void write(platform::JsonWriter& writer) const;
};

/// The compact (version 2) projection of a command-line result.
struct CompactResult {
  Result domain;
  int64_t maxChars = 1;
  std::optional<CompactContinuation> textNext;
  std::optional<CompactContinuation> relationsNext;

  /// Throws `invalidResult` unless `domain` is a CLI v1 result, and the
  /// coverage and continuation projection failures.
  static CompactResult projecting(const Result& domain, OutputFormat format, int64_t maxChars);
  /// The compact coverage block: limits with the compact budget and the
  /// continuations as {"argv": [...]}.
  void writeCoverage(platform::JsonWriter& writer) const;
  /// The domain result as version 2 with the compact coverage block.
  void write(platform::JsonWriter& writer) const;
};

/// What the compact fitter returns.
struct CompactFittedOutput {
  Result domainResult;
  CompactResult result;
  std::string body;
  /// Unicode scalars of `body` plus the line feed printed after it.
  int64_t measuredCharacters = 0;
  OutputFormat format = OutputFormat::json;
};

/// Fits a read into the compact presentation: the largest rendering that
/// fits and still moves the reader forward, relations before text.
namespace CompactFitter {

/// The largest candidate that fits `maxCharacters` and moves the reader
/// forward, or `budget_too_small` naming the least budget above
/// `maxCharacters` at which one of `build`'s results, projected with that
/// budget, would be returned.
CompactFittedOutput fit(int64_t textScalarCount, int64_t relationCount, int64_t maxCharacters, OutputFormat format,
                        const FullFitter::Builder& build, const std::optional<std::string>& inputRelationsCursor);

CompactFittedOutput fitUnavailable(const Result& result, int64_t maxCharacters, OutputFormat format);

/// The bilingual `budget_too_small` error of the compact presentation,
/// naming `needed` characters for `format`.
Error budgetTooSmallError(OutputFormat format, int64_t needed);

/// The compact Markdown form.
std::string renderMarkdown(const CompactResult& result);

}  // namespace CompactFitter

}  // namespace nimbrook::context
