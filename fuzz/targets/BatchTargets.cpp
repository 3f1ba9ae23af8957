// SPDX-License-Identifier: MIT
#include "FuzzTargets.hpp"
#include "batch/BatchRead.hpp"
#include "platform/Json.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::fuzz {

namespace {

using platform::JsonValue;

JsonValue strings(const std::vector<std::string>& list) {
  return JsonValue(JsonValue::Array(list.begin(), list.end()));
}

// The request written back with every member it holds.
JsonValue written(const batch::Request& request) {
  JsonValue::Array ranges;
  for (const batch::Range& range : request.ranges) {
    // Only the optional members that are set are written, so a member absent from the decoded
    // request stays absent when the text is decoded again, and equality compares like with like.
    JsonValue value(JsonValue::Object{{"path", range.path}});
    if (range.startLine) {
      value.set("start_line", *range.startLine);
    }
    if (range.lines) {
      value.set("lines", *range.lines);
    }
    if (range.expectedRevision) {
      value.set("expected_revision", *range.expectedRevision);
    }
    ranges.push_back(std::move(value));
  }
  JsonValue top(JsonValue::Object{{"ranges", JsonValue(std::move(ranges))}, {"fields", strings(request.fields)}});
  // Top-level integer limits follow the same rule: a key is written only when its value is
  // present.
  const auto number = [&top](const char* key, const std::optional<int64_t>& value) {
    if (value) {
      top.set(key, *value);
    }
  };
  if (request.relations) {
    top.set("relations", *request.relations);
  }
  number("max_input_bytes", request.maxInputBytes);
  number("max_read_bytes", request.maxReadBytes);
  number("item_max_chars", request.itemMaxChars);
  number("max_chars", request.maxChars);
  if (request.familyFields) {
    top.set("family_fields", strings(*request.familyFields));
  }
  return top;
}

}  // namespace

// Any input either is refused as a usage error or decodes to a request that, written back as
// compact JSON, decodes again to an equal request without being refused.
void batchRequest(std::string_view input) {
  batch::Request request;
  try {
    request = batch::Request::decode(input);
  } catch (const state::CommandError& error) {
    // A refusal that carries a semantic code, or any exit code other than usage, counts as a
    // property failure.
    require(error.code == state::ExitCode::usage && !error.semanticCode, "a refusal is not the usage error");
    return;
  }
  const auto text = platform::writeJson(written(request), platform::kCompactJson);
  require(text.hasValue(), "an accepted request cannot be written");
  // Rewritten texts longer than 1048576 bytes are not decoded again.
  if (text->size() > 1048576) {
    return;
  }
  try {
    require(batch::Request::decode(*text) == request, "a rewritten request reads differently");
  } catch (const state::CommandError&) {
    require(false, "a rewritten request is refused");
  }
}

}  // namespace nimbrook::fuzz
