// SPDX-License-Identifier: MIT
#pragma once

#include "context/Records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::platform {
class JsonWriter;
}

namespace nimbrook::units {

/// The header line of a labelled record (a ticket, chat, conversation,
/// interview or case): where its label and identifier stand and which day it
/// carries. A pure function of one line; nothing is read or written.
struct RecordHeader {
  /// A piece of the line: its text and where it stands (columns in Unicode
  /// scalars from the line start, a leading byte-order mark included).
  struct Observation {
    std::string value;
    context::Coordinate start;
    context::Coordinate endExclusive;
    void write(platform::JsonWriter& writer) const;
    friend bool operator==(const Observation&, const Observation&) = default;
  };

  Observation label;
  Observation identifier;
  /// Present only when `dateStatus` is "observed".
  std::optional<std::string> date;
  /// "observed", "invalid", "ambiguous" or "absent".
  std::string dateStatus = "absent";
  /// Present when `dateStatus` is "observed" or "invalid".
  std::optional<Observation> dateEvidence;

  /// The header of `line` (without its terminator, exactly as stored) on line
  /// number `lineNumber`, or nothing when the line introduces no record.
  static std::optional<RecordHeader> recognize(std::string_view line, int64_t lineNumber);

  /// Whether `text` is an existing Gregorian day written YYYY-MM-DD in ASCII
  /// digits, year 0001 or later.
  static bool validDate(std::string_view text);

  /// Absent members left out.
  void write(platform::JsonWriter& writer) const;
  friend bool operator==(const RecordHeader&, const RecordHeader&) = default;
};

}  // namespace nimbrook::units
