// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"

#include <string>
#include <vector>

namespace nimbrook::search {

/// A JSON array of the texts `items`, in order.
inline platform::JsonValue jsonStrings(const std::vector<std::string>& items) {
  platform::JsonValue::Array array;
  array.reserve(items.size());
  for (const std::string& item : items) {
    array.emplace_back(item);
  }
  return platform::JsonValue(std::move(array));
}

}  // namespace nimbrook::search
