// SPDX-License-Identifier: MIT
#include "output/AgentCLIOutputFormat.hpp"

namespace nimbrook::output {

std::string_view rawValue(AgentCLIOutputFormat format) {
  switch (format) {
  case AgentCLIOutputFormat::table:
    return "table";
  case AgentCLIOutputFormat::paths:
    return "paths";
  case AgentCLIOutputFormat::json:
    return "json";
  case AgentCLIOutputFormat::md:
    return "md";
  }
  return "table";
}

std::optional<AgentCLIOutputFormat> outputFormatFromRawValue(std::string_view text) {
  for (const AgentCLIOutputFormat format : kAllOutputFormats) {
    if (rawValue(format) == text) {
      return format;
    }
  }
  return std::nullopt;
}

}  // namespace nimbrook::output
