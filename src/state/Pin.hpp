// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dates.hpp"
#include "platform/Json.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::state {

/// What a pin points at. Stored as "file" or "view"; any other text fails the read.
enum class PinKind { file, view };

/// Every kind, in declaration order.
inline constexpr std::array<PinKind, 2> kAllPinKinds{PinKind::file, PinKind::view};

/// The stored name of `kind`.
std::string_view rawValue(PinKind kind);

/// The kind whose stored name is exactly `rawValue`, or nothing.
std::optional<PinKind> pinKindFromRaw(std::string_view rawValue);

/// One pinned file or saved view of a workspace's state document, identified
/// by `id`.
struct Pin {
  std::string id;
  PinKind kind = PinKind::file;
  std::string emoji;
  std::string name;
  /// For a file pin: the pinned document's path, in the form the application stores.
  std::optional<std::string> targetPath;
  /// For a view pin: the `id` of the pinned saved view.
  std::optional<std::string> targetViewID;
  /// A time stamp kept by the application.
  std::optional<platform::Date> lastSeenAt;

  /// Reads a stored pin: "id", "kind", "emoji" and "name" are required, the
  /// other three optional (null counts as absent). Throws
  /// `platform::JsonDecodeError` on a missing key, a wrong kind or an unknown
  /// pin kind.
  static Pin decode(const platform::JsonValue& json);

  /// The stored form, keys in declaration order; absent optionals are left out.
  platform::JsonValue encode() const;

  friend bool operator==(const Pin&, const Pin&) = default;
};

}  // namespace nimbrook::state
