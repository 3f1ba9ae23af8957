// SPDX-License-Identifier: MIT
#include "platform/EnumNames.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace nimbrook::platform {
namespace {

// Three cases whose spelled names need not match their identifiers: highContrast is named
// "high-contrast".
enum class Shade { light, dark, highContrast };

// The names come in the order of the cases: light, then dark, then highContrast.
constexpr EnumNames<Shade, 3> kShadeNames{{"light", "dark", "high-contrast"}};

TEST(EnumNamesTest, NamesAndCasesMapBothWays) {
  for (const Shade shade : {Shade::light, Shade::dark, Shade::highContrast}) {
    const std::string_view name = kShadeNames.nameOf(shade);
    EXPECT_FALSE(name.empty());
    // Each name must lead back to its own case, so no two names may be equal.
    EXPECT_EQ(kShadeNames.caseNamed(name), shade) << name;
  }
  static_assert(kShadeNames.nameOf(Shade::highContrast) == "high-contrast");
  static_assert(kShadeNames.caseNamed("dark") == Shade::dark);
}

// Only a name's exact bytes match. Other case, a trailing space, a prefix, the identifier's
// spelling and a longer word all give nothing.
TEST(EnumNamesTest, OnlyExactNamesAreCases) {
  const struct {
    std::string_view text;
  } cases[] = {{""}, {"Light"}, {"light "}, {"high"}, {"highContrast"}, {"darker"}};
  for (const auto& c : cases) {
    EXPECT_EQ(kShadeNames.caseNamed(c.text), std::nullopt) << c.text;
  }
}

TEST(EnumNamesTest, ValueOutsideTheCasesHasNoName) {
  // Neither 3 nor -1 is a case of Shade, and nameOf answers both with an empty name instead of
  // failing.
  EXPECT_EQ(kShadeNames.nameOf(static_cast<Shade>(3)), "");
  EXPECT_EQ(kShadeNames.nameOf(static_cast<Shade>(-1)), "");
}

}  // namespace
}  // namespace nimbrook::platform
