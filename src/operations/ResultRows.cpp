// SPDX-License-Identifier: MIT
#include "operations/ResultRows.hpp"

#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "operations/NimbrookLinkBuilder.hpp"
#include "platform/Dates.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"

#include <string_view>
#include <utility>

namespace nimbrook::operations::ResultRows {

namespace {

// Every option-combination refusal in this file ends here, as a usage failure.
void refuse(const char* message) {
  throw state::CommandError(state::ExitCode::usage, message);
}

// The UTC day of a date as "yyyy-MM-dd". Between 1600 and 9999 the ISO 8601
// writer gives it without the calendar library (which costs microseconds a
// value); other years are left to the calendar, whose Julian days before
// 1582 the ISO 8601 writer also takes from it.
std::string dayText(platform::Date date) {
  // The fast path covers the half-open range from the start of 1600 to the start of 10000 in Unix
  // seconds; a date in 1500 or in 10000 falls through to `formatDayOnly`.
  constexpr double kYear1600 = -11676096000.0;   // 1600-01-01T00:00:00Z
  constexpr double kYear10000 = 253402300800.0;  // 10000-01-01T00:00:00Z
  const double unix = date.unixSeconds();
  if (unix >= kYear1600 && unix < kYear10000) {
    std::string text = platform::formatISO8601(date);
    // Cuts at the 'T' that separates day from time, leaving "yyyy-MM-dd".
    text.resize(text.find('T'));
    return text;
  }
  return platform::formatDayOnly(date);
}

// `value.stringValues()`, with a date's day written by `dayText`.
std::vector<std::string> textForms(const metadata::FrontmatterValue& value) {
  // Dates are the only kind rewritten here; every other kind keeps its own string forms, which may
  // be several (a list) or none.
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
  // A title value with no text forms counts as no title, the same as a missing key.
  if (texts.empty()) {
    return std::nullopt;
  }
  // Only the first text form is kept, so a list-valued title shows its first item.
  return std::move(texts.front());
}

// Makes the rows of one results answer: row `i` for the `i`-th file kept.
// Rows are made independently of each other, on any core.
class RowMaker {
 public:
  RowMaker(const query::ViewResult& result, const metadata::MetadataIndexQuerySnapshot& snapshot,
           const std::string& workspaceRoot, std::optional<int64_t> limit,
           const query::BodySearch::MatchesByPath& matchesByPath, const records::RowProjection& projection)
      : m_files(result.files), m_matchesByPath(matchesByPath), m_projection(projection),
        m_standardRoot(platform::standardizedPath(workspaceRoot)) {
    m_count = result.files.size();
    // A negative limit, or one at or above the file count, keeps every file and leaves `truncated`
    // false; for example, a limit of 10 over 25 files keeps 10 and sets it, while a limit of 25
    // over 25 keeps all, untruncated.
    if (limit && *limit >= 0 && static_cast<uint64_t>(*limit) < result.files.size()) {
      m_count = static_cast<size_t>(*limit);
      m_truncated = true;
    }
    // The entries are looked up only when a row shows something of them (its
    // frontmatter or title), and only for the rows kept; a link's text does
    // not depend on them.
    if (m_count > 0 &&
        (projection.includesTitle || !projection.frontmatterKeys || !projection.frontmatterKeys->empty())) {
      // Entries are fetched only for the first `m_count` files; a projection with an empty field
      // list and no title skips the lookup, and every row then gets a null entry.
      m_entries = query::SmartViewEvaluator::entriesOf(result.files, snapshot, m_count);
    }
    // The prefix is worked out once from the standardized root, so each row only strips it from
    // its path.
    m_prefix = platform::folderPrefix(m_standardRoot);
  }

  /// The rows kept: the first `limit` files when the limit cuts them, else all.
  size_t count() const { return m_count; }
  bool truncated() const { return m_truncated; }

  // Reads only members fixed at construction and writes none; `i` must be below `count()`, and
  // when entries were fetched they line up with `m_files` by index.
  records::ResultRow row(size_t i) const {
    const auto& file = m_files[i];
    const metadata::MetadataIndexEntry* entry = m_entries.empty() ? nullptr : m_entries[i];
    records::ResultRow row;
    row.path = platform::afterFolderPrefix(file.path, m_prefix);
    // A field list picks its keys in its own order and skips keys the document lacks; an unset
    // list copies every frontmatter key.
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
      // `entryTitle` gives nothing for a null entry, so a file without an entry has no title.
      row.title = entryTitle(entry);
    }
    if (m_projection.includesLink) {
      try {
        // The link needs only the standardized root and the file's path, not its entry, so it is
        // built even when no entries were fetched.
        row.nimbrookLink =
            NimbrookLinkBuilder::url(NimbrookLinkDescriptor{{}, m_standardRoot, file.path, std::nullopt, std::nullopt});
      } catch (const DeepLinkParseError&) {
        // A row without a link is still a complete answer.
      }
    }
    if (m_projection.includesUpdated) {
      row.updatedAt = file.modifiedAt;
    }
    // No lookup at all when no body search ran; a file absent from the map gets no `matches`.
    if (!m_matchesByPath.empty()) {
      if (const auto matches = m_matchesByPath.find(std::string_view(file.path)); matches != m_matchesByPath.end()) {
        row.matches = matches->second;
      }
    }
    return row;
  }

 private:
  const std::vector<query::FileRef>& m_files;
  const query::BodySearch::MatchesByPath& m_matchesByPath;
  records::RowProjection m_projection;
  std::string m_standardRoot;
  std::string m_prefix;
  size_t m_count = 0;
  bool m_truncated = false;
  std::vector<const metadata::MetadataIndexEntry*> m_entries;
};

}  // namespace

bool hasBodySearch(const std::vector<std::string>& phrases, const std::vector<std::string>& patterns) {
  return !phrases.empty() || !patterns.empty();
}

void checkCountCombinations(bool count, bool fields, bool snippet) {
  // The order matters: with both `--fields` and `--snippet`, the `--fields` message is the one
  // reported.
  if (count && fields) {
    refuse("--count and --fields are mutually exclusive.");
  }
  if (count && snippet) {
    refuse("--count and --snippet are mutually exclusive.");
  }
}

void checkSnippet(const std::optional<int64_t>& snippet, bool bodySearch) {
  // A negative snippet without a body search reports the missing body search, not the sign.
  if (snippet && !bodySearch) {
    refuse("--snippet requires --body-contains or --body-matches.");
  }
  if (snippet && *snippet < 0) {
    refuse("--snippet must be zero or greater.");
  }
}

query::BodySearch::MatchesByPath narrowByBody(std::vector<query::FileRef>& files,
                                              const query::BodySearch::Query& search, std::optional<int64_t> snippet,
                                              std::string_view root, platform::RegexBudget& budget,
                                              query::BodySearch::Prescan* prescan) {
  // Without phrases or patterns, `files` is left untouched, and the empty map means no row gets
  // matches.
  if (!hasBodySearch(search.phrases, search.expressions)) {
    return {};
  }
  // A prescan reuses the body search already under way; otherwise the search is compiled here, and
  // a pattern that fails to compile is thrown from this point.
  query::BodySearch::FilterOutcome outcome =
      prescan ? prescan->filter(std::move(files))
              : query::BodySearch::filter(std::move(files), query::BodySearch::compile(search), snippet, root, &budget);
  // `files` was moved into the filter, so it must be reassigned from the outcome before the caller
  // reads it again.
  files = std::move(outcome.files);
  return std::move(outcome.matchesByPath);
}

std::unique_ptr<query::BodySearch::Prescan> prescanBodies(const query::BodySearch::Query& search,
                                                          std::optional<int64_t> snippet, std::string_view root,
                                                          platform::RegexBudget& budget) {
  if (!hasBodySearch(search.phrases, search.expressions)) {
    return nullptr;
  }
  std::optional<query::BodySearch::CompiledQuery> compiled;
  try {
    compiled = query::BodySearch::compile(search);
  } catch (const state::CommandError&) {
    return nullptr;
  }
  return std::make_unique<query::BodySearch::Prescan>(std::move(*compiled), snippet, root, budget);
}

std::optional<records::RowProjection> parseProjectionFields(const std::optional<std::string>& text,
                                                            const query::FilterFieldCatalogue& catalogue) {
  if (!text || text->empty()) {
    return std::nullopt;
  }
  // Starts with nothing switched on: once any `--fields` text is given, title, updated and link
  // each have to be named.
  records::RowProjection projection{std::nullopt, false, false, false};
  std::vector<std::string> fields;
  std::string_view rest = *text;
  // For example, "title, status,,link" yields the pieces "title", "status", "" (dropped) and
  // "link": title and link are switched on, and the field list is ["status"].
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view piece = platform::trimmedView(rest.substr(0, comma), platform::TrimSet::whitespaces);
    if (piece == "title") {
      projection.includesTitle = true;
    } else if (piece == "updated") {
      projection.includesUpdated = true;
    } else if (piece == "link") {
      projection.includesLink = true;
    } else if (!piece.empty()) {
      // The first unknown id met stops the parse, and the message names nearby catalogue names as
      // hints.
      if (catalogue.field(piece) == nullptr) {
        throw state::CommandError(state::ExitCode::notFound,
                                  "Unknown field '" + std::string(piece) + "' in --fields. Known fields include: " +
                                      platform::joined(query::WhereGrammar::nearestFields(piece, catalogue), ", ") +
                                      ".");
      }
      fields.emplace_back(piece);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    // `comma` is not npos here, so `comma + 1` is at most `rest.size()`, and a trailing comma
    // leaves an empty final piece.
    rest.remove_prefix(comma + 1);
  }
  // With no field ids, `frontmatterKeys` stays unset rather than becoming an empty list.
  if (!fields.empty()) {
    projection.frontmatterKeys = std::move(fields);
  }
  return projection;
}

records::RowProjection rowFlags(const std::optional<records::RowProjection>& projection, bool noLinks) {
  if (!projection) {
    // Without a projection, frontmatter is not narrowed, title and updated are on, and the link is
    // on unless `--no-links` is given.
    return records::RowProjection{std::nullopt, true, true, !noLinks};
  }
  records::RowProjection flags = *projection;
  // `--no-links` can switch a chosen link off but never switches one on.
  flags.includesLink = flags.includesLink && !noLinks;
  return flags;
}

records::RowSource source(std::shared_ptr<const void> owner, const query::ViewResult& result,
                          const metadata::MetadataIndexQuerySnapshot& snapshot, const std::string& workspaceRoot,
                          std::optional<int64_t> limit, const query::BodySearch::MatchesByPath& matchesByPath,
                          const records::RowProjection& projection) {
  // Shared and const, so every copy of the `make` closure uses the one maker and its fetched
  // entries.
  auto maker = std::make_shared<const RowMaker>(result, snapshot, workspaceRoot, limit, matchesByPath, projection);
  records::RowSource rows;
  rows.count = maker->count();
  rows.truncated = maker->truncated();
  // Capturing `owner` keeps whatever `maker` refers to alive for as long as any copy of `make`
  // exists.
  rows.make = [maker, owner = std::move(owner)](size_t i) { return maker->row(i); };
  return rows;
}

}  // namespace nimbrook::operations::ResultRows
