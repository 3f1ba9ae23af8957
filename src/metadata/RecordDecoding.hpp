// SPDX-License-Identifier: MIT
#pragma once

// Decoding of the metadata records from either JSON representation: the
// `JsonValue` tree (`fromJson`) and the zero-copy `JsonView` of large
// documents (the parse cache). One template per record keeps the two paths
// identical. Internal to the metadata folder.

#include "metadata/FrontmatterValue.hpp"
#include "metadata/MarkdownOutboundLink.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "platform/Json.hpp"
#include "platform/JsonView.hpp"
#include "platform/Result.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrook::metadata::detail {

/// A `JsonValue` seen through the interface of `platform::JsonView`.
class JsonValueView {
 public:
  // Holds only a pointer, so the `JsonValue` must outlive this view and every view taken from it;
  // copies are cheap.
  explicit JsonValueView(const platform::JsonValue& value) : m_value(&value) {}

  bool isNull() const { return m_value->isNull(); }
  bool isBool() const { return m_value->isBool(); }
  bool isNumber() const { return m_value->isNumber(); }
  bool isString() const { return m_value->isString(); }
  bool isArray() const { return m_value->isArray(); }
  bool isObject() const { return m_value->isObject(); }
  bool asBool() const { return m_value->asBool(); }
  double asDouble() const { return m_value->asDouble(); }
  std::optional<int64_t> asInt64() const;
  std::string_view asString() const { return m_value->asString(); }
  std::optional<JsonValueView> find(std::string_view key) const;
  template <typename Visit>
  void forEachMember(Visit&& visit) const {
    for (const auto& [key, value] : m_value->asObject()) {
      visit(std::string_view(key), JsonValueView(value));
    }
  }
  template <typename Visit>
  void forEachElement(Visit&& visit) const {
    for (const auto& element : m_value->asArray()) {
      visit(JsonValueView(element));
    }
  }

 private:
  const platform::JsonValue* m_value;
};

inline std::optional<int64_t> JsonValueView::asInt64() const {
  // Unsigned integers are taken exactly. Only those above `INT64_MAX` are refused, as they would
  // otherwise turn negative in the cast.
  if (m_value->kind() == platform::JsonValue::Kind::unsignedInteger) {
    const uint64_t value = m_value->asUnsigned();
    return value > static_cast<uint64_t>(INT64_MAX) ? std::nullopt
                                                    : std::optional<int64_t>(static_cast<int64_t>(value));
  }
  const double value = m_value->asDouble();
  // Other numbers must be whole and in [-2^63, 2^63). The upper bound is exclusive because 2^63 is
  // a double yet no `int64_t`. For example, 3.5 and 1e19 both give nothing, while -4.0 gives -4.
  if (value != std::trunc(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
    return std::nullopt;
  }
  return static_cast<int64_t>(value);
}

inline std::optional<JsonValueView> JsonValueView::find(std::string_view key) const {
  const platform::JsonValue* member = m_value->find(key);
  // A missing member gives nothing rather than a view of a null pointer.
  return member == nullptr ? std::nullopt : std::optional<JsonValueView>(JsonValueView(*member));
}

inline platform::Failure missingKey(std::string_view key) {
  return platform::Failure{"No value associated with key \"" + std::string(key) + "\"."};
}

inline platform::Failure typeMismatch(std::string_view key, std::string_view expected) {
  return platform::Failure{"Expected to decode " + std::string(expected) + " for key \"" + std::string(key) + "\"."};
}

/// The required member `key` of `object` (present and not null), or nothing.
template <typename View>
std::optional<View> required(const View& object, std::string_view key) {
  // An explicit JSON null counts as absent, so `"x": null` and a missing "x" are handled alike by
  // every caller.
  auto member = object.find(key);
  if (!member || member->isNull()) {
    return std::nullopt;
  }
  return member;
}

// With `Keep` false the decoders below check exactly what they check
// otherwise but build nothing: a reader that only keeps a record's text
// still accepts or refuses it as a reader of the whole record would.

template <typename View, bool Keep = true>
platform::Result<FrontmatterValue> decodeFrontmatterValue(const View& json) {
  // The position of the matched name chooses the `switch` arm below: 0 null, 1 string, 2 number, 3
  // bool, 4 date, and the default arm for 5, list.
  static constexpr std::string_view kCases[] = {"null", "string", "number", "bool", "date", "list"};
  if (!json.isObject()) {
    return platform::Failure{"Expected to decode a frontmatter value object."};
  }
  int matches = 0;
  std::size_t caseIndex = 0;
  std::optional<View> payload;
  // Every member whose key names a case is counted, and other keys are ignored. An object with
  // both "string" and "number", or with neither, fails the single-match check below.
  json.forEachMember([&](std::string_view key, View value) {
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
      if (key == kCases[i]) {
        ++matches;
        caseIndex = i;
        payload = value;
      }
    }
  });
  if (matches != 1) {
    return platform::Failure{"Invalid number of keys found, expected one."};
  }
  // The case's payload must be an object even for "null", whose contents are then not read.
  if (!payload->isObject()) {
    return typeMismatch(kCases[caseIndex], "Dictionary");
  }
  if (caseIndex == 0) {
    return FrontmatterValue::null();
  }
  const auto value = required(*payload, "_0");
  if (!value) {
    return missingKey("_0");
  }
  switch (caseIndex) {
  case 1:
    if (!value->isString()) {
      return typeMismatch("_0", "String");
    }
    // Without `Keep` the text is checked but not copied, and a null value stands in for it.
    if constexpr (!Keep) {
      return FrontmatterValue::null();
    }
    return FrontmatterValue::string(std::string(value->asString()));
  case 2:
  // Number and date share one check. Their scalars are built whether or not `Keep` is set, since
  // no copy of text is involved.
  case 4: {
    if (!value->isNumber()) {
      return typeMismatch("_0", "Double");
    }
    const double number = value->asDouble();
    return caseIndex == 2 ? FrontmatterValue::number(number) : FrontmatterValue::date(platform::Date{number});
  }
  case 3:
    if (!value->isBool()) {
      return typeMismatch("_0", "Bool");
    }
    return FrontmatterValue::boolean(value->asBool());
  default: {
    if (!value->isArray()) {
      return typeMismatch("_0", "Array<String>");
    }
    std::vector<std::string> items;
    bool valid = true;
    value->forEachElement([&](View element) {
      // The visitor cannot stop the iteration, so a non-string element only raises the flag and
      // the rest are still visited.
      if (!element.isString()) {
        valid = false;
        return;
      }
      if constexpr (Keep) {
        items.emplace_back(element.asString());
      }
    });
    if (!valid) {
      return typeMismatch("_0", "String");
    }
    return FrontmatterValue::list(std::move(items));
  }
  }
}

/// Checks a link object and, when `link` is given, fills it. Without one
/// nothing is copied, for readers that must refuse a malformed record but
/// never look at its links.
template <typename View>
std::optional<platform::Failure> readOutboundLink(const View& json, MarkdownOutboundLink* link) {
  if (!json.isObject()) {
    return platform::Failure{"Expected to decode a link object."};
  }
  const auto kind = required(json, "kind");
  const auto rawTarget = required(json, "rawTarget");
  // A missing member is reported before a type mismatch, and "kind" is named before "rawTarget".
  if (!kind || !rawTarget) {
    return missingKey(!kind ? "kind" : "rawTarget");
  }
  if (!kind->isString() || !rawTarget->isString()) {
    return typeMismatch(!kind->isString() ? "kind" : "rawTarget", "String");
  }
  const auto linkKind = markdownLinkKind(kind->asString());
  if (!linkKind) {
    return platform::Failure{"Cannot initialize MarkdownLinkKind from invalid String value " +
                             std::string(kind->asString())};
  }
  // "resolvedPath" is optional, but when present and not null it must be a string.
  const auto resolved = required(json, "resolvedPath");
  if (resolved && !resolved->isString()) {
    return typeMismatch("resolvedPath", "String");
  }
  // The link is written only after every check has passed, so a refused object leaves `link`
  // untouched. An absent "resolvedPath" leaves that field as it was.
  if (link != nullptr) {
    link->kind = *linkKind;
    link->rawTarget = std::string(rawTarget->asString());
    if (resolved) {
      link->resolvedPath = std::string(resolved->asString());
    }
  }
  return std::nullopt;
}

template <typename View>
platform::Result<MarkdownOutboundLink> decodeOutboundLink(const View& json) {
  MarkdownOutboundLink link;
  if (auto failure = readOutboundLink(json, &link)) {
    return std::move(*failure);
  }
  return link;
}

template <typename View, typename Insert>
bool decodeStrings(const View& array, Insert&& insert) {
  if (!array.isArray()) {
    return false;
  }
  bool valid = true;
  array.forEachElement([&](View element) {
    if (!element.isString()) {
      valid = false;
      return;
    }
    if (valid) {
      insert(element.asString());
    }
  });
  return valid;
}

/// Reads an entry. With `withOutboundLinks` false the links are checked but
/// not kept (`outboundLinks` stays empty), for readers that never look at them.
template <typename View, bool Keep = true>
platform::Result<MetadataIndexEntry> decodeEntry(const View& json, bool withOutboundLinks = true) {
  if (!json.isObject()) {
    return platform::Failure{"Expected to decode a metadata entry object."};
  }
  MetadataIndexEntry entry;
  const auto path = required(json, "path");
  const auto contentHash = required(json, "contentHash");
  const auto createdAt = required(json, "createdAt");
  const auto modifiedAt = required(json, "modifiedAt");
  const auto frontmatter = required(json, "frontmatter");
  const auto tags = required(json, "tags");
  const auto mentions = required(json, "mentions");
  const auto outboundLinks = required(json, "outboundLinks");
  // All eight required members are looked up first, then checked in this order, so the first
  // missing one in the list is the one reported.
  for (const auto& [key, member] :
       {std::pair{"path", &path}, std::pair{"contentHash", &contentHash}, std::pair{"createdAt", &createdAt},
        std::pair{"modifiedAt", &modifiedAt}, std::pair{"frontmatter", &frontmatter}, std::pair{"tags", &tags},
        std::pair{"mentions", &mentions}, std::pair{"outboundLinks", &outboundLinks}}) {
    if (!member->has_value()) {
      return missingKey(key);
    }
  }
  if (!path->isString() || !contentHash->isString()) {
    return typeMismatch(!path->isString() ? "path" : "contentHash", "String");
  }
  if (!createdAt->isNumber() || !modifiedAt->isNumber()) {
    return typeMismatch(!createdAt->isNumber() ? "createdAt" : "modifiedAt", "Date");
  }
  // Without `Keep` the texts are not copied, but the dates are still set.
  if constexpr (Keep) {
    entry.path = std::string(path->asString());
    entry.contentHash = std::string(contentHash->asString());
  }
  entry.createdAt = platform::Date{createdAt->asDouble()};
  entry.modifiedAt = platform::Date{modifiedAt->asDouble()};
  if (!frontmatter->isObject()) {
    return typeMismatch("frontmatter", "Dictionary");
  }
  std::optional<platform::Failure> failure;
  // The first failing frontmatter value is kept and the later members are skipped, since the visit
  // cannot break out. With `insert_or_assign`, a later member with an equal key replaces an
  // earlier one.
  frontmatter->forEachMember([&](std::string_view key, View value) {
    if (failure) {
      return;
    }
    auto decoded = decodeFrontmatterValue<View, Keep>(value);
    if (!decoded) {
      failure = decoded.error();
      return;
    }
    if constexpr (Keep) {
      entry.frontmatter.insert_or_assign(std::string(key), std::move(*decoded));
    }
  });
  if (failure) {
    return *failure;
  }
  if (!decodeStrings(*tags, [&](std::string_view tag) {
        if constexpr (Keep) {
          entry.tags.emplace(tag);
        }
      })) {
    return typeMismatch("tags", "Set<String>");
  }
  if (!decodeStrings(*mentions, [&](std::string_view name) {
        if constexpr (Keep) {
          entry.mentions.emplace(name);
        }
      })) {
    return typeMismatch("mentions", "Set<String>");
  }
  // Links are kept only when both `Keep` and `withOutboundLinks` hold, but they are checked in
  // every case.
  if (!decodeStrings(*outboundLinks, [&](std::string_view link) {
        if (Keep && withOutboundLinks) {
          entry.outboundLinks.emplace_back(link);
        }
      })) {
    return typeMismatch("outboundLinks", "Array<String>");
  }
  // "fileSize" is optional: when absent or null, `entry.fileSize` keeps its default. When present,
  // it must be a number that `asInt64` accepts, so 12.5 is refused.
  if (const auto fileSize = required(json, "fileSize")) {
    const auto size = fileSize->isNumber() ? fileSize->asInt64() : std::nullopt;
    if (!size) {
      return typeMismatch("fileSize", "Int64");
    }
    entry.fileSize = *size;
  }
  return entry;
}

}  // namespace nimbrook::metadata::detail
