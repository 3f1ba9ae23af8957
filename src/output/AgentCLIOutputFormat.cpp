// SPDX-License-Identifier: MIT
#include "output/AgentCLIOutputFormat.hpp"

#include "platform/EnumNames.hpp"

namespace nimbrook::output {

namespace {

// Holds one name per format, in the same order as the enum's declaration and `kAllOutputFormats`.
constexpr platform::EnumNames<AgentCLIOutputFormat, 4> kFormatNames{{"table", "paths", "json", "md"}};

}  // namespace

std::string_view rawValue(AgentCLIOutputFormat format) {
  return kFormatNames.nameOf(format);
}

std::optional<AgentCLIOutputFormat> outputFormatFromRawValue(std::string_view text) {
  return kFormatNames.caseNamed(text);
}

}  // namespace nimbrook::output
