// SPDX-License-Identifier: MIT
// The hand-over tools: the deep link of a file, opening it in the desktop
// application, and the Agent Brief.
#include "brief/BriefOperation.hpp"
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPQueryTool.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "operations/DeepLinkOperation.hpp"
#include "platform/Files.hpp"
#include "state/AgentCLIError.hpp"

namespace nimbrook::mcp::MCPTools {

namespace {

using Object = MCPJSONValue::Object;

// The absolute path of a validated workspace-relative path (the root itself
// comes back absolute).
std::string filePath(const std::string& root, const std::string& relative) {
  // The root itself comes back already absolute and is returned as is; any other result is joined
  // to the root and standardized. For example, root "/w" and "notes/a.md" give "/w/notes/a.md".
  return relative.starts_with('/') ? relative : platform::standardizedPath(platform::joinPath(root, relative));
}

// Reads an integer argument, or the default when it is absent. Only values from -2^53 to 2^53
// inclusive pass: 9007199254740992 is accepted, and 9007199254740993 is refused as a usage error.
int64_t countArgument(const MCPJSONValue& arguments, std::string_view name, int64_t defaultValue) {
  // 2^53, the bound applied on both sides.
  constexpr int64_t kLimit = int64_t{1} << 53;
  const int64_t count = *MCPArguments::integer(MCPArguments::find(arguments, name), name, defaultValue);
  if (count < -kLimit || count > kLimit) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage, "Argument '" + std::string(name) + "' must be between " +
                                                                   std::to_string(-kLimit) + " and " +
                                                                   std::to_string(kLimit) + ".");
  }
  return count;
}

}  // namespace

// Resolves the workspace, then builds one BriefRequest from exactly one source: a view, structured
// filters, or a file list. It hands the request to brief::brief and returns the bundle's markdown
// with its warnings as text.
MCPJSONValue brief(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(workspace);

  const std::optional<std::string> view =
      MCPArguments::string(MCPArguments::find(arguments, "view"), "view", MCPArguments::Requirement::optional);
  const MCPJSONValue* filtersArgument = MCPArguments::find(arguments, "filters");
  // A filters value that is not an array counts as no filters. With no other source given, it ends
  // in the exactly-one-source error below.
  const MCPJSONValue::Array filters =
      filtersArgument != nullptr && filtersArgument->isArray() ? filtersArgument->asArray() : MCPJSONValue::Array{};
  const std::vector<std::string> files = MCPArguments::strings(MCPArguments::find(arguments, "files"), "files");
  // Counts the sources given. Both view and files gives 2 and is refused; none gives 0 and is
  // refused too.
  if (static_cast<int>(view.has_value()) + static_cast<int>(!filters.empty()) + static_cast<int>(!files.empty()) !=
      1) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                               "brief needs exactly one source: view, filters, or files.");
  }

  brief::BriefRequest request;
  request.goal =
      MCPArguments::string(MCPArguments::find(arguments, "goal"), "goal", MCPArguments::Requirement::optional);
  // Zero and negative limits reach the bundle as given; only counts past
  // 2^53, which no JSON reader carries exactly, are refused.
  request.options.maxFiles = countArgument(arguments, "limit", 20);
  request.options.maxOutputCharacters = countArgument(arguments, "max_chars", 30000);
  // The brief reads the same parse cache location as the other tools of this workspace.
  request.cacheLocation = MCPToolSupport::parseCacheFile(context, root);
  if (view) {
    request.source = brief::BriefRequest::Source::view;
    request.viewNameOrID = *view;
  } else if (!filters.empty()) {
    request.source = brief::BriefRequest::Source::query;
    // The rules are built only once the operation passes in its field catalogue, so field names
    // are checked against this workspace. The lambda holds filters by reference and relies on
    // brief::brief calling it before this function returns.
    request.rules = [&filters](const query::FilterFieldCatalogue& catalogue) {
      std::vector<state::FilterRule> rules;
      for (const MCPJSONValue& filter : filters) {
        rules.push_back(structuredRule(filter, catalogue));
      }
      return rules;
    };
  } else {
    request.source = brief::BriefRequest::Source::files;
    for (const std::string& file : files) {
      // Each file name is passed through validatedRelativeTarget against the root before filePath
      // makes it absolute, and the order of the list is kept.
      request.files.push_back(filePath(root, metadata::AgentCLIQueryEngine::validatedRelativeTarget(file, root)));
    }
  }

  const brief::BriefOutcome outcome = brief::brief(request, context);
  MCPJSONValue warnings = MCPJSONValue::array();
  // Warnings are turned into text in the order the outcome lists them.
  for (const brief::ContextBundleWarning& warning : outcome.warnings) {
    warnings.push(brief::AgentCLIBrief::warningText(warning));
  }
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspace", MCPToolSupport::workspaceObject(workspace)},
                             {"markdown", outcome.markdown},
                             {"warnings", std::move(warnings)}});
}

// Builds a deep link for one workspace file, with optional line, column and label. The reply
// carries the validated relative path, the raw URL, a markdown link and the plain label.
MCPJSONValue link(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const std::string path =
      *MCPArguments::string(MCPArguments::find(arguments, "path"), "path", MCPArguments::Requirement::required);
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(workspace);

  const std::string relative = metadata::AgentCLIQueryEngine::validatedRelativeTarget(path, root);
  const std::string file = filePath(root, relative);
  const std::optional<int64_t> line =
      MCPArguments::integer(MCPArguments::find(arguments, "line"), "line", std::nullopt);
  const std::optional<int64_t> column =
      MCPArguments::integer(MCPArguments::find(arguments, "column"), "column", std::nullopt);
  const std::optional<std::string> label =
      MCPArguments::string(MCPArguments::find(arguments, "label"), "label", MCPArguments::Requirement::optional);

  // When no label is given, one is derived from the absolute file path.
  const operations::NimbrookLinkOutput output = operations::NimbrookLinkBuilder::build(
      {label ? *label : operations::derivedLabel(file), root, file, line, column});
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspace", MCPToolSupport::workspaceObject(workspace)},
                             {"path", relative},
                             {"url", output.raw},
                             {"markdown", output.markdown},
                             {"label", output.plainLabel}});
}

// Reuses link, so it checks the arguments the same way. It then takes the URL from that payload
// and refuses with notFound when the URL is missing or is not a string.
MCPJSONValue open(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const MCPJSONValue payload = link(arguments, resolver);
  const MCPJSONValue* url = payload.isObject() ? payload.find("url") : nullptr;
  if (url == nullptr || !url->isString()) {
    throw state::AgentCLIError(state::AgentCLIExitCode::notFound, "Could not build a Nimbrook deep link.");
  }
  // The launcher's streams are on /dev/null, so nothing it writes reaches
  // the protocol stream; the wait is bounded, so a stuck launcher cannot
  // hold the server.
  operations::NimbrookAppLauncher::open(url->asString());
  // opened is reported as true once the launcher call returns without throwing, and the URL it was
  // given is echoed back.
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema}, {"opened", true}, {"url", url->asString()}});
}

}  // namespace nimbrook::mcp::MCPTools
