// SPDX-License-Identifier: MIT
#include "units/RecordHeader.hpp"

#include "platform/Regex.hpp"
#include "platform/Unicode.hpp"
#include "platform/UnicodeProperties.hpp"
#include "records/RecordJson.hpp"

#include <cstdlib>
#include <vector>

namespace nimbrook::units {

namespace {

using context::Coordinate;

// Both patterns are ours and fixed; a failure to compile is a build defect.
const platform::Regex& compiledOnce(const char* pattern) {
  // Compile failure aborts the process instead of returning an error, so callers always get a
  // usable pattern.
  platform::Result<platform::Regex> compiled = platform::Regex::compile(pattern);
  if (!compiled) {
    std::abort();
  }
  // The heap copy is never deleted, so the returned reference stays valid for the rest of the
  // program, static destruction included.
  return *new platform::Regex(std::move(*compiled));
}

const platform::Regex& headerPattern() {
  // A function-local static, so the pattern is compiled once, on first use, with thread-safe
  // initialization.
  static const platform::Regex& pattern =
      compiledOnce("(?i)^\\x{FEFF}? {0,3}(?:#{1,6}[ \\t]+)?(?:\\*\\*)?"
                   "(ticket|chat|conversation|interview|caso|conversaci\u00F3n|entrevista)[ \\t:#]+"
                   "([\\p{L}\\p{N}][\\p{L}\\p{N}._-]{0,127})(?=[ \\t*:\u2014\u2013|]|$)");
  return pattern;
}

const platform::Regex& isoDatePattern() {
  // The lookarounds reject a digit run glued to the date, so five digits before the first hyphen
  // give no match.
  static const platform::Regex& pattern = compiledOnce("(?<![0-9])([0-9]{4}-[0-9]{2}-[0-9]{2})(?![0-9])");
  return pattern;
}

// Columns are counted in Unicode scalars, not bytes, so a two-byte letter before the offset adds
// one column.
int64_t scalarsBefore(std::string_view line, std::size_t byteOffset) {
  return static_cast<int64_t>(platform::scalarCount(line.substr(0, byteOffset)));
}

std::optional<RecordHeader::Observation> observation(std::string_view line, int64_t lineNumber,
                                                     const platform::TextRange& range) {
  // Line numbers start at 1; any other number makes recognition yield nothing, because both label
  // and identifier go through here.
  if (lineNumber < 1) {
    return std::nullopt;
  }
  RecordHeader::Observation found;
  found.value = std::string(line.substr(range.begin, range.length()));
  found.start = Coordinate{lineNumber, scalarsBefore(line, range.begin)};
  found.endExclusive = Coordinate{lineNumber, scalarsBefore(line, range.end)};
  return found;
}

// Any scalar with a Unicode numeric type counts, so identifiers such as "A7" qualify, and so do
// digits outside ASCII.
bool holdsNumeric(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const platform::DecodedScalar scalar = platform::decodeScalar(text, at);
    if (platform::hasNumericType(scalar.scalar)) {
      return true;
    }
    at += scalar.length;
  }
  return false;
}

// Drops every byte-order mark in the text, not only a leading one.
std::string withoutByteOrderMarks(std::string_view text) {
  static constexpr std::string_view kMark = "\xEF\xBB\xBF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, kMark.size()) == kMark) {
      at += kMark.size();
      continue;
    }
    out.push_back(text[at]);
    ++at;
  }
  return out;
}

bool startsWithAny(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (text.substr(0, prefix.size()) == prefix) {
      return true;
    }
  }
  return false;
}

// A label and identifier that merely begin an ordinary sentence start no
// record: the line must look like a header.
bool hasHeaderShape(std::string_view line, std::size_t identifierEnd) {
  // Marks are stripped before the shape test, so a line that begins with a mark and then '#' still
  // counts as a heading line.
  const std::string bare = withoutByteOrderMarks(line);
  const std::string_view whole = platform::trimmedView(bare, platform::TrimSet::whitespaces);
  if (whole.substr(0, 1) == "#") {
    return true;
  }
  // The whole trimmed line wrapped in "**" counts. The length of at least four keeps "**" alone
  // from passing as both opener and closer.
  if (whole.size() >= 4 && whole.substr(0, 2) == "**" && whole.substr(whole.size() - 2) == "**") {
    return true;
  }
  const std::string_view rest = platform::trimmedView(line.substr(identifierEnd), platform::TrimSet::whitespaces);
  // Nothing after the identifier, or a colon, dash or bar right after it, marks a header. Prose
  // like "interview 7 went well" fails here, unless a date follows.
  if (rest.empty() || startsWithAny(rest, {":", "\u2014", "\u2013", "|", "-"})) {
    return true;
  }
  const auto date = isoDatePattern().firstMatch(rest);
  // A date only counts when it stands at the very start of the text after the identifier.
  return date && *date && (*date)->range().begin == 0;
}

}  // namespace

// Keys are written in alphabetical order.
void RecordHeader::Observation::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "end_exclusive", endExclusive);
  records::member(writer, "start", start);
  records::member(writer, "value", value);
  writer.close('}');
}

std::optional<RecordHeader> RecordHeader::recognize(std::string_view line, int64_t lineNumber) {
  const auto found = headerPattern().firstMatch(line);
  // A match that runs out of time is no header: recognition never fails.
  if (!found || !*found) {
    return std::nullopt;
  }
  const platform::RegexMatch& match = **found;
  // Group 1 is the label and group 2 the identifier. The pattern allows an optional byte-order
  // mark, up to three spaces, optional 1 to 6 '#' marks, an optional "**", then the label. The
  // identifier starts with a letter or digit and runs at most 128 scalars. It must be followed by
  // a space, tab, '*', ':', a dash, '|' or the line end.
  if (match.groups.size() < 3 || !match.groups[1] || !match.groups[2]) {
    return std::nullopt;
  }
  const platform::TextRange labelRange = *match.groups[1];
  const platform::TextRange identifierRange = *match.groups[2];
  std::optional<Observation> label = observation(line, lineNumber, labelRange);
  std::optional<Observation> identifier = observation(line, lineNumber, identifierRange);
  if (!label || !identifier) {
    return std::nullopt;
  }
  const std::string_view separator = line.substr(labelRange.end, identifierRange.begin - labelRange.end);
  // Without a numeric scalar, the label must be joined to the identifier by ':' or '#'. For
  // example, "chat about billing" yields identifier "about" with separator " " and is rejected,
  // while "chat: about" passes this test.
  if (!holdsNumeric(identifier->value) && separator.find_first_of(":#") == std::string_view::npos) {
    return std::nullopt;
  }
  if (!hasHeaderShape(line, identifierRange.end)) {
    return std::nullopt;
  }

  RecordHeader header;
  header.label = std::move(*label);
  header.identifier = std::move(*identifier);
  std::vector<platform::TextRange> dates;
  // Dates are searched only after the identifier. Each search resumes at the end of the previous
  // match.
  for (std::size_t from = identifierRange.end; from <= line.size();) {
    const auto date = isoDatePattern().firstMatch(line, from);
    if (!date || !*date) {
      break;
    }
    dates.push_back(*(*date)->groups[1]);
    from = (*date)->range().end;
    // A second date is enough to call the line ambiguous, so the search stops there.
    if (dates.size() > 1) {
      break;
    }
  }
  // One date gives "observed" or "invalid", with its evidence kept either way. Two or more keep
  // the default date fields and set "ambiguous". None leave "absent".
  if (dates.size() == 1) {
    header.dateEvidence = observation(line, lineNumber, dates.front());
    if (validDate(header.dateEvidence->value)) {
      header.dateStatus = "observed";
      header.date = header.dateEvidence->value;
    } else {
      header.dateStatus = "invalid";
    }
  } else if (dates.size() > 1) {
    header.dateStatus = "ambiguous";
  }
  return header;
}

bool RecordHeader::validDate(std::string_view text) {
  // The fixed width and hyphen positions make lexical order of valid dates equal chronological
  // order, which the request date filters rely on.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return false;
  }
  int values[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int part = 0; part < 3; ++part) {
    for (std::size_t at = starts[part]; at < starts[part] + lengths[part]; ++at) {
      if (text[at] < '0' || text[at] > '9') {
        return false;
      }
      values[part] = values[part] * 10 + (text[at] - '0');
    }
  }
  const int year = values[0];
  const int month = values[1];
  const int day = values[2];
  // Year 0000 and a month or day of 00 are rejected.
  if (year < 1 || month < 1 || month > 12 || day < 1) {
    return false;
  }
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is divisible by 400, so it is leap and February ends at 29. 1900 is
  // divisible by 100 but not by 400, so February ends at 28.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= last;
}

void RecordHeader::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "date", date);
  records::member(writer, "date_evidence", dateEvidence);
  records::member(writer, "date_status", dateStatus);
  records::member(writer, "identifier", identifier);
  records::member(writer, "label", label);
  writer.close('}');
}

}  // namespace nimbrook::units
