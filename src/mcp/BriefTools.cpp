// SPDX-License-Identifier: MIT
// The hand-over tools: the deep link of a file, opening it in the desktop
// application, and the Agent Brief.
#include "brief/BriefOperation.hpp"
#include "mcp/Arguments.hpp"
#include "mcp/QueryTool.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/ToolSupport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "operations/DeepLinkOperation.hpp"
#include "platform/Paths.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::mcp::Tools {

namespace {

using Object = JsonValue::Object;

// The absolute path of a validated workspace-relative path (the root itself
// comes back absolute).
std::string filePath(const std::string& root, const std::string& relative) {
  // A path that already starts with '/' (the root case) is returned unchanged; any other is joined
  // to the root and standardized.
  return relative.starts_with('/') ? relative : platform::standardizedPath(platform::joinPath(root, relative));
}

// Reads an integer argument with a default and bounds it to ±2^53: absent gives the default, and
// 2^53 + 1 is refused.
int64_t countArgument(const JsonValue& arguments, std::string_view name, int64_t defaultValue) {
  constexpr int64_t kLimit = int64_t{1} << 53;
  // The dereference always has a value, because absence yields the non-empty default and a bad
  // value throws.
  const int64_t count = *Arguments::integer(Arguments::find(arguments, name), name, defaultValue);
  if (count < -kLimit || count > kLimit) {
    throw state::CommandError(state::ExitCode::usage, "Argument '" + std::string(name) + "' must be between " +
                                                          std::to_string(-kLimit) + " and " + std::to_string(kLimit) +
                                                          ".");
  }
  return count;
}

}  // namespace

JsonValue brief(const JsonValue& arguments, WorkspaceResolver& resolver) {
  // The workspace is resolved before any source argument is read, so a workspace failure is
  // reported first.
  const state::Invocation context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = ToolSupport::workspaceRoot(workspace);

  const std::optional<std::string> view =
      Arguments::string(Arguments::find(arguments, "view"), "view", Arguments::Requirement::optional);
  // A filters value that is not an array is treated as no filters, not refused.
  const JsonValue* filtersArgument = Arguments::find(arguments, "filters");
  const JsonValue::Array filters =
      filtersArgument != nullptr && filtersArgument->isArray() ? filtersArgument->asArray() : JsonValue::Array{};
  const std::vector<std::string> files = Arguments::strings(Arguments::find(arguments, "files"), "files");
  // Each given source counts 1: view plus files gives 2 and no source gives 0, and both throw. An
  // empty files array counts as absent.
  if (static_cast<int>(view.has_value()) + static_cast<int>(!filters.empty()) + static_cast<int>(!files.empty()) != 1) {
    throw state::CommandError(state::ExitCode::usage, "brief needs exactly one source: view, filters, or files.");
  }

  brief::BriefRequest request;
  request.goal = Arguments::string(Arguments::find(arguments, "goal"), "goal", Arguments::Requirement::optional);
  // Zero and negative limits reach the bundle as given; only counts past
  // 2^53, which no JSON reader carries exactly, are refused.
  request.options.maxFiles = countArgument(arguments, "limit", 20);
  request.options.maxOutputCharacters = countArgument(arguments, "max_chars", 30000);
  request.cacheLocation = ToolSupport::parseCacheFile(context, root);
  if (view) {
    request.source = brief::BriefRequest::Source::view;
    request.viewNameOrID = *view;
  } else if (!filters.empty()) {
    request.source = brief::BriefRequest::Source::query;
    // The rules are built later, once a field catalogue exists; the lambda holds `filters` by
    // reference, so it must run before this function returns.
    request.rules = [&filters](const query::FilterFieldCatalogue& catalogue) {
      std::vector<state::FilterRule> rules;
      for (const JsonValue& filter : filters) {
        rules.push_back(structuredRule(filter, catalogue));
      }
      return rules;
    };
  } else {
    request.source = brief::BriefRequest::Source::files;
    for (const std::string& file : files) {
      // Each file is validated against the root and made absolute; the first invalid path throws
      // before the brief is built.
      request.files.push_back(filePath(root, metadata::LiveSnapshot::validatedRelativeTarget(file, root)));
    }
  }

  const brief::BriefOutcome outcome = brief::brief(request, context);
  JsonValue warnings = JsonValue::array();
  // Warnings become text in the order the outcome lists them.
  for (const brief::ContextBundleWarning& warning : outcome.warnings) {
    warnings.push(brief::BriefOperation::warningText(warning));
  }
  return JsonValue(Object{{"schema", ToolSupport::kSchema},
                          {"workspace", ToolSupport::workspaceObject(workspace)},
                          {"markdown", outcome.markdown},
                          {"warnings", std::move(warnings)}});
}

JsonValue link(const JsonValue& arguments, WorkspaceResolver& resolver) {
  // The path is read before the workspace is resolved, so a missing path is reported ahead of any
  // workspace error.
  const std::string path =
      *Arguments::string(Arguments::find(arguments, "path"), "path", Arguments::Requirement::required);
  const state::Invocation context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = ToolSupport::workspaceRoot(workspace);

  const std::string relative = metadata::LiveSnapshot::validatedRelativeTarget(path, root);
  const std::string file = filePath(root, relative);
  // Line and column have no default and no range check; they go to the link builder as given.
  const std::optional<int64_t> line = Arguments::integer(Arguments::find(arguments, "line"), "line", std::nullopt);
  const std::optional<int64_t> column =
      Arguments::integer(Arguments::find(arguments, "column"), "column", std::nullopt);
  const std::optional<std::string> label =
      Arguments::string(Arguments::find(arguments, "label"), "label", Arguments::Requirement::optional);

  // Without a label, one is derived from the absolute file path.
  const operations::NimbrookLinkOutput output = operations::NimbrookLinkBuilder::build(
      {label ? *label : operations::derivedLabel(file), root, file, line, column});
  return JsonValue(Object{{"schema", ToolSupport::kSchema},
                          {"workspace", ToolSupport::workspaceObject(workspace)},
                          {"path", relative},
                          {"url", output.raw},
                          {"markdown", output.markdown},
                          {"label", output.plainLabel}});
}

JsonValue open(const JsonValue& arguments, WorkspaceResolver& resolver) {
  // Reuses `link` for all argument checks and the URL; the check below only guards the shape of
  // its payload.
  const JsonValue payload = link(arguments, resolver);
  const JsonValue* url = payload.isObject() ? payload.find("url") : nullptr;
  if (url == nullptr || !url->isString()) {
    throw state::CommandError(state::ExitCode::notFound, "Could not build a Nimbrook deep link.");
  }
  // The launcher's streams are on /dev/null, so nothing it writes reaches
  // the protocol stream; the wait is bounded, so a stuck launcher cannot
  // hold the server.
  operations::NimbrookAppLauncher::open(url->asString());
  // `opened` is true once the launcher call returns without throwing.
  return JsonValue(Object{{"schema", ToolSupport::kSchema}, {"opened", true}, {"url", url->asString()}});
}

}  // namespace nimbrook::mcp::Tools
