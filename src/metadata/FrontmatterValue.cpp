// SPDX-License-Identifier: MIT
#include "metadata/FrontmatterValue.hpp"

#include "metadata/RecordDecoding.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Unicode.hpp"

#include <charconv>
#include <cmath>
#include <initializer_list>

namespace nimbrook::metadata {
namespace {

// Indexed by kind(), so its order must follow the Kind enumerators. These names are the case keys
// that appendJson writes, for example "bool" for a boolean.
constexpr std::string_view kCaseNames[] = {"null", "string", "number", "bool", "date", "list"};

// Integer digits for whole numbers inside the int64 range; otherwise the
// shortest text that reads back to the same double.
std::string numberText(double value) {
  // NaN is handled first because it fails every comparison below and cannot be cast to an integer.
  if (std::isnan(value)) {
    return "nan";
  }
  // The range is [-2^63, 2^63). So 3.0 gives "3", -0.0 gives "0" and 2.5 gives "2.5". 1e19 and the
  // infinities fall outside it and go to to_chars, which gives "inf" for an infinity.
  if (value == std::trunc(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
    return std::to_string(static_cast<int64_t>(value));
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Items compare pairwise in order. Byte equality is tried first as the cheap test, then canonical
// equivalence, so differently normalized spellings of an item count as equal.
bool listsEqual(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !platform::canonicallyEqual(a[i], b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

FrontmatterValue FrontmatterValue::string(std::string text) {
  // The variant index given here is the one the matching accessor reads back with std::get.
  return FrontmatterValue(Storage(std::in_place_index<1>, std::move(text)));
}

FrontmatterValue FrontmatterValue::number(double value) {
  return FrontmatterValue(Storage(std::in_place_index<2>, value));
}

FrontmatterValue FrontmatterValue::boolean(bool value) {
  return FrontmatterValue(Storage(std::in_place_index<3>, value));
}

FrontmatterValue FrontmatterValue::date(platform::Date instant) {
  return FrontmatterValue(Storage(std::in_place_index<4>, instant));
}

FrontmatterValue FrontmatterValue::list(std::vector<std::string> items) {
  return FrontmatterValue(Storage(std::in_place_index<5>, std::move(items)));
}

const std::string& FrontmatterValue::asString() const {
  // std::get throws std::bad_variant_access when the value holds another kind, so callers check
  // kind() first.
  return std::get<1>(m_value);
}
double FrontmatterValue::asNumber() const {
  return std::get<2>(m_value);
}
bool FrontmatterValue::asBool() const {
  return std::get<3>(m_value);
}
platform::Date FrontmatterValue::asDate() const {
  return std::get<4>(m_value);
}
const std::vector<std::string>& FrontmatterValue::asList() const {
  return std::get<5>(m_value);
}

// Turns any value into text. A number goes through numberText, a date keeps only its day, a list
// is returned as it is, and null gives nothing.
std::vector<std::string> FrontmatterValue::stringValues() const {
  switch (kind()) {
  case Kind::null:
    return {};
  case Kind::string:
    return {asString()};
  case Kind::number:
    return {numberText(asNumber())};
  case Kind::boolean:
    return {asBool() ? "true" : "false"};
  case Kind::date:
    return {platform::formatDayOnly(asDate())};
  case Kind::list:
    return asList();
  }
  return {};
}

bool operator==(const FrontmatterValue& a, const FrontmatterValue& b) {
  // Kinds must match first, so the number 1 and the string "1" differ. Strings compare byte-wise,
  // then by canonical equivalence. A NaN number never equals anything.
  if (a.kind() != b.kind()) {
    return false;
  }
  switch (a.kind()) {
  case FrontmatterValue::Kind::null:
    return true;
  case FrontmatterValue::Kind::string:
    return a.asString() == b.asString() || platform::canonicallyEqual(a.asString(), b.asString());
  case FrontmatterValue::Kind::number:
    return a.asNumber() == b.asNumber();
  case FrontmatterValue::Kind::boolean:
    return a.asBool() == b.asBool();
  case FrontmatterValue::Kind::date:
    return a.asDate() == b.asDate();
  case FrontmatterValue::Kind::list:
    return listsEqual(a.asList(), b.asList());
  }
  return false;
}

// Builds an object holding the payload under "_0" (empty for null) and passes it, with the case
// name, to encodeEnumCase.
platform::JsonValue FrontmatterValue::toJson() const {
  const std::string name(kCaseNames[static_cast<std::size_t>(kind())]);
  platform::JsonValue payload = platform::JsonValue::object();
  switch (kind()) {
  case Kind::null:
    break;
  case Kind::string:
    payload.set("_0", asString());
    break;
  case Kind::number:
    payload.set("_0", asNumber());
    break;
  case Kind::boolean:
    payload.set("_0", asBool());
    break;
  case Kind::date:
    payload.set("_0", asDate().secondsSinceReferenceDate);
    break;
  case Kind::list: {
    platform::JsonValue::Array items;
    items.reserve(asList().size());
    for (const auto& item : asList()) {
      items.emplace_back(item);
    }
    payload.set("_0", std::move(items));
    break;
  }
  }
  return platform::encodeEnumCase(name, std::move(payload));
}

void FrontmatterValue::appendJson(std::string& out) const {
  // Writes the encoding directly as compact text. The string "a" gives {"string":{"_0":"a"}}, true
  // gives {"bool":{"_0":true}}, and null gives {"null":{}}.
  out += "{\"";
  out += kCaseNames[static_cast<std::size_t>(kind())];
  out += "\":{";
  switch (kind()) {
  case Kind::null:
    break;
  case Kind::string:
    out += "\"_0\":";
    platform::appendJsonString(out, asString(), false);
    break;
  case Kind::number:
    out += "\"_0\":";
    if (!platform::appendJsonNumber(out, asNumber())) {
      out += '0';  // unreachable: numbers are finite by construction
    }
    break;
  case Kind::boolean:
    out += asBool() ? "\"_0\":true" : "\"_0\":false";
    break;
  case Kind::date:
    // A date is written as its seconds since the reference date.
    out += "\"_0\":";
    if (!platform::appendJsonNumber(out, asDate().secondsSinceReferenceDate)) {
      out += '0';
    }
    break;
  case Kind::list: {
    out += "\"_0\":[";
    bool first = true;
    for (const auto& item : asList()) {
      if (!first) {
        out += ',';
      }
      first = false;
      platform::appendJsonString(out, item, false);
    }
    out += ']';
    break;
  }
  }
  out += "}}";
}

platform::Result<FrontmatterValue> FrontmatterValue::fromJson(const platform::JsonValue& json) {
  // Decoding goes through the shared record decoder, reading the JsonValue through a view over it.
  return detail::decodeFrontmatterValue(detail::JsonValueView(json));
}

}  // namespace nimbrook::metadata
