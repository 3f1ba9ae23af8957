// SPDX-License-Identifier: MIT
#include "output/AgentCLIResultsRenderer.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "output/NimbrookLinkBuilder.hpp"
#include "output/ResultRowText.hpp"
#include "output/TextLayout.hpp"
#include "platform/Dates.hpp"
#include "platform/Files.hpp"
#include "platform/Parallel.hpp"
#include "platform/Unicode.hpp"
#include "query/AgentCLIWhereGrammar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace nimbrook::output {

namespace {

using AgentCLIPayload::ResultRow;
using AgentCLIPayload::Results;

/// Rows made by one task, and the most tasks one answer uses.
constexpr size_t kRowsPerRun = 128;
constexpr size_t kMaxRuns = 64;

// The UTC day of a date as "yyyy-MM-dd". Between 1600 and 9999 the ISO 8601
// writer gives it without the calendar library (which costs microseconds a
// value); other years are left to the calendar, whose Julian days before
// 1582 the ISO 8601 writer also takes from it.
std::string dayText(platform::Date date) {
  constexpr double kYear1600 = -11676096000.0;   // 1600-01-01T00:00:00Z
  constexpr double kYear10000 = 253402300800.0;  // 10000-01-01T00:00:00Z
  const double unix = date.unixSeconds();
  if (unix >= kYear1600 && unix < kYear10000) {
    std::string text = platform::formatISO8601(date);
    text.resize(text.find('T'));
    return text;
  }
  return platform::formatDayOnly(date);
}

// `value.stringValues()`, with a date's day written by `dayText`.
std::vector<std::string> textForms(const metadata::FrontmatterValue& value) {
  if (value.kind() == metadata::FrontmatterValue::Kind::date) {
    return {dayText(value.asDate())};
  }
  return value.stringValues();
}

// The first text form of the entry's "title" value, when it has one.
std::optional<std::string> entryTitle(const metadata::MetadataIndexEntry* entry) {
  if (entry == nullptr) {
    return std::nullopt;
  }
  const auto found = entry->frontmatter.find("title");
  if (found == entry->frontmatter.end()) {
    return std::nullopt;
  }
  auto texts = textForms(found->second);
  if (texts.empty()) {
    return std::nullopt;
  }
  return std::move(texts.front());
}

std::string renderPaths(const Results& payload) {
  std::string out;
  for (size_t i = 0; i < payload.results.size(); ++i) {
    if (i > 0) {
      out.push_back('\n');
    }
    out.append(payload.results[i].path);
  }
  return out;
}

std::string renderTable(const Results& payload) {
  const bool comments = ResultRowText::hasCommentCounts(payload);
  std::vector<std::string> lines;
  lines.reserve(payload.results.size() + 3);
  std::string header;
  appendCell(header, "PATH", 52);
  appendCell(header, "UPDATED", 22);
  if (comments) {
    appendCell(header, "COMMENTS", 12);
  }
  header.append("TITLE");
  lines.push_back(std::move(header));
  for (const auto& row : payload.results) {
    std::string line;
    appendCell(line, row.path, 52);
    appendCell(line, row.updatedAt ? platform::formatISO8601(*row.updatedAt) : std::string(), 22);
    if (comments) {
      appendCell(line, ResultRowText::commentCounts(row), 12);
    }
    if (row.title) {
      line.append(*row.title);
    }
    lines.push_back(std::move(line));
    if (row.matches) {
      for (const auto& match : *row.matches) {
        lines.push_back("    " + std::to_string(match.line) + ":  " +
                        std::string(platform::trimmedView(match.text, platform::TrimSet::whitespaces)));
      }
    }
  }
  ResultRowText::appendTableFooter(lines, payload);
  return joinLines(lines);
}

std::string renderMarkdown(const Results& payload) {
  std::vector<std::string> lines;
  ResultRowText::appendMarkdownHeading(lines, payload);
  for (const auto& row : payload.results) {
    std::string line = "- `" + row.path + "`";
    if (row.title) {
      line.append(" — ").append(*row.title);
    }
    // The map holds its keys in byte order; the pairs follow the system's
    // text order, which compares composed forms, so a key written decomposed
    // sorts where its composed spelling would.
    std::vector<const std::string*> keys;
    keys.reserve(row.frontmatter.size());
    for (const auto& entry : row.frontmatter) {
      if (entry.first != "title") {
        keys.push_back(&entry.first);
      }
    }
    std::stable_sort(keys.begin(), keys.end(), [](const std::string* left, const std::string* right) {
      return platform::compareCodePointOrder(*left, *right) < 0;
    });
    std::vector<std::string> pairs;
    pairs.reserve(keys.size());
    for (const std::string* key : keys) {
      pairs.push_back(*key + ": " + joined(row.frontmatter.at(*key), ", "));
    }
    ResultRowText::appendMarkdownDetails(line, pairs, row);
    lines.push_back(std::move(line));
    if (row.matches) {
      for (const auto& match : *row.matches) {
        lines.push_back("  - `" + std::to_string(match.line) + "`: " +
                        std::string(platform::trimmedView(match.text, platform::TrimSet::whitespaces)));
      }
    }
  }
  ResultRowText::appendMarkdownTruncation(lines, payload);
  return joinLines(lines);
}

// A floating-point bound as the summary shows it: whole values keep one
// fractional digit (1.0), others the shortest text that reads back equal, very
// large or small magnitudes in exponent form (1e+16).
std::string floatingText(double value) {
  if (!std::isfinite(value)) {
    return std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf");
  }
  const double magnitude = std::fabs(value);
  if (value == std::trunc(value) && magnitude < 1e16) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
  }
  char buffer[40];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
    if (std::strtod(buffer, nullptr) == value) {
      break;
    }
  }
  return buffer;
}

std::string dateText(const state::DateFilterValue& date) {
  if (const auto* relative = date.asRelative()) {
    static constexpr const char* kUnits[] = {"h", "d", "w", "m"};
    return std::to_string(relative->value) + kUnits[static_cast<int>(relative->unit)];
  }
  // Day-only dates are stored as midnight UTC, so the UTC day is the day the
  // user wrote; a local-time rendering would show the previous day west of UTC.
  return platform::formatDayOnly(platform::Date{date.asAbsolute()->instant});
}

std::string scalarText(const state::FilterValue& value) {
  using V = state::FilterValue;
  switch (value.kind()) {
  case V::Case::none:
    return {};
  case V::Case::text:
  case V::Case::path:
  case V::Case::link:
    return *value.textPayload();
  case V::Case::textList:
    return joined(value.get<V::TextList>()->items, ",");
  case V::Case::number:
    return state::filterNumberText(value.get<V::Number>()->value);
  case V::Case::numberRange: {
    const auto* range = value.get<V::NumberRange>();
    return (range->min ? floatingText(*range->min) : std::string()) + ".." +
           (range->max ? floatingText(*range->max) : std::string());
  }
  case V::Case::date:
    return dateText(value.get<V::Date>()->value);
  case V::Case::dateRange: {
    const auto* range = value.get<V::DateRange>();
    return (range->start ? dateText(*range->start) : std::string()) + ".." +
           (range->end ? dateText(*range->end) : std::string());
  }
  case V::Case::boolean:
    return value.get<V::Bool>()->value ? "true" : "false";
  }
  return {};
}

std::string operatorName(state::FilterOperatorID op) {
  std::string name = query::AgentCLIWhereGrammar::cliName(op);
  return name.empty() ? std::string(state::rawValue(op)) : name;
}

// Makes the rows of one results answer: row `i` for the `i`-th file kept.
// Rows are made independently of each other, on any core.
class RowMaker {
public:
  RowMaker(const query::ViewResult& result, const metadata::MetadataIndexQuerySnapshot& snapshot,
           const std::string& workspaceRoot, std::optional<int64_t> limit, const MatchesByPath& matchesByPath,
           const RowProjection& projection)
      : m_files(result.files), m_matchesByPath(matchesByPath), m_projection(projection),
        m_standardRoot(platform::standardizedPath(workspaceRoot)) {
    m_count = result.files.size();
    if (limit && *limit >= 0 && static_cast<uint64_t>(*limit) < result.files.size()) {
      m_count = static_cast<size_t>(*limit);
      m_truncated = true;
    }
    // The entries are looked up only when a row shows something of them (its
    // frontmatter or title), and only for the rows kept; a link's text does
    // not depend on them.
    if (m_count > 0 && (projection.includesTitle || !projection.frontmatterKeys ||
                        !projection.frontmatterKeys->empty())) {
      m_entries = query::SmartViewEvaluator::entriesOf(result.files, snapshot, m_count);
    }
    m_prefix = m_standardRoot;
    if (m_prefix.empty() || m_prefix.back() != '/') {
      m_prefix.push_back('/');
    }
  }

  /// The rows kept: the first `limit` files when the limit cuts them, else all.
  size_t count() const { return m_count; }
  bool truncated() const { return m_truncated; }

  ResultRow row(size_t i) const {
    const auto& file = m_files[i];
    const metadata::MetadataIndexEntry* entry = m_entries.empty() ? nullptr : m_entries[i];
    ResultRow row;
    row.path = std::string_view(file.path).substr(0, m_prefix.size()) == m_prefix ? file.path.substr(m_prefix.size())
                                                                                 : file.path;
    if (entry != nullptr && m_projection.frontmatterKeys) {
      for (const auto& key : *m_projection.frontmatterKeys) {
        if (const auto value = entry->frontmatter.find(key); value != entry->frontmatter.end()) {
          row.frontmatter.emplace(key, textForms(value->second));
        }
      }
    } else if (entry != nullptr) {
      for (const auto& [key, value] : entry->frontmatter) {
        row.frontmatter.emplace_hint(row.frontmatter.end(), key, textForms(value));
      }
    }
    if (m_projection.includesTitle) {
      row.title = entryTitle(entry);
    }
    if (m_projection.includesLink) {
      try {
        row.nimbrookLink =
            NimbrookLinkBuilder::url(NimbrookLinkDescriptor{{}, m_standardRoot, file.path, std::nullopt, std::nullopt});
      } catch (const DeepLinkParseError&) {
        // A row without a link is still a complete answer.
      }
    }
    if (m_projection.includesUpdated) {
      row.updatedAt = file.modifiedAt;
    }
    if (!m_matchesByPath.empty()) {
      if (const auto matches = m_matchesByPath.find(std::string_view(file.path)); matches != m_matchesByPath.end()) {
        row.matches = matches->second;
      }
    }
    return row;
  }

private:
  const std::vector<query::FileRef>& m_files;
  const MatchesByPath& m_matchesByPath;
  const RowProjection& m_projection;
  std::string m_standardRoot;
  std::string m_prefix;
  size_t m_count = 0;
  bool m_truncated = false;
  std::vector<const metadata::MetadataIndexEntry*> m_entries;
};

}  // namespace

namespace AgentCLIResultsRenderer {

Rows rows(const query::ViewResult& result, const metadata::MetadataIndexQuerySnapshot& snapshot,
          const std::string& workspaceRoot, std::optional<int64_t> limit,
          const MatchesByPath& matchesByPath, const RowProjection& projection) {
  const RowMaker maker(result, snapshot, workspaceRoot, limit, matchesByPath, projection);
  Rows answer;
  answer.truncated = maker.truncated();
  // Rows are independent of each other: they are made in runs on every core.
  answer.rows.resize(maker.count());
  const size_t runs = std::clamp<size_t>(maker.count() / kRowsPerRun, 1, kMaxRuns);
  platform::parallelForEach(runs, [&](size_t run) {
    const size_t end = maker.count() * (run + 1) / runs;
    for (size_t i = maker.count() * run / runs; i < end; ++i) {
      answer.rows[i] = maker.row(i);
    }
  });
  return answer;
}

std::string renderJson(const Results& header, const query::ViewResult& result,
                       const metadata::MetadataIndexQuerySnapshot& snapshot, const std::string& workspaceRoot,
                       std::optional<int64_t> limit, const MatchesByPath& matchesByPath,
                       const RowProjection& projection) {
  const RowMaker maker(result, snapshot, workspaceRoot, limit, matchesByPath, projection);
  Results payload{header.schema, header.workspace, header.view, header.generatedAt, {}, maker.truncated()};
  return AgentCLIPayload::encodeToString(payload, maker.count(), [&](size_t i) { return maker.row(i); });
}

std::string render(const Results& payload, AgentCLIOutputFormat format) {
  switch (format) {
  case AgentCLIOutputFormat::json:
    return AgentCLIPayload::encodeToString(payload);
  case AgentCLIOutputFormat::paths:
    return renderPaths(payload);
  case AgentCLIOutputFormat::table:
    return renderTable(payload);
  case AgentCLIOutputFormat::md:
    return renderMarkdown(payload);
  }
  return renderTable(payload);
}

std::string filterSummary(const state::SmartView& view) {
  const std::vector<state::FilterRule> rules =
      view.filterRoot ? view.filterRoot->flattenedRules() : view.rules;
  if (rules.empty()) {
    return "all files";
  }
  const auto combination = view.filterRoot ? view.filterRoot->combination : view.ruleCombination;
  std::vector<std::string> parts;
  for (size_t i = 0; i < std::min<size_t>(4, rules.size()); ++i) {
    const auto& rule = rules[i];
    const std::string text =
        rule.fieldID + " " + operatorName(rule.operatorID) + " " + scalarText(rule.filterValue);
    parts.emplace_back(platform::trimmedView(text, platform::TrimSet::whitespaces));
  }
  std::string summary =
      joined(parts, combination == state::FilterRuleCombination::any ? " OR " : " AND ");
  if (rules.size() >= 5) {
    summary.append(" …");
  }
  return summary;
}

}  // namespace AgentCLIResultsRenderer

}  // namespace nimbrook::output
