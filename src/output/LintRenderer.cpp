// SPDX-License-Identifier: MIT
#include "output/LintRenderer.hpp"

#include "output/TextLayout.hpp"

namespace nimbrook::output::LintRenderer {

namespace payload = nimbrook::records;

// Lines for paths, md and table are collected and joined once at the end, while json and the two
// empty cases return early. The json summary takes docCount as given and counts the findings from
// the vector's size.
std::string render(const std::vector<payload::LintFinding>& findings, int64_t docCount, OutputFormat format) {
  std::vector<std::string> lines;
  switch (format) {
  case OutputFormat::json:
    return payload::encodeToString(
        payload::LintResult{std::string(payload::kSchema), findings,
                            payload::LintSummary{docCount, static_cast<int64_t>(findings.size())}});
  case OutputFormat::paths:
    // One path per finding, so a document with several findings is listed once per finding; no
    // findings give the empty text.
    for (const payload::LintFinding& finding : findings) {
      lines.push_back(finding.path);
    }
    break;
  case OutputFormat::md:
    if (findings.empty()) {
      return "_No lint findings._";
    }
    for (const payload::LintFinding& finding : findings) {
      lines.push_back("- `" + finding.path + "`: **" + finding.rule + "** — " + finding.message);
    }
    break;
  case OutputFormat::table: {
    if (findings.empty()) {
      return "0 findings.";
    }
    std::string header;
    appendCell(header, "PATH", 44);
    appendCell(header, "RULE", 18);
    lines.push_back(header + "DETAIL");
    for (const payload::LintFinding& finding : findings) {
      std::string line;
      appendCell(line, finding.path, 44);
      appendCell(line, finding.rule, 18);
      lines.push_back(line + finding.message);
    }
    // An empty line sets off the footer: 3 findings in 10 documents give "3 finding(s) in 10
    // document(s)".
    lines.emplace_back();
    lines.push_back(std::to_string(findings.size()) + " finding(s) in " + std::to_string(docCount) + " document(s)");
    break;
  }
  }
  return joinLines(lines);
}

}  // namespace nimbrook::output::LintRenderer
