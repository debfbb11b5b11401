// Strict reading of the model's records from either of two sources under the
// same rules: JSON text read in document order (errors carry
// " at line {} column {}"), or an already parsed value whose object keys are
// taken in ascending byte order (errors carry no position). Every key is
// required, unknown and repeated keys are refused, and a record may also be
// given positionally as an array of its values in declared order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/json.h"
#include "platform/error.h"

namespace tf::strict {

// One source of JSON values, read front to back. Structure calls mirror
// json::Cursor; each failing call returns an error ready to report.
class Source {
 public:
  virtual ~Source() = default;

  // Kind of the next value (text: any number reports json::Type::integer).
  virtual Result<json::Type> peek() = 0;
  // Reads the next value whole.
  virtual Result<json::Value> take() = 0;
  // "invalid type: {found}, expected {expected}" for the next value (text:
  // a scalar is read whole first, so its syntax errors come first).
  virtual Error invalid_type(std::string_view expected) = 0;
  // An error at the current place (text: with the position suffix).
  virtual Error fail(std::string message) = 0;

  virtual Status begin_array() = 0;
  virtual Result<bool> next_element() = 0;
  // After the last positional field: the array must end here (text:
  // "trailing comma" / "trailing characters"; value: "invalid length {n},
  // expected fewer elements in array").
  virtual Status end_positional() = 0;

  virtual Status begin_object() = 0;
  virtual Result<std::optional<std::string>> next_key() = 0;
  // Moves onto the value of the key just read (text: the colon).
  virtual Status enter_value() = 0;

  // Reads an enumeration value written as its name or as a one-key object
  // {"name": null} (and {"name": {}} when empty_map_is_unit). Gives the index
  // of the name in `names`.
  virtual Result<std::size_t> read_enum(std::span<const std::string_view> names, bool empty_map_is_unit) = 0;

  // True when objects of this source hold each key once (parsed command
  // arguments); values taken whole from it then follow the same rule.
  virtual bool merges_repeated_keys() const = 0;
};

// Reads JSON text; finish() refuses anything but whitespace after the value.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text) : cursor_(text) {}
  Status finish() { return cursor_.finish(); }

  Result<json::Type> peek() override;
  Result<json::Value> take() override;
  Error invalid_type(std::string_view expected) override;
  Error fail(std::string message) override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_positional() override;
  Status begin_object() override;
  Result<std::optional<std::string>> next_key() override;
  Status enter_value() override;
  Result<std::size_t> read_enum(std::span<const std::string_view> names, bool empty_map_is_unit) override;
  bool merges_repeated_keys() const override { return false; }

 private:
  json::Cursor cursor_;
};

// Walks a parsed value. With sorted_keys, objects present one member per key
// in ascending byte order (as command arguments do); without, members come in
// stored order, repeats included.
class ValueSource final : public Source {
 public:
  ValueSource(const json::Value& root, bool sorted_keys);

  Result<json::Type> peek() override;
  Result<json::Value> take() override;
  Error invalid_type(std::string_view expected) override;
  Error fail(std::string message) override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status end_positional() override;
  Status begin_object() override;
  Result<std::optional<std::string>> next_key() override;
  Status enter_value() override;
  Result<std::size_t> read_enum(std::span<const std::string_view> names, bool empty_map_is_unit) override;
  bool merges_repeated_keys() const override { return sorted_keys_; }

 private:
  struct Frame {
    const json::Value* container;
    std::vector<const json::Member*> members;
    std::size_t index = 0;
  };
  const json::Value* current_;
  const json::Member* pending_ = nullptr;
  bool sorted_keys_;
  std::vector<Frame> frames_;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

// The enumeration rules on one parsed value: a string naming a value, or an
// object of exactly one entry whose key names a value and whose value is null
// (or {} when empty_map_is_unit). Messages: "invalid type: {}, expected string
// or map", "invalid value: map, expected map with a single key",
// "unknown variant `{}`, expected {}", "invalid type: {}, expected unit".
Result<std::size_t> enum_from_value(const json::Value& value, std::span<const std::string_view> names,
                                    bool empty_map_is_unit, bool sorted_keys);

// Reads one record with the declared keys: an object (each key once, all
// required) or a positional array of exactly keys.size() values. `record` is
// the type's name, e.g. "Config", used in "struct Config" and
// "struct Config with 5 elements". read_field reads the value of field i.
Status read_record(Source& source, std::string_view record, std::span<const std::string_view> keys,
                   const std::function<Status(Source&, std::size_t)>& read_field);

// Field readers: "a string", "a boolean", "u32" (integers only), and lists
// ("a sequence") whose elements are read by read_element in order.
Result<std::string> read_string(Source& source);
Result<bool> read_bool(Source& source);
Result<std::uint32_t> read_u32(Source& source);
Status read_list(Source& source, const std::function<Status(Source&)>& read_element);

}  // namespace tf::strict
