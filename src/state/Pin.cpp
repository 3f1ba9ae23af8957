// SPDX-License-Identifier: MIT
#include "state/Pin.hpp"

#include "platform/EnumNames.hpp"
#include "platform/JsonDecode.hpp"

namespace nimbrook::state {

namespace {

// One table serves both rawValue and pinKindFromRaw, so the stored names are written and read
// alike.
constexpr platform::EnumNames<PinKind, 2> kKindNames{{"file", "view"}};

}  // namespace

std::string_view rawValue(PinKind kind) {
  return kKindNames.nameOf(kind);
}

std::optional<PinKind> pinKindFromRaw(std::string_view rawValue) {
  return kKindNames.caseNamed(rawValue);
}

Pin Pin::decode(const platform::JsonValue& json) {
  platform::requireObject(json, "pin");
  Pin pin;
  pin.id = platform::requiredString(json, "id");
  const std::string kindText = platform::requiredString(json, "kind");
  // A kind text that is not in the table throws, quoting it; the remaining fields are then not
  // read.
  const std::optional<PinKind> kind = pinKindFromRaw(kindText);
  if (!kind) {
    throw platform::JsonDecodeError("Cannot initialize PinKind from invalid String value " + kindText);
  }
  pin.kind = *kind;
  pin.emoji = platform::requiredString(json, "emoji");
  pin.name = platform::requiredString(json, "name");
  // The targets are not checked against the kind: a pin can carry either, both or neither.
  pin.targetPath = platform::optionalString(json, "targetPath");
  pin.targetViewID = platform::optionalString(json, "targetViewID");
  // lastSeenAt arrives as seconds and is wrapped into a Date only when found.
  if (const std::optional<double> seconds = platform::optionalDate(json, "lastSeenAt")) {
    pin.lastSeenAt = platform::Date{*seconds};
  }
  return pin;
}

platform::JsonValue Pin::encode() const {
  platform::JsonValue json = platform::JsonValue::object();
  json.set("id", id);
  json.set("kind", rawValue(kind));
  json.set("emoji", emoji);
  json.set("name", name);
  // Absent optionals are left out rather than written as null.
  if (targetPath) {
    json.set("targetPath", *targetPath);
  }
  if (targetViewID) {
    json.set("targetViewID", *targetViewID);
  }
  if (lastSeenAt) {
    json.set("lastSeenAt", lastSeenAt->secondsSinceReferenceDate);
  }
  return json;
}

}  // namespace nimbrook::state
