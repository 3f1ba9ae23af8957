// SPDX-License-Identifier: MIT
#include "output/OutputFormat.hpp"

#include "platform/EnumNames.hpp"

namespace nimbrook::output {

namespace {

// The names are listed in enumerator order, and both conversions below read this single table.
constexpr platform::EnumNames<OutputFormat, 4> kFormatNames{{"table", "paths", "json", "md"}};

}  // namespace

std::string_view rawValue(OutputFormat format) {
  return kFormatNames.nameOf(format);
}

std::optional<OutputFormat> outputFormatFromRawValue(std::string_view text) {
  return kFormatNames.caseNamed(text);
}

}  // namespace nimbrook::output
