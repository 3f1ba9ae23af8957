// SPDX-License-Identifier: MIT
// Targets over what a user or agent types: where rules and sort texts, and
// the whole command line.
#include "FuzzTargets.hpp"
#include "commands/CommandTable.hpp"
#include "commands/Runtime.hpp"
#include "metadata/FrontmatterValue.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Dates.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"
#include "state/FilterRule.hpp"

#include <CLI/CLI.hpp>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrook::fuzz {

namespace {

using metadata::FrontmatterValue;

constexpr const char* kRoot = "/fuzz-workspace";
constexpr platform::Date kNow{800000000.0};

metadata::MetadataIndexEntry entry(std::string relativePath, metadata::FrontmatterMap frontmatter,
                                   std::set<std::string> tags, platform::Date modified) {
  metadata::MetadataIndexEntry out;
  out.path = std::string(kRoot) + "/" + relativePath;
  out.frontmatter = std::move(frontmatter);
  out.tags = std::move(tags);
  out.mentions = {"ana"};
  out.createdAt = platform::Date{modified.secondsSinceReferenceDate - 86400 * 30};
  out.modifiedAt = modified;
  out.contentHash = std::string(64, '0');
  return out;
}

// Three small documents with a field of every kind the catalogue types. The
// texts are short so that no pattern can take long on them.
const metadata::MetadataIndexQuerySnapshot& fixtureSnapshot() {
  static const metadata::MetadataIndexQuerySnapshot kSnapshot = [] {
    metadata::MetadataIndexQuerySnapshot out;
    out.workspaceRoot = kRoot;
    out.entries.push_back(entry("notes/plan.md",
                                {{"status", FrontmatterValue::string("open")},
                                 {"priority", FrontmatterValue::number(2)},
                                 {"due", FrontmatterValue::date(platform::Date{799000000.0})},
                                 {"done", FrontmatterValue::boolean(false)},
                                 {"owner", FrontmatterValue::string("ana")},
                                 {"code", FrontmatterValue::string("007")},
                                 {"labels", FrontmatterValue::list({"a", "b"})}},
                                {"work", "plan/q3"}, platform::Date{799900000.0}));
    out.entries.push_back(entry("archive/old.md",
                                {{"status", FrontmatterValue::string("closed")},
                                 {"priority", FrontmatterValue::number(-1.5)},
                                 {"done", FrontmatterValue::boolean(true)},
                                 {"Due Date", FrontmatterValue::string("2026-02-30")}},
                                {}, platform::Date{700000000.0}));
    out.entries.push_back(
        entry("README.md", {{"status", FrontmatterValue::null()}}, {"Work"}, platform::Date{800000000.0}));
    metadata::LinkGraph::PathLists links;
    links[out.entries[0].path] = {out.entries[1].path};
    out.linkGraph = metadata::LinkGraph(std::move(links));
    out.builtAt = kNow;
    return out;
  }();
  return kSnapshot;
}

std::vector<bool> matchesOf(const state::FilterRule& rule) {
  const auto& snapshot = fixtureSnapshot();
  std::vector<bool> out;
  for (const auto& document : snapshot.entries) {
    out.push_back(
        query::SmartViewEvaluator::matchesRule(rule, document, snapshot.linkGraph, snapshot.workspaceRoot, kNow));
  }
  return out;
}

}  // namespace

void whereRule(std::string_view input) {
  static const query::FilterFieldCatalogue kCatalogue = query::FilterFieldCatalogue::build(fixtureSnapshot());
  std::size_t lines = 0;
  while (lines++ < 8) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
    try {
      query::WhereGrammar::parseSort(line);
    } catch (const state::CommandError&) {
    }
    query::WhereGrammar::parseRelativeDate(line);
    query::WhereGrammar::relativeWindowDescription(line);
    query::WhereGrammar::parseAbsoluteDate(line);
    query::WhereGrammar::parseRangeParts(line);
    query::WhereGrammar::nearestFields(line, kCatalogue);
    state::FilterRule rule;
    try {
      rule = query::WhereGrammar::parseRule(line, kCatalogue);
    } catch (const state::CommandError&) {
      continue;
    }
    std::vector<bool> matched;
    try {
      matched = matchesOf(rule);
    } catch (const state::CommandError&) {
      // A pattern that runs out of time is a usage error.
      continue;
    }
    // A rule typed on the command line may be saved in a view: it must be
    // written, read back and match the same documents. (Text that is not
    // UTF-8 is refused before anything is written.)
    if (!platform::isValidUTF8(line)) {
      continue;
    }
    const auto written = platform::writeJson(rule.encode(), platform::kPayloadJson);
    require(written.hasValue(), "a parsed rule cannot be written: " + std::string(line));
    const auto reparsed = platform::parseJson(*written);
    require(reparsed.hasValue(), "a written rule does not parse: " + *written);
    state::FilterRule stored;
    try {
      stored = state::FilterRule::decode(*reparsed);
    } catch (const platform::JsonDecodeError& error) {
      require(false, "a written rule is refused (" + std::string(error.what()) + "): " + *written);
    }
    try {
      require(matchesOf(stored) == matched, "a saved rule matches other documents: " + std::string(line));
    } catch (const state::CommandError&) {
    }
    if (input.empty()) {
      break;
    }
  }
}

namespace {

// Thrown instead of running the command a command line reached.
struct CommandReached {};

}  // namespace

void arguments(std::string_view input) {
  // The parse settles the options; the command itself never runs.
  static const bool kIntercepted = [] {
    commands::Runtime::interceptRuns([](bool, const commands::Runtime::Body&) { throw CommandReached{}; });
    return true;
  }();
  (void)kIntercepted;
  // The words are the input's NUL-separated parts; at most 64 of them.
  std::vector<std::string> words{"nimbrook"};
  while (!input.empty() && words.size() < 65) {
    const std::size_t end = input.find('\0');
    words.emplace_back(input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
  }
  std::vector<const char*> argv;
  for (const auto& word : words) {
    argv.push_back(word.c_str());
  }
  CLI::App root{"nimbrook", "nimbrook"};
  commands::configureRootCommand(root);
  try {
    root.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CommandReached&) {
  } catch (const CLI::CallForHelp&) {
    root.help();
  } catch (const CLI::CallForAllHelp&) {
    root.help("", CLI::AppFormatMode::All);
  } catch (const CLI::CallForVersion&) {
  } catch (const CLI::ParseError&) {
  }
}

}  // namespace nimbrook::fuzz
