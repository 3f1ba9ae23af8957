// SPDX-License-Identifier: MIT
#include "platform/JsonView.hpp"

#include <simdjson.h>

#include <sys/mman.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace nimbrook::platform {
namespace {

using Element = simdjson::dom::element;
// These checks let the 16-byte, 8-aligned `m_storage` of `JsonView` hold an element, and let
// `memcpy` copy it as a valid object.
static_assert(sizeof(Element) <= 16 && alignof(Element) <= 8);
static_assert(std::is_trivially_copyable_v<Element>);

// Nesting limit given to the parser. Deeper documents fail to parse.
constexpr std::size_t kMaxDepth = 512;

Element elementOf(const unsigned char* storage) {
  Element element;
  std::memcpy(static_cast<void*>(&element), storage, sizeof(Element));
  return element;
}

}  // namespace

// The parser owns the document's tape and string buffer. `root` and every `JsonView` taken from it
// point into that memory.
struct JsonViewDocument::Impl {
  simdjson::dom::parser parser;
  Element root;
};

namespace {

constexpr std::size_t kPageSize = 4096;
// 2 << 20 is 2 MiB; only buffers at least this large receive the huge-page advice.
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Large buffers are touched once, front to back; on machines where page
// faults are costly, huge pages cut their number by a factor of 512.
void adviseHugePages(void* pointer, std::size_t bytes) {
  // `begin` rounds up and `end` rounds down to 4096, because `madvise` needs a page-aligned start.
  // For example, pointer 0x1010 with 0x300000 bytes advises 0x2000 to 0x301000.
  const auto begin = (reinterpret_cast<uintptr_t>(pointer) + kPageSize - 1) & ~(kPageSize - 1);
  const auto end = (reinterpret_cast<uintptr_t>(pointer) + bytes) & ~(kPageSize - 1);
  if (bytes >= kHugePageSize && end > begin) {
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
}

}  // namespace

// The view's storage is filled by copying the library's handle bytes.
namespace {
void store(unsigned char* storage, const Element& element) {
  std::memcpy(storage, static_cast<const void*>(&element), sizeof(Element));
}
}  // namespace

// All three numeric storage types report as one `number` kind. The integer or double distinction
// shows only through `asInt64` and `asDouble`.
JsonView::Kind JsonView::kind() const {
  switch (elementOf(m_storage).type()) {
  case simdjson::dom::element_type::ARRAY:
    return Kind::array;
  case simdjson::dom::element_type::OBJECT:
    return Kind::object;
  case simdjson::dom::element_type::INT64:
  case simdjson::dom::element_type::UINT64:
  case simdjson::dom::element_type::DOUBLE:
    return Kind::number;
  case simdjson::dom::element_type::STRING:
    return Kind::string;
  case simdjson::dom::element_type::BOOL:
    return Kind::boolean;
  case simdjson::dom::element_type::NULL_VALUE:
    return Kind::null;
  }
  // Reached only for a type value outside the listed enumerators.
  return Kind::null;
}

// True only for a boolean true. A value of any other kind reads as false.
bool JsonView::asBool() const {
  bool value = false;
  return elementOf(m_storage).get_bool().get(value) == simdjson::SUCCESS && value;
}

// Integers beyond 2^53 can round in the conversion.
double JsonView::asDouble() const {
  const Element element = elementOf(m_storage);
  switch (element.type()) {
  case simdjson::dom::element_type::INT64:
    return static_cast<double>(int64_t(element));
  case simdjson::dom::element_type::UINT64:
    return static_cast<double>(uint64_t(element));
  case simdjson::dom::element_type::DOUBLE:
    return double(element);
  default:
    return 0;
  }
}

std::optional<int64_t> JsonView::asInt64() const {
  const Element element = elementOf(m_storage);
  switch (element.type()) {
  case simdjson::dom::element_type::INT64:
    return int64_t(element);
  case simdjson::dom::element_type::UINT64: {
    const uint64_t value = uint64_t(element);
    // For example, 9223372036854775808 is stored as uint64 and gives nothing.
    if (value > static_cast<uint64_t>(INT64_MAX)) {
      return std::nullopt;
    }
    return static_cast<int64_t>(value);
  }
  case simdjson::dom::element_type::DOUBLE: {
    const double value = double(element);
    // -2^63 is exactly representable and accepted. 2^63 is the first value out of range, and
    // 9223372036854775807 written as a double rounds to it, so it is rejected. `trunc` rejects
    // 3.5.
    if (value != std::trunc(value) || value < -9223372036854775808.0 || value >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(value);
  }
  default:
    return std::nullopt;
  }
}

// The view points into the parser's string buffer, not the input bytes, and lives as long as the
// parser's document.
std::string_view JsonView::asString() const {
  std::string_view value;
  if (elementOf(m_storage).get_string().get(value) != simdjson::SUCCESS) {
    return {};
  }
  return value;
}

std::optional<JsonView> JsonView::find(std::string_view key) const {
  simdjson::dom::object object;
  if (elementOf(m_storage).get_object().get(object) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  Element member;
  if (object.at_key(key).get(member) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  JsonView view;
  store(view.m_storage, member);
  return view;
}

// Each callback receives a fresh handle copied from the library's element. On a non-object,
// `visit` is never called.
void JsonView::forEachMember(const std::function<void(std::string_view key, JsonView value)>& visit) const {
  simdjson::dom::object object;
  if (elementOf(m_storage).get_object().get(object) != simdjson::SUCCESS) {
    return;
  }
  for (const auto field : object) {
    JsonView view;
    store(view.m_storage, field.value);
    visit(field.key, view);
  }
}

void JsonView::forEachElement(const std::function<void(JsonView element)>& visit) const {
  simdjson::dom::array array;
  if (elementOf(m_storage).get_array().get(array) != simdjson::SUCCESS) {
    return;
  }
  for (const Element element : array) {
    JsonView view;
    store(view.m_storage, element);
    visit(view);
  }
}

// A scalar has neither an array nor an object form, so it falls through to 0.
std::size_t JsonView::size() const {
  const Element element = elementOf(m_storage);
  simdjson::dom::array array;
  if (element.get_array().get(array) == simdjson::SUCCESS) {
    return array.size();
  }
  simdjson::dom::object object;
  if (element.get_object().get(object) == simdjson::SUCCESS) {
    return object.size();
  }
  return 0;
}

Result<JsonViewDocument> JsonViewDocument::parse(std::string_view bytes) {
  // The parser reads a little past the end: a padded copy, whose pages (and
  // the parser's own, for a large document) are offered huge pages.
  const std::size_t size = bytes.size();
  // The padded copy lets the parser read past `size` without leaving the allocation.
  const std::size_t capacity = size + simdjson::SIMDJSON_PADDING;
  // A huge-page alignment makes the buffer start on a 2 MiB boundary, so whole huge pages fall
  // inside it.
  const std::size_t alignment = capacity >= kHugePageSize ? kHugePageSize : 64;
  // `aligned_alloc` takes a size that is a multiple of the alignment, so it is rounded up: a
  // capacity of 1000 with alignment 64 becomes 1024.
  std::unique_ptr<char, void (*)(char*)> copy(
      static_cast<char*>(std::aligned_alloc(alignment, (capacity + alignment - 1) & ~(alignment - 1))),
      [](char* pointer) { std::free(pointer); });
  if (!copy) {
    return Failure{"The JSON document is too large to read."};
  }
  adviseHugePages(copy.get(), capacity);
  // `bytes.data()` may be null when it is empty, and `memcpy` is never given a null pointer.
  if (size > 0) {
    std::memcpy(copy.get(), bytes.data(), size);
  }
  std::memset(copy.get() + size, 0, simdjson::SIMDJSON_PADDING);
  auto impl = std::make_unique<Impl>();
  auto& parser = impl->parser;
  // Allocates the parser and its document up front, so that the tape and string buffer exist and
  // can be advised before parsing fills them.
  if (parser.allocate(size, kMaxDepth) != simdjson::SUCCESS || parser.doc.allocate(size) != simdjson::SUCCESS) {
    return Failure{"The JSON document is too large to read."};
  }
  adviseHugePages(parser.doc.tape.get(), (size + 3) * sizeof(uint64_t));
  adviseHugePages(parser.doc.string_buf.get(), 5 * size / 3);
  // `false` tells the parser not to make its own padded copy, since `copy` is already padded.
  // `copy` is freed on return, and the root refers into `parser.doc`.
  const auto error = parser.parse(copy.get(), size, false).get(impl->root);
  if (error != simdjson::SUCCESS) {
    return Failure{std::string("The JSON document is not valid: ") + simdjson::error_message(error)};
  }
  return JsonViewDocument(std::move(impl));
}

// Moving a document moves only the pointer to the heap `Impl`, so views taken earlier still point
// at the same parser memory.
JsonViewDocument::JsonViewDocument(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {
}
JsonViewDocument::JsonViewDocument(JsonViewDocument&&) noexcept = default;
JsonViewDocument& JsonViewDocument::operator=(JsonViewDocument&&) noexcept = default;
JsonViewDocument::~JsonViewDocument() = default;

// `text` keeps its capacity between calls, so a later parse of equal or smaller size does not
// reallocate.
struct JsonViewParser::Impl {
  simdjson::dom::parser parser;
  std::string text;
};

JsonViewParser::JsonViewParser() : m_impl(std::make_unique<Impl>()) {
}
JsonViewParser::JsonViewParser(JsonViewParser&&) noexcept = default;
JsonViewParser& JsonViewParser::operator=(JsonViewParser&&) noexcept = default;
JsonViewParser::~JsonViewParser() = default;

std::optional<JsonView> JsonViewParser::parse(std::string_view prefix, std::string_view bytes,
                                              std::string_view suffix) {
  std::string& text = m_impl->text;
  const std::size_t size = prefix.size() + bytes.size() + suffix.size();
  // resize, not reserve: the padding must be addressable and zeroed.
  text.resize(size + simdjson::SIMDJSON_PADDING);
  char* out = text.data();
  // An empty piece may have no data at all, and memcpy must never be given
  // a null pointer, not even for zero bytes.
  for (const std::string_view piece : {prefix, bytes, suffix}) {
    if (!piece.empty()) {
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
  }
  out = text.data();
  std::memset(out + size, 0, simdjson::SIMDJSON_PADDING);
  auto& parser = m_impl->parser;
  // The parser grows only when a document exceeds its current capacity, and never shrinks.
  if (parser.capacity() < size && parser.allocate(size, kMaxDepth) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  Element root;
  if (parser.parse(out, size, false).get(root) != simdjson::SUCCESS) {
    return std::nullopt;
  }
  // The view refers to the parser's single document, which the next call overwrites.
  JsonView view;
  store(view.m_storage, root);
  return view;
}

// Each call builds a new handle onto the same root element.
JsonView JsonViewDocument::root() const {
  JsonView view;
  store(view.m_storage, m_impl->root);
  return view;
}

}  // namespace nimbrook::platform
