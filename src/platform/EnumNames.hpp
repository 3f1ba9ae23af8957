// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace nimbrook::platform {

/// The stored or displayed names of an enumeration's cases, listed in
/// declaration order so that a case's value indexes its name; looked up both
/// ways. Every hand-written case-to-text table of the project is one of these:
///
///   constexpr platform::EnumNames<PinKind, 2> kPinKindNames{{"file", "view"}};
///   kPinKindNames.nameOf(PinKind::view);   // "view"
///   kPinKindNames.caseNamed("file");       // PinKind::file
template <typename Enum, std::size_t N>
class EnumNames {
 public:
  constexpr explicit EnumNames(std::array<std::string_view, N> names) : m_names(names) {}

  /// The name of `value`; empty for a value outside the enumeration's cases.
  constexpr std::string_view nameOf(Enum value) const {
    const auto index = static_cast<std::size_t>(value);
    return index < N ? m_names[index] : std::string_view();
  }

  /// The case named exactly `name` (case-sensitive), or nothing.
  constexpr std::optional<Enum> caseNamed(std::string_view name) const {
    for (std::size_t index = 0; index < N; ++index) {
      if (m_names[index] == name) {
        return static_cast<Enum>(index);
      }
    }
    return std::nullopt;
  }

  /// The names in declaration order.
  constexpr const std::array<std::string_view, N>& names() const { return m_names; }

 private:
  std::array<std::string_view, N> m_names;
};

}  // namespace nimbrook::platform
