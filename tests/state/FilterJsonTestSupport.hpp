// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// JSON text helpers shared by the filter-rule and saved-view tests.
namespace nimbrook::state::filtertest {

/// `text` parsed; a parse failure fails the test and gives null.
inline platform::JsonValue parsed(std::string_view text) {
  auto result = platform::parseJson(text);
  EXPECT_TRUE(result.hasValue()) << text;
  return result.hasValue() ? *result : platform::JsonValue();
}

/// `value` written compactly with its keys in the order they were set, so a
/// comparison also checks the key order of the encoder.
inline std::string compact(const platform::JsonValue& value) {
  auto text = platform::writeJson(value, platform::JsonWriteOptions{});
  return text.hasValue() ? *text : "<unwritable>";
}

}  // namespace nimbrook::state::filtertest
