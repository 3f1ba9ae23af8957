// SPDX-License-Identifier: MIT
#include "context/Operation.hpp"

#include "context/Relations.hpp"
#include "metadata/ParseCache.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Parallel.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"
#include "state/Invocation.hpp"

#include <algorithm>
#include <limits>
#include <memory>

namespace nimbrook::context::Operation {

namespace {

using Code = ErrorCode;
using Case = ValidationCase;
using PathCase = ConfinedReadErrorCase;

constexpr const char* kRestart = "Restart the context read.";
constexpr const char* kOutsideMessage = "The path is outside the selected workspace.";
constexpr const char* kUnsupportedMessage = "The selected file is not a supported Markdown file.";
constexpr const char* kUnsupportedAction = "Choose a regular Markdown file inside the selected workspace.";
constexpr const char* kChangedMessage = "The source changed while it was being read.";
constexpr const char* kInputMessage = "The source exceeds max_input_bytes.";

/// Any failure as a coded error: coded errors unchanged, validation and path
/// errors through their tables, anything else as a request that could not be
/// completed.
Error funnel(std::exception_ptr failure) {
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const Error& error) {
    return error;
  } catch (const ValidationError& error) {
    return mapped(error);
  } catch (const ConfinedReadError& error) {
    return mapped(error);
  } catch (const CursorSourceChanged&) {
    return Error(Code::sourceChanged, kChangedMessage, kRestart);
  } catch (...) {
    return Error(Code::invalidArguments, "The context request could not be completed.",
                 "Check the request values and retry.");
  }
}

/// The four presentation steps of one presentation.
template <typename Output>
struct Presentation {
  std::function<Output(const Result&, int64_t maxChars)> unavailable;
  std::function<Output(const Request&, const ValidatedRelationsPage&, const Source&, const RelationsSnapshot&,
                       const Observation&)>
      fitRelationOnly;
  std::function<Output(const Request&, const ReadSnapshot&, const RelationsSnapshot&, const Observation&)> fitReadable;
  /// The budget error naming `needed`, in this presentation's words.
  std::function<Error(int64_t needed)> budgetError;
  /// Whether the fitted output's coverage says the relations are complete.
  std::function<bool(const Output&)> relationsComplete;
};

/// `fitAt(budget)`. When that fails with `budget_too_small`, the error
/// thrown names the least budget above `budget` at which `fitAt` succeeds:
/// retried with it the read is answered, with one less it is not.
///
/// A fitter's figure is where its candidates, measured at the failed budget,
/// begin to fit. At a higher budget every candidate is at least as long: the
/// budget is printed in the answer (more digits, longer text) and a page cut
/// by the budget only gains text. So no budget below the figure succeeds,
/// and the search fits again at the figure, and at each new figure, until
/// one is answered. The one candidate that gets shorter is the page that
/// first holds the whole requested range (`rangeScalars()` scalars), which
/// may need no continuation: that budget is tried on its own when it lies
/// before the figure. A figure above the request cap is named as found.
template <typename Output>
Output fittedWithLeastBudget(int64_t budget, const std::function<Output(int64_t)>& fitAt,
                             const std::function<int64_t()>& rangeScalars,
                             const std::function<Error(int64_t)>& budgetError) {
  std::optional<int64_t> named;
  try {
    return fitAt(budget);
  } catch (const Error& error) {
    named = error.neededBudget();
    if (!named) {
      throw;
    }
  }
  int64_t failed = budget;
  int64_t next = *named;
  std::optional<int64_t> range;
  while (next <= kMaxChars) {
    if (!range) {
      range = rangeScalars();
    }
    if (*range > failed && *range < next) {
      next = *range;
    }
    try {
      fitAt(next);
      break;
    } catch (const Error& again) {
      const std::optional<int64_t> more = again.neededBudget();
      if (!more) {
        break;
      }
      failed = next;
      next = std::max(*more, next + 1);
    } catch (...) {
      break;
    }
  }
  throw budgetError(next);
}

template <typename Output>
Output executeWithFitter(const Request& request, const Run& run, ReadEngine* supplied,
                         const Presentation<Output>& presentation) {
  // The cache holds the whole workspace: reading it pays off only for a read
  // that scans the workspace. A page of one file (and its outgoing links)
  // parses that one file instead of decoding every record of the cache.
  const bool scans = request.relations == RelationMode::incoming || request.relations == RelationMode::both;
  const bool useCache = !run.noCache && run.cacheURL.has_value() && scans;
  if (scans) {
    // The scan walks and reads on every core once the anchor is read.
    platform::startWorkers();
  }
  std::unique_ptr<ReadEngine> own;
  ReadEngine* reader = supplied;
  if (!reader) {
    std::shared_ptr<ConfinedReader> paths;
    try {
      paths = ConfinedReader::make(run.workspaceRoot, {}, {}, ConfinedReader::Links::resolvedInside);
    } catch (const ConfinedReadError& error) {
      throw mapped(error);
    }
    metadata::ParseCache cache;
    cache.workspaceRoot = paths->canonicalRootPath();
    own = std::make_unique<ReadEngine>(std::move(paths), std::move(cache));
    if (useCache) {
      // Even a scan parses only the documents that may name its anchor, and
      // the records it needs are decoded from their text when it needs them.
      const std::string url = *run.cacheURL;
      const platform::FileResult<platform::FileStatus> file = platform::statFollow(url);
      own->useStoredRecordsWhenWorthIt(
          [url] {
            return metadata::ParseCache::loadRecords(url, {.owner = metadata::ParseCache::Decoding::Owner::none});
          },
          file ? static_cast<int64_t>(file->size) : 0);
    }
    reader = own.get();
  }
  struct ReaderKeeper {
    std::unique_ptr<ReadEngine>& own;
    const Run& run;
    ~ReaderKeeper() {
      if (own && run.keepReader) {
        run.keepReader(std::shared_ptr<ReadEngine>(own.release()));
      }
    }
  } keeper{own, run};
  // The parse cache is written on every way out once the reader exists, but
  // only when this run parsed something: an unchanged cache is not rewritten,
  // nor one this run did not read.
  struct CacheSaver {
    const ReadEngine& reader;
    bool enabled;
    const std::optional<std::string>& url;
    ~CacheSaver() {
      if (enabled && reader.parseCount() > 0 && reader.storedRecordsRead()) {
        reader.saveCache(*url);
      }
    }
  } saver{*reader, useCache, run.cacheURL};

  const platform::Date now = platform::Date::now();
  try {
    ReadOutcome outcome = reader->readRecoverably(request);
    if (const auto* failure = std::get_if<ReadFailure>(&outcome)) {
      if ((request.textCursor || request.relationsCursor) &&
          (*failure == ReadFailure::missing || *failure == ReadFailure::unreadable)) {
        throw Error(Code::sourceChanged, "The source is no longer available for this continuation.", kRestart);
      }
      const std::optional<int64_t> sourceSize = reader->refusedSourceSize();
      const auto fitAt = [&](int64_t budget) {
        Request budgeted = request;
        budgeted.maxChars = budget;
        return presentation.unavailable(unavailableDomainResult(*failure, budgeted, now, sourceSize), budget);
      };
      Output output = fittedWithLeastBudget<Output>(
          request.maxChars, fitAt, [] { return std::numeric_limits<int64_t>::max(); }, presentation.budgetError);
      if (run.onMetrics) {
        run.onMetrics(OperationMetrics{reader->parseCount(), 0, false});
      }
      return output;
    }
    const ReadSnapshot& snapshot = std::get<ReadSnapshot>(outcome);
    RelationsEngine relationsEngine(*reader);
    const RelationsSnapshot relationPage = relationsEngine.read(request, snapshot);
    const bool listingStopped = std::find(relationPage.reasons.begin(), relationPage.reasons.end(),
                                          CoverageReason::scanFileLimit) != relationPage.reasons.end();
    if (listingStopped && !relationPage.lastScannedPath) {
      const std::string message = "The workspace listing exceeded max_scan_files before any path could be scanned.";
      // The figure is what the listing needs to reach a file, not one more.
      if (const std::optional<int64_t> needed = relationPage.listingEntriesNeeded) {
        throw Error(Code::scanBudgetInsufficient, message,
                    "Increase max_scan_files to at least " + std::to_string(*needed) + ", then retry without a cursor.",
                    RequiredLimits{{"max_scan_files", *needed}});
      }
      throw Error(Code::scanBudgetInsufficient, message,
                  request.maxScanFiles >= kMaxScanFiles
                      ? "Narrow the workspace scope; max_scan_files is already at its supported maximum."
                      : "Narrow the workspace scope; the listing needs more entries than max_scan_files "
                        "supports.");
    }
    const Observation observation = makeObservation(snapshot, request.dateFields, now);

    std::optional<ValidatedRelationsPage> authorization;
    if (request.relationsCursor) {
      try {
        authorization = RelationsEngine::afterCursorValidation(request, *request.relationsCursor,
                                                               reader->paths().canonicalRootPath());
      } catch (const ValidationError& error) {
        throw mapped(error);
      }
    }
    // One fit at a budget, with the page cut again for that budget from the
    // bytes already read: a retry reads nothing a second time, and the
    // reader's observers hear of one page only.
    const auto fitAt = [&](int64_t budget) {
      Request budgeted = request;
      budgeted.maxChars = budget;
      if (authorization) {
        return presentation.fitRelationOnly(budgeted, *authorization, snapshot.source, relationPage, observation);
      }
      if (budget == request.maxChars) {
        return presentation.fitReadable(budgeted, snapshot, relationPage, observation);
      }
      return presentation.fitReadable(budgeted, snapshot.withMaxChars(budget), relationPage, observation);
    };
    // A page shorter than the budget is the whole requested range; a longer
    // range is cut by the budget until it reaches this length.
    const auto rangeScalars = [&]() -> int64_t {
      if (authorization) {
        return std::numeric_limits<int64_t>::max();
      }
      return static_cast<int64_t>(platform::scalarCount(snapshot.withMaxChars(kMaxChars).excerpt.text));
    };
    Output output = fittedWithLeastBudget<Output>(request.maxChars, fitAt, rangeScalars, presentation.budgetError);
    if (run.onMetrics) {
      run.onMetrics(OperationMetrics{reader->parseCount(), std::max(snapshot.bytesRead, relationPage.scan.bytesRead),
                                     presentation.relationsComplete(output) && relationPage.scanComplete});
    }
    return output;
  } catch (...) {
    throw funnel(std::current_exception());
  }
}

}  // namespace

Limits limits(const Request& request) {
  return request.limits();
}

Error mapped(const ValidationError& error) {
  switch (error.validationCase()) {
  case Case::invalidArguments:
  case Case::invalidRelation:
    return Error(Code::invalidArguments, error.message(), "Correct the context arguments and retry.");
  case Case::invalidRange:
    return Error(Code::invalidRange, error.message(), "Correct the requested range and retry.");
  case Case::invalidCursor:
    return Error(Code::invalidCursor, error.message(),
                 "Use the matching continuation from the previous response or restart the read.");
  default:
    return Error(Code::invalidArguments, "The context request could not be validated.",
                 "Check the request values and retry.");
  }
}

const state::ManagedWorkspace& workspaceOf(const state::Invocation& invocation) {
  try {
    return invocation.requireWorkspace();
  } catch (const state::WorkspaceUnavailableError&) {
    throw mapped(ConfinedReadError(PathCase::invalidRoot));
  }
}

Error mapped(const ConfinedReadError& error) {
  switch (error.errorCase()) {
  case PathCase::invalidRoot:
    return Error(Code::workspaceNotResolved, std::string(state::WorkspaceUnavailableError::kMessage),
                 std::string(state::WorkspaceUnavailableError::kAction));
  case PathCase::invalidRelativePath:
  case PathCase::outsideWorkspace:
    return Error(Code::outsideWorkspace, kOutsideMessage,
                 "Use a workspace-relative path under the selected workspace.");
  case PathCase::unsupportedFile:
    return Error(Code::unsupportedFile, kUnsupportedMessage, kUnsupportedAction);
  case PathCase::missing:
  case PathCase::unreadable:
    return Error(Code::invalidArguments, "The source could not be opened.",
                 "Check the workspace-relative path and retry.");
  case PathCase::inputLimit:
    return Error(Code::inputLimit, kInputMessage, "Increase max_input_bytes and retry.");
  case PathCase::sourceChanged:
    return Error(Code::sourceChanged, kChangedMessage, kRestart);
  }
  return Error(Code::invalidArguments, "The source could not be opened.",
               "Check the workspace-relative path and retry.");
}

Result unavailableDomainResult(ReadFailure failure, const Request& request, platform::Date now,
                               std::optional<int64_t> sourceSize) {
  switch (failure) {
  case ReadFailure::missing:
  case ReadFailure::unreadable: {
    Coverage coverage = Coverage::make(false, std::nullopt, 0, {CoverageReason::sourceUnavailable},
                                       Scan::make(0, 0, 0, 0, 0, {}), limits(request), std::nullopt, std::nullopt);
    return Result::make(Schema::cliV1, "context", 1,
                        failure == ReadFailure::missing ? Status::missing : Status::unreadable,
                        Source::make(request.path, std::nullopt, std::nullopt), std::nullopt, {},
                        Observation::make(formatContextTimestamp(now), std::nullopt, {}), std::move(coverage),
                        std::nullopt, std::nullopt, false);
  }
  case ReadFailure::inputLimit: {
    // The limit that lets the read go on is the file's size; one byte more
    // than the last limit would only be refused again.
    const int64_t needed = sourceSize ? *sourceSize : request.maxInputBytes + 1;
    if (needed <= kMaxInputBytes && request.maxInputBytes < kMaxInputBytes) {
      throw Error(Code::inputLimit, kInputMessage,
                  "Increase max_input_bytes to at least " + std::to_string(needed) + ", then retry.",
                  RequiredLimits{{"max_input_bytes", needed}});
    }
    throw Error(Code::inputLimit, kInputMessage, "The source exceeds the supported max_input_bytes limit.");
  }
  case ReadFailure::sourceChanged:
    throw Error(Code::sourceChanged, kChangedMessage, kRestart);
  case ReadFailure::outsideWorkspace:
    throw Error(Code::outsideWorkspace, kOutsideMessage, "Use a workspace-relative path under the selected workspace.");
  case ReadFailure::unsupportedFile:
    throw Error(Code::unsupportedFile, kUnsupportedMessage, kUnsupportedAction);
  }
  throw Error(Code::invalidArguments, "The context request could not be completed.",
              "Check the request values and retry.");
}

Observation makeObservation(const ReadSnapshot& read, const std::vector<std::string>& fields, platform::Date now) {
  std::vector<DeclaredDate> dates;
  dates.reserve(fields.size());
  for (const std::string& field : fields) {
    const metadata::FrontmatterMap* frontmatter = read.parsed ? &read.parsed->entry.frontmatter : nullptr;
    const auto found = frontmatter ? frontmatter->find(field) : metadata::FrontmatterMap::const_iterator();
    if (!frontmatter || found == frontmatter->end()) {
      dates.push_back(DeclaredDate::make(field, std::nullopt, DeclaredDateStatus::absent));
    } else if (DeclaredDate::encodedValueCharacterCount(found->second) > 256) {
      dates.push_back(DeclaredDate::make(field, std::nullopt, DeclaredDateStatus::omittedByBudget));
    } else {
      dates.push_back(DeclaredDate::make(field, found->second, DeclaredDateStatus::present));
    }
  }
  return Observation::make(formatContextTimestamp(now), formatContextTimestamp(read.modifiedAt), std::move(dates));
}

std::string normalizePath(const std::string& path, const std::string& workspaceRoot,
                          const std::optional<std::string>& registeredWorkspacePath) {
  if (path.empty() || path.front() != '/') {
    return path;
  }
  const std::string candidate = platform::standardizedPath(path);
  std::vector<std::string> roots{platform::standardizedPath(workspaceRoot),
                                 platform::standardizedPath(platform::resolvingSymlinks(workspaceRoot))};
  if (registeredWorkspacePath) {
    roots.push_back(platform::standardizedPath(*registeredWorkspacePath));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
  std::stable_sort(roots.begin(), roots.end(), [](const std::string& a, const std::string& b) {
    return platform::graphemeCount(a) > platform::graphemeCount(b);
  });
  for (const std::string& root : roots) {
    if (candidate == root) {
      return "";
    }
    const std::string prefix = platform::folderPrefix(root);
    if (candidate.compare(0, prefix.size(), prefix) == 0) {
      return candidate.substr(prefix.size());
    }
  }
  throw Error(Code::outsideWorkspace, kOutsideMessage,
              "Use a workspace-relative path or choose a file under the selected workspace.");
}

FittedOutput execute(const Request& request, const Run& run, ReadEngine* reader) {
  namespace Fitter = FullFitter;
  const OutputFormat format = run.format;
  Presentation<FittedOutput> full;
  full.unavailable = [format](const Result& result, int64_t maxChars) {
    return Fitter::fit(0, 0, maxChars, format, [&result](int64_t, int64_t, bool) { return result; });
  };
  full.fitRelationOnly = [&run, format](const Request& budgeted, const ValidatedRelationsPage& authorization,
                                        const Source& source, const RelationsSnapshot& page,
                                        const Observation& observation) {
    return Fitter::fit(0, static_cast<int64_t>(page.relations.size()), budgeted.maxChars, format,
                       Fitter::relationOnlyResultBuilder(budgeted, authorization, source, page, observation,
                                                         budgeted.maxChars, run.noCache, run.registeredWorkspaceID));
  };
  full.fitReadable = [&run, format](const Request& budgeted, const ReadSnapshot& read, const RelationsSnapshot& page,
                                    const Observation& observation) {
    return Fitter::fit(static_cast<int64_t>(platform::scalarCount(read.excerpt.text)),
                       static_cast<int64_t>(page.relations.size()), budgeted.maxChars, format,
                       Fitter::resultBuilder(budgeted, read, page, observation, budgeted.maxChars, run.noCache,
                                             run.registeredWorkspaceID));
  };
  full.budgetError = [](int64_t needed) { return Fitter::budgetTooSmallError(needed); };
  full.relationsComplete = [](const FittedOutput& output) { return output.result.coverage.relationsComplete; };
  return executeWithFitter(request, run, reader, full);
}

CompactFittedOutput executeCompact(const Request& request, const Run& run) {
  namespace Fitter = FullFitter;
  namespace Compact = CompactFitter;
  const OutputFormat format = run.format;
  Presentation<CompactFittedOutput> compact;
  compact.unavailable = [format](const Result& result, int64_t maxChars) {
    return Compact::fitUnavailable(result, maxChars, format);
  };
  compact.fitRelationOnly = [&run, format](const Request& budgeted, const ValidatedRelationsPage& authorization,
                                           const Source& source, const RelationsSnapshot& page,
                                           const Observation& observation) {
    return Compact::fit(0, static_cast<int64_t>(page.relations.size()), budgeted.maxChars, format,
                        Fitter::relationOnlyResultBuilder(budgeted, authorization, source, page, observation,
                                                          budgeted.maxChars, run.noCache, run.registeredWorkspaceID),
                        budgeted.relationsCursor);
  };
  compact.fitReadable = [&run, format](const Request& budgeted, const ReadSnapshot& read, const RelationsSnapshot& page,
                                       const Observation& observation) {
    return Compact::fit(static_cast<int64_t>(platform::scalarCount(read.excerpt.text)),
                        static_cast<int64_t>(page.relations.size()), budgeted.maxChars, format,
                        Fitter::resultBuilder(budgeted, read, page, observation, budgeted.maxChars, run.noCache,
                                              run.registeredWorkspaceID),
                        std::nullopt);
  };
  compact.budgetError = [format](int64_t needed) { return Compact::budgetTooSmallError(format, needed); };
  compact.relationsComplete = [](const CompactFittedOutput& output) {
    return output.domainResult.coverage.relationsComplete;
  };
  return executeWithFitter(request, run, nullptr, compact);
}

}  // namespace nimbrook::context::Operation
