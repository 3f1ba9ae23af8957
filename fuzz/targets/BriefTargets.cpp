// SPDX-License-Identifier: MIT
#include "FuzzTargets.hpp"
#include "brief/AgentBriefMarkdown.hpp"
#include "brief/ContextBundle.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "records/RecordJson.hpp"

namespace nimbrook::fuzz {

namespace {

// Reads `json` as a `Record`; what is accepted must be written, as text and
// as a value, in forms that read back equal.
template <typename Record>
void readsBack(const platform::JsonValue& json, const char* name) {
  Record record;
  try {
    // Input this record type refuses ends the check for this type without failure.
    record = Record::fromJson(json);
  } catch (const platform::JsonDecodeError&) {
    return;
  }
  // The text form is parsed as plain JSON first, so that a written record that is not JSON is told
  // apart from one that decodes differently.
  const std::string text = records::encodeToString(record);
  const platform::Result<platform::JsonValue> reread = platform::parseJson(text);
  require(reread.hasValue(), std::string("a written ") + name + " is not JSON");
  try {
    require(Record::fromJson(*reread) == record, std::string("a rewritten ") + name + " reads differently");
    // The value form skips text entirely and checks that valueOf and fromJson agree.
    require(Record::fromJson(records::valueOf(record)) == record,
            std::string("the value form of a ") + name + " reads differently");
  } catch (const platform::JsonDecodeError& error) {
    require(false, std::string("a rewritten ") + name + " is refused: " + error.what());
  }
}

}  // namespace

// The same parsed value is tried as each of the five record types in turn, so one input is checked
// against every type that accepts it; unparsable input is skipped.
void contextBundle(std::string_view input) {
  const platform::Result<platform::JsonValue> json = platform::parseJson(input);
  if (!json.hasValue()) {
    return;
  }
  readsBack<brief::AgentBriefDraft>(*json, "draft");
  readsBack<brief::ContextBundle>(*json, "bundle");
  readsBack<brief::ContextBundleItem>(*json, "item");
  readsBack<brief::ContextBundleWarning>(*json, "warning");
  readsBack<brief::ContextBundleOptions>(*json, "options");
}

}  // namespace nimbrook::fuzz
