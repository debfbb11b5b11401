// The two strict sources (text and parsed value) and the shared record,
// enumeration and field reading procedures.
#include "model/strict_json.h"

#include <algorithm>
#include <cassert>

namespace tf::strict {

namespace {

// Index of the first exact, case-sensitive match, or none.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return make_error("unknown variant `" + std::string(name) + "`, expected " + name_list(names));
}

}  // namespace

// Backquotes each name; an empty span gives just "one of ".
std::string name_list(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

Result<std::size_t> enum_from_value(const json::Value& value, std::span<const std::string_view> names,
                                    bool empty_map_is_unit, bool sorted_keys) {
  if (value.is_string()) {
    auto index = find_name(names, value.string);
    if (!index) return unknown_variant(value.string, names);
    return *index;
  }
  if (!value.is_object()) return json::invalid_type(value, "string or map");
  // With sorted keys, repeats of one key count once, so {"a": null, "a": null} passes this check;
  // without, every stored member counts.
  std::size_t entries = sorted_keys ? json::sorted_members(value).size() : value.object.size();
  if (entries != 1) return make_error("invalid value: map, expected map with a single key");
  const json::Member& entry = value.object.front();
  auto index = find_name(names, entry.key);
  if (!index) return unknown_variant(entry.key, names);
  // With sorted keys a repeated single key collapses to its last occurrence.
  const json::Value& unit = sorted_keys ? value.object.back().value : entry.value;
  // Null is always a unit; an empty object is one only when empty_map_is_unit.
  bool is_unit = unit.is_null() || (empty_map_is_unit && unit.is_object() && unit.object.empty());
  if (!is_unit) return json::invalid_type(unit, "unit");
  return *index;
}

// ---------------------------------------------------------------------------
// TextSource

Result<json::Type> TextSource::peek() { return cursor_.peek_type(); }

Result<json::Value> TextSource::take() { return cursor_.read_value(); }

// A container is reported after consuming only its opening byte, so the error position lands just
// inside it; a scalar's position falls after the whole value.
Error TextSource::invalid_type(std::string_view expected) {
  std::string found;
  int c = cursor_.peek_byte();
  if (c == '[' || c == '{') {
    cursor_.consume_byte();
    found = c == '[' ? "sequence" : "map";
  } else {
    TF_TRY(value, cursor_.read_value());
    found = json::describe(value);
  }
  return cursor_.error_here("invalid type: " + found + ", expected " + std::string(expected));
}

Error TextSource::fail(std::string message) { return cursor_.error_here(std::move(message)); }

Status TextSource::begin_array() { return cursor_.begin_array(); }

Result<bool> TextSource::next_element() { return cursor_.next_element(); }

// At "]", next_element consumes it and must report the end. A comma directly followed by "]" is a
// trailing comma; anything else left in the array, including a comma before another value, is
// trailing characters.
Status TextSource::end_positional() {
  int c = cursor_.peek_byte();
  if (c == ']') {
    TF_TRY(more, cursor_.next_element());
    assert(!more);
    (void)more;
    return ok_status();
  }
  if (c == -1) return cursor_.error_here("EOF while parsing a list");
  if (c == ',') {
    cursor_.consume_byte();
    if (cursor_.peek_byte() == ']') return cursor_.error_at_next("trailing comma");
  }
  return cursor_.error_at_next("trailing characters");
}

Status TextSource::begin_object() { return cursor_.begin_object(); }

Result<std::optional<std::string>> TextSource::next_key() { return cursor_.next_key(); }

Status TextSource::enter_value() { return cursor_.value_colon(); }

// Streams the same rules as enum_from_value so errors carry text positions. The one key is read
// first and the object must end right after its value; a second key fails with "expected value"
// rather than the single-key message.
Result<std::size_t> TextSource::read_enum(std::span<const std::string_view> names, bool empty_map_is_unit) {
  int c = cursor_.peek_byte();
  if (c == '"') {
    TF_TRY(value, cursor_.read_value());
    auto index = find_name(names, value.string);
    if (!index) return fail(unknown_variant(value.string, names).message);
    return *index;
  }
  if (c == -1) return cursor_.error_here("EOF while parsing a value");
  if (c != '{') return cursor_.error_at_next("expected value");
  TF_TRY_STATUS(cursor_.begin_object());
  c = cursor_.peek_byte();
  if (c == -1) return cursor_.error_here("EOF while parsing a value");
  // An empty object "{}" also lands here, so it fails with this message rather than the single-key
  // one.
  if (c != '"') return cursor_.error_at_next("key must be a string");
  // Kept as a Result: GCC 12 at -O2 takes the optional moved out of it for
  // possibly empty once the assertion is compiled out.
  auto key = cursor_.next_key();
  if (!key.ok()) return std::move(key).error();
  assert(key->has_value());
  auto index = find_name(names, **key);
  // Re-wrapped through fail so the message carries the current position.
  if (!index) return fail(unknown_variant(**key, names).message);
  TF_TRY_STATUS(cursor_.value_colon());
  c = cursor_.peek_byte();
  // Only a value starting with "n", or "{" when empty maps are allowed, is read here; any other
  // value goes to invalid_type, which names what was found.
  if (c == 'n' || (empty_map_is_unit && c == '{')) {
    TF_TRY(unit, cursor_.read_value());
    bool is_unit = unit.is_null() || (unit.is_object() && unit.object.empty());
    // An object reaches this point only when empty_map_is_unit is set, so only a non-empty map
    // fails.
    if (!is_unit) return cursor_.error_here("invalid type: map, expected unit");
  } else {
    return invalid_type("unit");
  }
  c = cursor_.peek_byte();
  if (c == -1) return cursor_.error_here("EOF while parsing an object");
  if (c != '}') return cursor_.error_at_next("expected value");
  // next_key at "}" consumes it and reports no key.
  TF_TRY(end, cursor_.next_key());
  assert(!end.has_value());
  return *index;
}

// ---------------------------------------------------------------------------
// ValueSource

ValueSource::ValueSource(const json::Value& root, bool sorted_keys) : current_(&root), sorted_keys_(sorted_keys) {}

// current_ points at the one value that may be read next: set by the constructor, next_element and
// enter_value, and cleared by every call that consumes it, so each value is read once.
Result<json::Type> ValueSource::peek() {
  assert(current_ != nullptr);
  return current_->type;
}

Result<json::Value> ValueSource::take() {
  assert(current_ != nullptr);
  // Copies the value, since the source only points into the tree.
  json::Value value = *current_;
  current_ = nullptr;
  return value;
}

Error ValueSource::invalid_type(std::string_view expected) {
  assert(current_ != nullptr);
  Error error = json::invalid_type(*current_, expected);
  current_ = nullptr;
  return error;
}

Error ValueSource::fail(std::string message) { return make_error(std::move(message)); }

Status ValueSource::begin_array() {
  assert(current_ != nullptr && current_->is_array());
  // Array frames leave members empty; index walks container->array directly.
  frames_.push_back(Frame{current_, {}, 0});
  current_ = nullptr;
  return ok_status();
}

Result<bool> ValueSource::next_element() {
  assert(!frames_.empty());
  Frame& frame = frames_.back();
  if (frame.index < frame.container->array.size()) {
    current_ = &frame.container->array[frame.index++];
    return true;
  }
  // Popping at the end returns the next calls to the enclosing container.
  frames_.pop_back();
  return false;
}

Status ValueSource::end_positional() {
  assert(!frames_.empty());
  Frame& frame = frames_.back();
  std::size_t length = frame.container->array.size();
  // Elements remain after every field was read; e.g. a two-field record given [1, 2, 3] stops at
  // index 2 and reports length 3.
  if (frame.index < length)
    return make_error("invalid length " + std::to_string(length) + ", expected fewer elements in array");
  frames_.pop_back();
  return ok_status();
}

Status ValueSource::begin_object() {
  assert(current_ != nullptr && current_->is_object());
  Frame frame{current_, {}, 0};
  if (sorted_keys_) {
    // Member pointers point into the root, which must outlive this source.
    frame.members = json::sorted_members(*current_);
  } else {
    for (const json::Member& m : current_->object) frame.members.push_back(&m);
  }
  frames_.push_back(std::move(frame));
  current_ = nullptr;
  return ok_status();
}

Result<std::optional<std::string>> ValueSource::next_key() {
  assert(!frames_.empty());
  Frame& frame = frames_.back();
  if (frame.index < frame.members.size()) {
    // pending_ remembers the member so enter_value can move onto its value.
    pending_ = frame.members[frame.index++];
    return std::optional<std::string>(pending_->key);
  }
  frames_.pop_back();
  return std::optional<std::string>{};
}

Status ValueSource::enter_value() {
  assert(pending_ != nullptr);
  current_ = &pending_->value;
  pending_ = nullptr;
  return ok_status();
}

Result<std::size_t> ValueSource::read_enum(std::span<const std::string_view> names, bool empty_map_is_unit) {
  assert(current_ != nullptr);
  const json::Value& value = *current_;
  current_ = nullptr;
  return enum_from_value(value, names, empty_map_is_unit, sorted_keys_);
}

// ---------------------------------------------------------------------------
// Records and fields

Status read_record(Source& source, std::string_view record, std::span<const std::string_view> keys,
                   const std::function<Status(Source&, std::size_t)>& read_field) {
  TF_TRY(type, source.peek());
  if (type == json::Type::object) {
    TF_TRY_STATUS(source.begin_object());
    // One flag per declared key: duplicates are caught while reading, missing keys afterwards.
    std::vector<bool> seen(keys.size(), false);
    while (true) {
      TF_TRY(key, source.next_key());
      if (!key.has_value()) break;
      auto index = find_name(keys, *key);
      if (!index) return source.fail("unknown field `" + *key + "`, expected " + name_list(keys));
      // A sorted ValueSource presents each key once, so this fires only for text or unsorted
      // values.
      if (seen[*index]) return source.fail("duplicate field `" + *key + "`");
      seen[*index] = true;
      TF_TRY_STATUS(source.enter_value());
      TF_TRY_STATUS(read_field(source, *index));
    }
    // Only the first missing key in declared order is reported.
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (!seen[i]) return source.fail("missing field `" + std::string(keys[i]) + "`");
    return ok_status();
  }
  if (type == json::Type::array) {
    TF_TRY_STATUS(source.begin_array());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      TF_TRY(more, source.next_element());
      // Too few elements: with three keys, [x] stops at i = 1 and reports "invalid length 1,
      // expected struct Config with 3 elements".
      if (!more) {
        return source.fail("invalid length " + std::to_string(i) + ", expected struct " + std::string(record) +
                           " with " + std::to_string(keys.size()) + (keys.size() == 1 ? " element" : " elements"));
      }
      TF_TRY_STATUS(read_field(source, i));
    }
    // Extra elements are refused by end_positional.
    return source.end_positional();
  }
  return source.invalid_type("struct " + std::string(record));
}

Result<std::string> read_string(Source& source) {
  TF_TRY(type, source.peek());
  if (type != json::Type::string) return source.invalid_type("a string");
  TF_TRY(value, source.take());
  return std::move(value.string);
}

Result<bool> read_bool(Source& source) {
  TF_TRY(type, source.peek());
  if (type != json::Type::boolean) return source.invalid_type("a boolean");
  TF_TRY(value, source.take());
  return value.boolean;
}

Result<std::uint32_t> read_u32(Source& source) {
  TF_TRY(type, source.peek());
  // Floating values pass this check so that get_u32 gives the refusal.
  if (type != json::Type::integer && type != json::Type::floating) return source.invalid_type("u32");
  TF_TRY(value, source.take());
  auto number = json::get_u32(value);
  // Re-reported through fail so a text source adds its position.
  if (!number.ok()) return source.fail(number.error().message);
  return *number;
}

// Ends when next_element reports no more elements; any element error stops the list at once.
Status read_list(Source& source, const std::function<Status(Source&)>& read_element) {
  TF_TRY(type, source.peek());
  if (type != json::Type::array) return source.invalid_type("a sequence");
  TF_TRY_STATUS(source.begin_array());
  while (true) {
    TF_TRY(more, source.next_element());
    if (!more) return ok_status();
    TF_TRY_STATUS(read_element(source));
  }
}

}  // namespace tf::strict
