// SPDX-License-Identifier: MIT
#include "units/SourceUnits.hpp"

#include "context/ConfinedReader.hpp"
#include "context/Errors.hpp"
#include "context/Records.hpp"
#include "context/Request.hpp"
#include "platform/Digest.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceAccess.hpp"
#include "units/RecordHeader.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <vector>

namespace nimbrook::units {

namespace {

using context::ConfinedReader;
using context::ConfinedReadError;
using context::ConfinedReadErrorCase;
using context::Coordinate;
using platform::JsonValue;
using state::CommandError;
using state::ExitCode;

// The longest line accepted, counted in bytes with its terminator. A longer line aborts the scan
// with "unit_line_limit", and the coverage reports this value as max_line_bytes.
constexpr int64_t kMaxLineBytes = 65536;
// Scalars of the line kept on each side of a phrase hit in the evidence excerpt, clipped at the
// line edges.
constexpr int64_t kEvidenceContext = 160;

// Shared by every read failure that execute maps; only the error code tells them apart.
constexpr const char* kScanMessage =
    "Source unit scan could not be verified; check the path, revision and byte limit / No se pudo verificar la "
    "lectura; revisa la ruta, revisi\u00F3n y l\u00EDmite de bytes.";

// Never returns, which lets execute's switch call it from each case without a break.
[[noreturn]] void scanFailure(const char* code) {
  throw CommandError(ExitCode::usage, kScanMessage, code);
}

[[noreturn]] void lineLimit() {
  throw CommandError(ExitCode::usage,
                     "A source line exceeds 65536 bytes / Una l\u00EDnea de la fuente supera 65536 bytes.",
                     "unit_line_limit");
}

[[noreturn]] void outputLimit() {
  throw CommandError(ExitCode::usage,
                     "Unit output exceeds max_chars; reduce max_unit_chars or increase max_chars / La salida excede "
                     "max_chars; reduce max_unit_chars o aumenta max_chars.",
                     "unit_output_limit");
}

// In headings mode, units split at ATX headings of one chosen level. In records mode, they split
// at lines that RecordHeader recognizes.
enum class Segmentation { headings, records };

/// The request with every default applied, after validation.
struct Effective {
  // These defaults are repeated by the value_or calls in validated; change both together.
  Segmentation segmentation = Segmentation::headings;
  int64_t headingLevel = 2;
  int64_t startLine = 1;
  int64_t maxScanBytes = 33554432;
  int64_t maxUnits = 20;
  int64_t maxUnitChars = 4000;
  int64_t maxChars = 100000;
};

bool within(int64_t value, int64_t low, int64_t high) {
  return value >= low && value <= high;
}

// An absent optional counts as valid.
bool isUTF8(const std::optional<std::string>& text) {
  return !text || platform::isValidUTF8(*text);
}

Effective validated(const Request& request) {
  Effective effective;
  if (!isUTF8(request.segmentation) || !isUTF8(request.afterDate) || !isUTF8(request.beforeDate) ||
      !isUTF8(request.contains) || !isUTF8(request.expectedRevision) || !platform::isValidUTF8(request.path)) {
    invalidRequest();
  }
  // An absent segmentation means headings; any value other than "records" or "headings" is
  // rejected.
  if (request.segmentation && *request.segmentation == "records") {
    effective.segmentation = Segmentation::records;
  } else if (request.segmentation && *request.segmentation != "headings") {
    invalidRequest();
  }
  // Date bounds filter on record dates, which only records mode has.
  if (effective.segmentation == Segmentation::headings && (request.afterDate || request.beforeDate)) {
    invalidRequest();
  }
  if ((request.afterDate && !RecordHeader::validDate(*request.afterDate)) ||
      (request.beforeDate && !RecordHeader::validDate(*request.beforeDate))) {
    invalidRequest();
  }
  // Plain string comparison is chronological here because validDate accepted only fixed-width
  // YYYY-MM-DD text. The bounds are exclusive, so equal dates leave no room and are refused.
  if (request.afterDate && request.beforeDate && !(*request.afterDate < *request.beforeDate)) {
    invalidRequest();
  }
  if (!platform::isSafeRelativePath(request.path)) {
    invalidRequest();
  }
  effective.headingLevel = request.headingLevel.value_or(2);
  effective.startLine = request.startLine.value_or(1);
  effective.maxScanBytes = request.maxScanBytes.value_or(33554432);
  effective.maxUnits = request.maxUnits.value_or(20);
  effective.maxUnitChars = request.maxUnitChars.value_or(4000);
  effective.maxChars = request.maxChars.value_or(100000);
  if (!within(effective.headingLevel, 1, 6) || effective.startLine < 1 ||
      !within(effective.maxScanBytes, 1, 536870912) || !within(effective.maxUnits, 1, 200) ||
      !within(effective.maxUnitChars, 1, 100000) || !within(effective.maxChars, 1, 1000000)) {
    invalidRequest();
  }
  if (request.contains) {
    const std::string& phrase = *request.contains;
    const std::size_t scalars = platform::scalarCount(phrase);
    // The phrase must be 1 to 256 scalars, on one line, and not blank.
    if (scalars < 1 || scalars > 256 || phrase.find_first_of("\r\n") != std::string::npos ||
        platform::isBlank(phrase)) {
      invalidRequest();
    }
  }
  try {
    // Built only to run its validation of path and revision; the result is discarded.
    context::Source::make(request.path, std::nullopt, request.expectedRevision);
  } catch (const context::ValidationError&) {
    invalidRequest();
  }
  return effective;
}

// ---------------------------------------------------------------------------
// Phrase search

struct PhraseMatch {
  int64_t lo = 0;
  int64_t hi = 0;
};

/// Finds `needle` (already folded) in `line` ignoring case and diacritics,
/// giving the match in Unicode-scalar offsets of `line`. Each scalar is folded
/// on its own and remembered as the owner of the bytes it folds to, so a hit
/// maps back to the scalars it covers.
class PhraseFinder {
 public:
  explicit PhraseFinder(std::string needle) : m_needle(std::move(needle)) {}

  // Returns the first hit as scalar offsets [lo, hi) of the line.
  std::optional<PhraseMatch> find(std::string_view line) {
    // An empty needle would match everywhere; it yields no hit instead.
    if (m_needle.empty()) {
      return std::nullopt;
    }
    // On this path the byte offset of the hit in the folded text is used directly as an offset
    // into the line. It therefore relies on the fold leaving every byte where it stood.
    if (platform::foldedBytewise(line, m_folded)) {
      const std::size_t at = m_folded.find(m_needle);
      if (at == std::string::npos) {
        return std::nullopt;
      }
      const auto lo = static_cast<int64_t>(platform::scalarCount(line.substr(0, at)));
      return PhraseMatch{lo, lo + static_cast<int64_t>(platform::scalarCount(line.substr(at, m_needle.size())))};
    }
    m_folded.clear();
    m_owner.clear();
    m_starts.clear();
    int64_t index = 0;
    // Slow path. Each scalar is folded alone. m_starts records where its fold begins, and m_owner
    // maps every folded byte back to that scalar. A scalar that folds to nothing adds no owned
    // bytes, and its start equals the next one.
    for (std::size_t at = 0; at < line.size(); ++index) {
      const platform::DecodedScalar scalar = platform::decodeScalar(line, at);
      const std::string_view piece = line.substr(at, scalar.length);
      const std::string folded = platform::folded(piece, {true, true});
      m_starts.push_back(m_folded.size());
      m_folded += folded;
      m_owner.resize(m_folded.size(), index);
      at += scalar.length;
    }
    // The sentinel lets the end test look up the start after the last scalar.
    m_starts.push_back(m_folded.size());
    // Misaligned hits are skipped and the search resumes one byte later. For example, if a scalar
    // folds to "ab" and the needle is "b", the hit at the "b" does not begin a fold and is
    // rejected.
    for (std::size_t at = m_folded.find(m_needle); at != std::string::npos; at = m_folded.find(m_needle, at + 1)) {
      const int64_t first = m_owner[at];
      const int64_t last = m_owner[at + m_needle.size() - 1];
      // The hit must begin where a scalar's fold begins and end where one ends.
      if (m_starts[static_cast<std::size_t>(first)] == at &&
          m_starts[static_cast<std::size_t>(last) + 1] == at + m_needle.size()) {
        return PhraseMatch{first, last + 1};
      }
    }
    return std::nullopt;
  }

 private:
  // Held already folded by the caller, in the same way the lines are folded.
  std::string m_needle;
  // m_folded, m_owner and m_starts are working buffers reused from line to line.
  std::string m_folded;
  std::vector<int64_t> m_owner;
  std::vector<std::size_t> m_starts;
};

// ---------------------------------------------------------------------------
// Units

struct Evidence {
  std::string text;
  // All columns below are scalar columns on this one line. start and endExclusive bound the
  // excerpt, and matchStart and matchEnd bound the hit.
  int64_t line = 0;
  int64_t start = 0;
  int64_t endExclusive = 0;
  int64_t matchStart = 0;
  int64_t matchEnd = 0;

  void write(platform::JsonWriter& writer) const {
    const auto at = [this](int64_t column) { return Coordinate{line, column}; };
    writer.openObject();
    records::member(writer, "end_exclusive", at(endExclusive));
    records::member(writer, "match_end", at(matchEnd));
    records::member(writer, "match_start", at(matchStart));
    records::member(writer, "start", at(start));
    records::member(writer, "text", text);
    writer.close('}');
  }
};

/// The unit being collected.
struct Pending {
  // The raw header or heading line without its terminator.
  std::string heading;
  int64_t start = 0;
  // The unit's bytes with their line terminators, cut at maxUnitChars scalars.
  std::string text;
  int64_t scalars = 0;
  // Turns false at the first cut and stays false, so no later line is appended.
  bool complete = true;
  std::optional<Evidence> evidence;
  std::optional<RecordHeader> record;
  // Set when a record header was also an ATX heading. A later heading of the same or a shallower
  // level then ends the record.
  std::optional<int64_t> headingLevel;
};

struct Unit {
  std::string heading;
  int64_t startLine = 0;
  int64_t endLine = 0;
  std::string text;
  Coordinate textEndExclusive;
  bool textComplete = true;
  std::optional<Evidence> evidence;
  std::optional<std::string> unitID;
  std::optional<RecordHeader> record;

  // Keys are written in alphabetical order.
  void write(platform::JsonWriter& writer) const {
    writer.openObject();
    records::member(writer, "end_line", endLine);
    records::member(writer, "evidence", evidence);
    records::member(writer, "heading", heading);
    records::member(writer, "record", record);
    records::member(writer, "start_line", startLine);
    records::member(writer, "text", text);
    records::member(writer, "text_complete", textComplete);
    records::member(writer, "text_end_exclusive", textEndExclusive);
    records::member(writer, "unit_id", unitID);
    writer.close('}');
  }
};

/// The position just after `text` when it starts at column 0 of `line`.
Coordinate endCoordinate(std::string_view text, int64_t line) {
  int64_t column = 0;
  bool afterCR = false;
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n') {
      if (!afterCR) {
        ++line;
        column = 0;
      }
      afterCR = false;
      ++at;
      continue;
    }
    afterCR = byte == '\r';
    if (afterCR) {
      ++line;
      column = 0;
      ++at;
      continue;
    }
    ++column;
    // Columns are scalars, so a multi-byte character advances one column.
    at += byte < 0x80 ? 1 : platform::decodeScalar(text, at).length;
  }
  return Coordinate{line, column};
}

/// The text without up to three leading spaces, or nothing with four or more.
std::optional<std::string_view> indentedSyntax(std::string_view text) {
  std::size_t spaces = 0;
  // At most three leading spaces are allowed; a fourth means the line is indented, not syntax.
  while (spaces < text.size() && text[spaces] == ' ') {
    ++spaces;
    if (spaces > 3) {
      return std::nullopt;
    }
  }
  return text.substr(spaces);
}

std::size_t leadingRun(std::string_view text) {
  std::size_t run = 0;
  // Counts repeats of the first byte. Callers pass non-empty text.
  while (run < text.size() && text[run] == text[0]) {
    ++run;
  }
  return run;
}

/// The scalar offset `scalars` of `text` as a byte offset.
std::size_t byteOffsetOfScalar(std::string_view text, int64_t scalars) {
  std::size_t at = 0;
  // Stops at the end of the text when it holds fewer scalars than asked.
  for (int64_t i = 0; i < scalars && at < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[at]);
    at += byte < 0x80 ? 1 : platform::decodeScalar(text, at).length;
  }
  return at;
}

/// One pass over one file.
class Scan {
 public:
  Scan(const Request& request, const Effective& effective)
      : m_request(request), m_effective(effective),
        m_phrase(request.contains ? std::optional<PhraseFinder>(platform::folded(*request.contains, {true, true}))
                                  : std::nullopt) {}

  // Chunks must arrive in file order. Every byte is hashed and counted before being split into
  // lines. m_carry holds a line whose end is not yet seen.
  void consume(std::string_view chunk) {
    m_bytesRead += static_cast<int64_t>(chunk.size());
    m_hasher.update(chunk);
    std::size_t position = 0;
    // A CR that ended the previous chunk: a LF at the start of this chunk joins it as one CRLF
    // terminator.
    if (!m_carry.empty() && m_carry.back() == '\r') {
      if (!chunk.empty() && chunk.front() == '\n') {
        m_carry.push_back('\n');
        position = 1;
      }
      processLine(m_carry);
      m_carry.clear();
    }
    while (position < chunk.size()) {
      std::size_t end = position;
      while (end < chunk.size() && chunk[end] != '\n' && chunk[end] != '\r') {
        ++end;
      }
      // No terminator left in the chunk: the rest waits in the carry for the next chunk.
      if (end == chunk.size()) {
        appendToCarry(chunk.substr(position));
        return;
      }
      const bool isCR = chunk[end] == '\r';
      std::size_t lineEnd = end + 1;
      if (isCR && lineEnd < chunk.size() && chunk[lineEnd] == '\n') {
        ++lineEnd;
      }
      const std::string_view piece = chunk.substr(position, lineEnd - position);
      position = lineEnd;
      if (isCR && lineEnd == chunk.size()) {
        // The next chunk decides whether a LF belongs to this line.
        appendToCarry(piece);
        return;
      }
      // Without a carry, the line is processed straight from the chunk without copying.
      if (m_carry.empty()) {
        if (static_cast<int64_t>(piece.size()) > kMaxLineBytes) {
          lineLimit();
        }
        processLine(piece);
      } else {
        appendToCarry(piece);
        processLine(m_carry);
        m_carry.clear();
      }
    }
  }

  // Call after the last chunk. The final line may lack a terminator, and the open unit ends on the
  // last line.
  void finishLines() {
    if (!m_carry.empty()) {
      processLine(m_carry);
      m_carry.clear();
    }
    close(m_lineCount);
  }

  // Call only after all chunks are consumed, since it finishes the hash of every byte read.
  std::string revision() { return "sha256:" + m_hasher.finishHex(); }

  int64_t bytesRead() const { return m_bytesRead; }
  int64_t lineCount() const { return m_lineCount; }
  int64_t unsegmented() const { return m_unsegmented; }
  int64_t matched() const { return m_matched; }
  int64_t undated() const { return m_undated; }
  // Returned as mutable references so that scan can read and adjust the results in place.
  std::optional<int64_t>& nextStartLine() { return m_nextStartLine; }
  std::vector<Unit>& units() { return m_units; }

 private:
  void appendToCarry(std::string_view piece) {
    // Checked before appending, so the carry never grows past the limit.
    if (static_cast<int64_t>(m_carry.size() + piece.size()) > kMaxLineBytes) {
      lineLimit();
    }
    m_carry.append(piece);
  }

  void processLine(std::string_view bytes) {
    if (static_cast<int64_t>(bytes.size()) > kMaxLineBytes) {
      lineLimit();
    }
    // Lines are checked one at a time; invalid UTF-8 anywhere fails the whole read.
    if (!platform::isValidUTF8(bytes)) {
      throw ConfinedReadError(ConfinedReadErrorCase::unreadable);
    }
    const int64_t number = ++m_lineCount;
    std::string_view raw = bytes;
    if (!raw.empty() && raw.back() == '\n') {
      raw.remove_suffix(1);
    }
    if (!raw.empty() && raw.back() == '\r') {
      raw.remove_suffix(1);
    }
    std::string_view bare = raw;
    // The byte-order mark is stripped only for the syntax tests. raw keeps it, so headings and
    // record columns count it.
    if (number == 1 && bare.substr(0, 3) == "\xEF\xBB\xBF") {
      bare.remove_prefix(3);
    }
    if (number == 1 && bare == "---") {
      m_inFrontmatter = true;
      ++m_unsegmented;
      return;
    }
    if (m_inFrontmatter) {
      ++m_unsegmented;
      // The closing delimiter is compared on raw, not on bare.
      if (raw == "---" || raw == "...") {
        m_inFrontmatter = false;
      }
      return;
    }

    const bool fenceWasOpen = m_fenceMarker != 0;
    int64_t headingLevel = 0;
    if (const std::optional<std::string_view> syntax = indentedSyntax(bare); syntax && !syntax->empty()) {
      const char first = (*syntax)[0];
      const std::size_t run = leadingRun(*syntax);
      const std::string_view rest = syntax->substr(run);
      // Inside a fence, no heading is recognized; only a matching closer is looked for.
      if (!fenceWasOpen) {
        // One to six '#' followed by a space, tab or the line end. "### x" gives level 3, while
        // "#tag" and "####### x" are no headings.
        if (first == '#' && run <= 6 && (rest.empty() || rest[0] == ' ' || rest[0] == '\t')) {
          headingLevel = static_cast<int64_t>(run);
        } else if (first == '~' && run >= 3) {
          m_fenceMarker = first;
          m_fenceRun = run;
        } else if (first == '`' && run >= 3 && rest.find('`') == std::string_view::npos) {
          m_fenceMarker = first;
          m_fenceRun = run;
        }
      } else if (first == m_fenceMarker && run >= m_fenceRun &&
                 rest.find_first_not_of(" \t") == std::string_view::npos) {
        m_fenceMarker = 0;
        m_fenceRun = 0;
      }
    }

    if (m_effective.segmentation == Segmentation::headings) {
      // Deeper headings and plain lines stay in the current unit.
      if (headingLevel == 0 || headingLevel > m_effective.headingLevel) {
        append(bytes, raw, number);
        return;
      }
      // A heading at or above the chosen level ends the unit before it. Only the exact level opens
      // a new one. With level 2, a "# Part" line closes the unit and, having no unit to join,
      // counts as unsegmented.
      close(number - 1);
      if (headingLevel == m_effective.headingLevel) {
        open(raw, number);
      }
      append(bytes, raw, number);
      return;
    }

    // Excludes lines inside a fence, the opening line, and the closing line.
    if (!fenceWasOpen && m_fenceMarker == 0) {
      if (std::optional<RecordHeader> header = RecordHeader::recognize(raw, number)) {
        close(number - 1);
        open(raw, number);
        m_pending->record = std::move(header);
        if (headingLevel > 0) {
          m_pending->headingLevel = headingLevel;
        }
        append(bytes, raw, number);
        return;
      }
    }
    // For example, a record opened by "## Chat 3:" ends at the next "## Notes" or "# Part", but
    // "### Detail" stays inside it.
    if (headingLevel > 0 && m_pending && m_pending->headingLevel && headingLevel <= *m_pending->headingLevel) {
      close(number - 1);
    }
    append(bytes, raw, number);
  }

  void open(std::string_view raw, int64_t number) {
    m_pending.emplace();
    m_pending->heading = std::string(raw);
    m_pending->start = number;
  }

  void append(std::string_view bytes, std::string_view raw, int64_t number) {
    // Lines outside any unit are only counted.
    if (!m_pending) {
      ++m_unsegmented;
      return;
    }
    Pending& unit = *m_pending;
    // Only the first hit in a unit is kept. The search continues after output is full, because
    // close needs the hit to count matched units.
    if (m_phrase && !unit.evidence) {
      if (const std::optional<PhraseMatch> hit = m_phrase->find(raw)) {
        const auto count = static_cast<int64_t>(platform::scalarCount(raw));
        Evidence evidence;
        evidence.line = number;
        evidence.start = std::max<int64_t>(0, hit->lo - kEvidenceContext);
        evidence.endExclusive = std::min<int64_t>(hit->hi + kEvidenceContext, count);
        evidence.matchStart = hit->lo;
        evidence.matchEnd = hit->hi;
        const std::size_t from = byteOffsetOfScalar(raw, evidence.start);
        const std::size_t to = from + byteOffsetOfScalar(raw.substr(from), evidence.endExclusive - evidence.start);
        evidence.text = std::string(raw.substr(from, to - from));
        unit.evidence = std::move(evidence);
      }
    }
    // Once a matched unit did not fit, later units are only counted.
    if (!unit.complete || m_nextStartLine) {
      return;
    }
    const auto count = static_cast<int64_t>(platform::scalarCount(bytes));
    const int64_t room = m_effective.maxUnitChars - unit.scalars;
    // Scalars are counted with their terminators, so a line "abcd\r\n" costs 6.
    int64_t take = std::min(room, count);
    std::size_t takeBytes = take == count ? bytes.size() : byteOffsetOfScalar(bytes, take);
    // Never cut between CR and LF. With room 5 and "abcd\r\n", the cut after the CR drops back to
    // 4. A lone CR would otherwise count as a break in endCoordinate.
    if (take < count && take > 0 && bytes[takeBytes - 1] == '\r' && takeBytes < bytes.size() &&
        bytes[takeBytes] == '\n') {
      --take;
      --takeBytes;
    }
    unit.text.append(bytes.substr(0, takeBytes));
    unit.scalars += take;
    if (take < count) {
      unit.complete = false;
    }
  }

  void close(int64_t endLine) {
    if (!m_pending) {
      return;
    }
    Pending unit = std::move(*m_pending);
    m_pending.reset();
    // Date filters apply only in records mode. A unit without an observed date is counted as
    // undated and dropped, before the start-line test.
    if (m_request.afterDate || m_request.beforeDate) {
      if (!unit.record || !unit.record->date) {
        ++m_undated;
        return;
      }
      const std::string& date = *unit.record->date;
      if ((m_request.afterDate && !(*m_request.afterDate < date)) ||
          (m_request.beforeDate && !(date < *m_request.beforeDate))) {
        return;
      }
    }
    // Units beginning before startLine are neither counted nor shown.
    if (unit.start < m_effective.startLine) {
      return;
    }
    if (m_request.contains && !unit.evidence) {
      return;
    }
    ++m_matched;
    // After the first unit that did not fit, later units are only counted.
    if (m_nextStartLine) {
      return;
    }
    Unit built;
    built.heading = std::move(unit.heading);
    built.startLine = unit.start;
    built.endLine = endLine;
    built.textEndExclusive = endCoordinate(unit.text, unit.start);
    built.text = std::move(unit.text);
    built.textComplete = unit.complete;
    built.evidence = std::move(unit.evidence);
    built.record = std::move(unit.record);
    // Measured like a compact unit plus one separating comma. This is a first cut; scan refits the
    // whole document.
    const auto measure = static_cast<int64_t>(characterCount(records::compactText(built))) + 1;
    if (static_cast<int64_t>(m_units.size()) >= m_effective.maxUnits || m_usedChars + measure > m_effective.maxChars) {
      // The first unit left out tells the caller where to resume.
      m_nextStartLine = built.startLine;
      return;
    }
    m_units.push_back(std::move(built));
    m_usedChars += measure;
  }

  const Request& m_request;
  const Effective& m_effective;
  std::optional<PhraseFinder> m_phrase;
  platform::Sha256Hasher m_hasher;
  int64_t m_bytesRead = 0;
  std::string m_carry;
  int64_t m_lineCount = 0;
  bool m_inFrontmatter = false;
  int64_t m_unsegmented = 0;
  char m_fenceMarker = 0;
  std::size_t m_fenceRun = 0;
  std::optional<Pending> m_pending;
  int64_t m_undated = 0;
  int64_t m_matched = 0;
  std::optional<int64_t> m_nextStartLine;
  std::vector<Unit> m_units;
  int64_t m_usedChars = 0;
};

struct Coverage {
  bool outputComplete = true;
  int64_t bytesRead = 0;
  int64_t totalLines = 0;
  int64_t unsegmentedLines = 0;
  int64_t matchedUnits = 0;
  int64_t returnedUnits = 0;
  std::optional<int64_t> nextStartLine;
  std::optional<int64_t> undatedUnits;

  void write(platform::JsonWriter& writer) const {
    writer.openObject();
    records::member(writer, "bytes_read", bytesRead);
    records::member(writer, "matched_units", matchedUnits);
    records::member(writer, "max_line_bytes", kMaxLineBytes);
    records::member(writer, "next_start_line", nextStartLine);
    records::member(writer, "output_complete", outputComplete);
    records::member(writer, "returned_units", returnedUnits);
    // Always true: a scan that stops early throws instead of returning.
    records::member(writer, "scan_complete", true);
    records::member(writer, "total_lines", totalLines);
    records::member(writer, "undated_units", undatedUnits);
    records::member(writer, "unsegmented_lines", unsegmentedLines);
    writer.close('}');
  }
};

/// The response. Its units come as texts already encoded (compact), so that
/// the fit can measure a page without encoding the units again; it is
/// therefore written as compact text only.
struct Response {
  std::optional<std::string> afterDate;
  std::optional<std::string> beforeDate;
  std::optional<std::string> contains;
  Coverage coverage;
  std::optional<int64_t> headingLevel;
  std::string scope;
  context::Source source;
  std::string workspaceID;
  /// The units shown, each as its compact text.
  std::span<const std::string> units;

  void write(platform::JsonWriter& writer) const {
    writer.openObject();
    records::member(writer, "after_date", afterDate);
    records::member(writer, "before_date", beforeDate);
    records::member(writer, "contains", contains);
    records::member(writer, "coverage", coverage);
    records::member(writer, "heading_level", headingLevel);
    records::member(writer, "schema", "nimbrook.units/v1");
    records::member(writer, "scope", scope);
    records::member(writer, "source", source);
    writer.key("units");
    // Units are already compact JSON, so they are written as raw text; none writes "[]".
    if (units.empty()) {
      writer.text("[]");
    } else {
      writer.openArray();
      for (const std::string& unit : units) {
        writer.element();
        writer.text(unit);
      }
      writer.close(']');
    }
    records::member(writer, "workspace_id", workspaceID);
    writer.close('}');
  }
};

/// The response without its units, and the units it shows.
struct Shown {
  Response response;
  std::vector<Unit> units;

  /// The response as a JSON value: it writes its units as "[]" when it
  /// holds none, and the units shown take that place, each from its record.
  JsonValue value() const {
    // The response's units are empty at this point. The array is rebuilt from the Unit records.
    JsonValue value = records::valueOf(response);
    JsonValue::Array shown;
    shown.reserve(units.size());
    for (const Unit& unit : units) {
      shown.push_back(records::valueOf(unit));
    }
    value.set("units", JsonValue(std::move(shown)));
    return value;
  }
};

records::EncodedDocument scan(const Request& request, const Effective& effective, const state::Invocation& context,
                              const ChunkHook& afterReadChunk) {
  // Relies on execute having called requireWorkspace.
  const state::ManagedWorkspace& workspace = *context.resolvedWorkspace;
  // A link inside the workspace names the file it leads to, as for a context read.
  std::shared_ptr<ConfinedReader> paths =
      ConfinedReader::make(state::WorkspaceAccess::rootPath(workspace), {}, {}, ConfinedReader::Links::resolvedInside);
  std::unique_ptr<ConfinedReader::OpenedFile> file =
      paths->open(request.path, ConfinedReader::Markdown::required, true);
  Scan state(request, effective);
  // An input-limit error raised by the reader is mapped in execute.
  file->stream(effective.maxScanBytes, [&](std::string_view chunk) {
    state.consume(chunk);
    if (afterReadChunk) {
      afterReadChunk(request.path, chunk.size());
    }
  });
  state.finishLines();

  const std::string revision = state.revision();
  std::vector<Unit>& units = state.units();
  if (effective.segmentation == Segmentation::records) {
    for (Unit& unit : units) {
      // unitID = SHA-256 of revision, NUL, path, NUL, start line. NUL separators keep the fields
      // from running together, since fromJson rejects paths holding NUL. A changed file gives new
      // IDs.
      std::string input = revision;
      input.push_back('\0');
      input += request.path;
      input.push_back('\0');
      input += std::to_string(unit.startLine);
      unit.unitID = "sha256:" + platform::sha256Hex(input);
    }
  }
  // Checked only after the whole file is hashed. Then the file is confirmed unchanged since
  // opening.
  if (request.expectedRevision && *request.expectedRevision != revision) {
    throw ConfinedReadError(ConfinedReadErrorCase::sourceChanged);
  }
  paths->verifyUnchanged(file->revisionToken());

  Coverage coverage;
  coverage.bytesRead = state.bytesRead();
  coverage.totalLines = state.lineCount();
  coverage.unsegmentedLines = state.unsegmented();
  coverage.matchedUnits = state.matched();
  coverage.nextStartLine = state.nextStartLine();
  if (effective.segmentation == Segmentation::records) {
    coverage.undatedUnits = state.undated();
  }
  Response response;
  response.scope = effective.segmentation == Segmentation::headings ? "atx_heading_units" : "labeled_records";
  response.workspaceID = workspace.id.rawValue;
  response.source = context::Source::make(request.path, file->identity().description(), revision);
  if (effective.segmentation == Segmentation::headings) {
    response.headingLevel = effective.headingLevel;
  }
  response.contains = request.contains;
  response.afterDate = request.afterDate;
  response.beforeDate = request.beforeDate;

  // The fit: drop units from the end until the document fits. The units are
  // encoded and measured once; a break between two encoded units (after "}"
  // and ",") never joins characters, so the measures add up.
  std::vector<std::string> texts;
  std::vector<int64_t> measures;
  for (const Unit& unit : units) {
    texts.push_back(records::compactText(unit));
    measures.push_back(static_cast<int64_t>(characterCount(texts.back())));
  }
  std::size_t count = units.size();
  std::string body;
  while (true) {
    coverage.returnedUnits = static_cast<int64_t>(count);
    // A resume line, from the scan or from this fit, means the output is incomplete.
    coverage.outputComplete = !coverage.nextStartLine;
    response.coverage = coverage;
    response.units = {};
    const std::string bare = records::compactText(response);
    // The bare response holds "[]". Filling it with n units adds their measures and n-1 commas, so
    // this total is exact. The +1 matches the final check below.
    int64_t measure = static_cast<int64_t>(characterCount(bare)) + 1;
    for (std::size_t i = 0; i < count; ++i) {
      measure += measures[i] + (i > 0 ? 1 : 0);
    }
    // Zero units always ends the loop. The final check can then still throw.
    if (measure <= effective.maxChars || count == 0) {
      response.units = std::span<const std::string>(texts).first(count);
      body = records::compactText(response);
      if (static_cast<int64_t>(characterCount(body)) + 1 > effective.maxChars) {
        outputLimit();
      }
      break;
    }
    --count;
    const int64_t removed = units[count].startLine;
    // The lowest start line left out wins.
    coverage.nextStartLine = coverage.nextStartLine ? std::min(*coverage.nextStartLine, removed) : removed;
  }
  // Matches exist but none fit the budget.
  if (state.matched() > 0 && count == 0) {
    outputLimit();
  }
  paths->verifyUnchanged(file->revisionToken());
  // The span points into the local texts, which die when scan returns.
  response.units = {};
  units.resize(count);
  auto shown = std::make_shared<const Shown>(Shown{std::move(response), std::move(units)});
  return records::EncodedDocument(std::move(body), [shown] { return shown->value(); });
}

}  // namespace

void invalidRequest() {
  throw CommandError(ExitCode::usage, "Invalid source unit request / Solicitud de unidades de fuente inv\u00E1lida.");
}

std::size_t characterCount(std::string_view text) {
  bool plain = true;
  for (const char byte : text) {
    // CR is excluded from the fast path because CRLF is one grapheme but two bytes.
    if (static_cast<unsigned char>(byte) >= 0x80 || byte == '\r') {
      plain = false;
      break;
    }
  }
  return plain ? text.size() : platform::graphemeCount(text);
}

Request Request::fromJson(const JsonValue& json) {
  // A path or text holding a NUL would be cut short where it names a file.
  if (!json.isObject() || platform::holdsNul(json)) {
    invalidRequest();
  }
  Request request;
  try {
    request.path = platform::requiredString(json, "path");
    request.headingLevel = platform::optionalInt(json, "heading_level");
    request.contains = platform::optionalString(json, "contains");
    request.startLine = platform::optionalInt(json, "start_line");
    request.expectedRevision = platform::optionalString(json, "expected_revision");
    request.maxScanBytes = platform::optionalInt(json, "max_scan_bytes");
    request.maxUnits = platform::optionalInt(json, "max_units");
    request.maxUnitChars = platform::optionalInt(json, "max_unit_chars");
    request.maxChars = platform::optionalInt(json, "max_chars");
    request.segmentation = platform::optionalString(json, "segmentation");
    request.afterDate = platform::optionalString(json, "after_date");
    request.beforeDate = platform::optionalString(json, "before_date");
  } catch (const platform::JsonDecodeError&) {
    invalidRequest();
  }
  return request;
}

JsonValue Request::toJson() const {
  // path comes first, then each optional member only when present, in a fixed order.
  JsonValue::Object members{{"path", path}};
  const auto number = [&members](const char* key, const std::optional<int64_t>& value) {
    if (value) {
      members.emplace_back(key, *value);
    }
  };
  const auto text = [&members](const char* key, const std::optional<std::string>& value) {
    if (value) {
      members.emplace_back(key, *value);
    }
  };
  number("heading_level", headingLevel);
  text("contains", contains);
  number("start_line", startLine);
  text("expected_revision", expectedRevision);
  number("max_scan_bytes", maxScanBytes);
  number("max_units", maxUnits);
  number("max_unit_chars", maxUnitChars);
  number("max_chars", maxChars);
  text("segmentation", segmentation);
  text("after_date", afterDate);
  text("before_date", beforeDate);
  return JsonValue(std::move(members));
}

records::EncodedDocument execute(const Request& request, const state::Invocation& context,
                                 const ChunkHook& afterReadChunk) {
  // Validation runs before the workspace is required, so a malformed request fails first.
  const Effective effective = validated(request);
  context.requireWorkspace();
  try {
    return scan(request, effective, context, afterReadChunk);
  } catch (const ConfinedReadError& error) {
    switch (error.errorCase()) {
    case ConfinedReadErrorCase::inputLimit:
      scanFailure("unit_input_limit");
    case ConfinedReadErrorCase::sourceChanged:
      scanFailure("source_changed");
    default:
      scanFailure("unit_source_unavailable");
    }
  } catch (const context::ValidationError&) {
    invalidRequest();
  }
}

}  // namespace nimbrook::units
