// The program's own JSON layer: a parsed value type, a strict RFC 8259 text
// parser with line/column positions and a nesting limit, a pull cursor over
// JSON text for readers that must react to each token in document order, the
// compact and two-space indented writers, and small helpers for reading
// records leniently from a parsed value.
//
// Reading messages follow one vocabulary throughout the program:
//   "invalid type: {found}, expected {what}", "invalid value: {found}, expected {what}",
//   "missing field `{}`", "duplicate field `{}`", "invalid length {}, expected {}",
// where {found} is describe(value): "null", "boolean `true`", "integer `5`",
// "floating point `1.0`", "string \"text\"", "sequence" or "map".
// Failures of a JSON text carry the suffix " at line {} column {}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tf::json {

// Deepest nesting of arrays and objects the parser and the cursor accept.
inline constexpr int kMaxDepth = 128;

enum class Type { null_value, boolean, integer, floating, string, array, object };

struct Member;

// One parsed JSON value. Numbers keep their lexical kind: a number written
// without fraction or exponent that fits in 64 bits (unsigned, or signed when
// negative) is an integer and is held exactly; every other number (1.0, 1e3,
// -0, 18446744073709551616) is floating. Object members keep document order
// and may repeat a key (the parser does not merge them); use find() for the
// first occurrence, or sorted_members() for the order command arguments use.
struct Value {
  Type type = Type::null_value;
  bool boolean = false;
  // Integer: negative is true only for values below zero; magnitude is the
  // absolute value (at most 2^63 when negative).
  bool negative = false;
  std::uint64_t magnitude = 0;
  double floating = 0.0;
  std::string string;
  std::vector<Value> array;
  std::vector<Member> object;

  // Declared here and defaulted once Member is complete, so that no compiler
  // instantiates vector<Member> members while Member is still incomplete.
  Value();
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value null();
  static Value from_bool(bool b);
  static Value from_u64(std::uint64_t n);
  static Value from_i64(std::int64_t n);
  static Value from_double(double d);
  static Value from_string(std::string s);
  static Value make_array();
  static Value make_array(std::vector<Value> items);
  static Value make_object();
  static Value make_object(std::vector<Member> members);

  bool is_null() const { return type == Type::null_value; }
  bool is_bool() const { return type == Type::boolean; }
  bool is_integer() const { return type == Type::integer; }
  bool is_floating() const { return type == Type::floating; }
  bool is_number() const { return is_integer() || is_floating(); }
  bool is_string() const { return type == Type::string; }
  bool is_array() const { return type == Type::array; }
  bool is_object() const { return type == Type::object; }

  // The integer when it is one and fits the target type.
  std::optional<std::uint64_t> as_u64() const;
  std::optional<std::int64_t> as_i64() const;
  // Any number as the nearest double.
  std::optional<double> as_double() const;

  // First member with this key, or null. Only for objects.
  const Value* find(std::string_view key) const;
  // Appends a member (objects only; does not check for repeats).
  Value& add(std::string key, Value value);
  // Appends an element (arrays only).
  Value& push(Value value);
};

struct Member {
  std::string key;
  Value value;
};

inline Value::Value() = default;
inline Value::Value(const Value& other) = default;
inline Value::Value(Value&& other) noexcept = default;
inline Value& Value::operator=(const Value& other) = default;
inline Value& Value::operator=(Value&& other) noexcept = default;
inline Value::~Value() = default;

// Structural equality: same type and content; members compared in order;
// floating values compared as doubles (so -0.0 equals 0.0), integers exactly.
bool operator==(const Value& a, const Value& b);

// The members of an object as command arguments present them: one member per
// key (the last occurrence wins) in ascending byte order of the key.
std::vector<const Member*> sorted_members(const Value& object);

// Copy of a value with every object reduced to sorted_members() order.
Value sorted_copy(const Value& value);

// ---------------------------------------------------------------------------
// Parsing text.

// Parses one JSON document: optional whitespace (space, tab, line feed,
// carriage return), one value, optional whitespace. Strict RFC 8259: no
// comments, no trailing commas, no leading zeros, strings must be valid UTF-8
// without raw control characters, and nesting deeper than kMaxDepth is
// refused. Errors read "{message} at line {l} column {c}", e.g.
// "trailing characters at line 1 column 5", "expected value at line 1 column 1",
// "EOF while parsing a string at line 1 column 4".
Result<Value> parse(std::string_view text);

// True when `error`, as parse() or a Cursor gives it, says that the text is
// not valid Unicode: a byte sequence that is not UTF-8, or a UTF-16
// surrogate escape without its other half.
bool is_unicode_error(const Error& error);

// A pull cursor over one JSON text. Readers that must report the first
// problem in document order (an unknown key before a syntax error inside its
// value) walk the text with it. Every failing call returns an Error whose
// message already carries the position suffix; after a failure the cursor
// must not be used further.
//
// Positions: the line counts from 1; the column counts bytes from 1 and names
// the last byte the cursor consumed (for a problem at an unexpected byte, that
// byte itself).
class Cursor {
 public:
  explicit Cursor(std::string_view text);

  // The kind of the next value after whitespace, without consuming it; any
  // number reports Type::integer (read_value gives its exact kind). Errors: "EOF while parsing a value", "expected value".
  Result<Type> peek_type();
  // Next non-whitespace byte, or -1 at the end. Consumes the whitespace only.
  int peek_byte();
  // Consumes one byte (which peek_byte() returned).
  void consume_byte();

  // Reads a whole value of any kind (scalars and nested containers).
  Result<Value> read_value();
  // Skips a whole value of any kind.
  Status skip_value();

  // Arrays. begin_array consumes '['; next_element returns true when another
  // element follows (consuming a separating comma) and false at ']' (which it
  // consumes). Errors: "expected `,` or `]`", "trailing comma",
  // "EOF while parsing a list", "recursion limit exceeded".
  Status begin_array();
  Result<bool> next_element();

  // Objects. begin_object consumes '{'; next_key returns the next key
  // (unescaped; the colon is not yet consumed) or nullopt at '}' (consumed).
  // value_colon consumes the colon before a value. Errors: "key must be a
  // string", "expected `,` or `}`", "trailing comma", "expected `:`",
  // "EOF while parsing an object", "recursion limit exceeded".
  Status begin_object();
  Result<std::optional<std::string>> next_key();
  Status value_colon();

  // After the top-level value: only whitespace may follow, else
  // "trailing characters".
  Status finish();

  // An error with the position of the last consumed byte.
  Error error_here(std::string message) const;
  // An error with the position of the next unconsumed byte.
  Error error_at_next(std::string message) const;

 private:
  Result<std::string> read_string_token();
  Result<Value> read_number_token();
  Status read_literal(std::string_view rest);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  std::vector<bool> first_;  // per open container: no element seen yet
};

// " at line {l} column {c}" for the position just before byte index `end`
// (that is, naming byte end-1), as used by the cursor.
std::string position_suffix(std::string_view text, std::size_t end);

// ---------------------------------------------------------------------------
// Writing. Strings escape only '"', '\\' and bytes below 0x20 (\b \t \n \f \r,
// the rest as \u00xx with lowercase hex); every other byte is copied. Doubles
// use format_double; non-finite doubles are written as null.

void write_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t n);
void write_i64(std::string& out, std::int64_t n);
void write_double(std::string& out, double d);

// Shortest round-trip digits; plain notation when the decimal exponent is in
// -5..15 (integral values end in ".0"), otherwise d[.ddd]e±N. Examples:
// 30 -> "30.0", 1e15 -> "1000000000000000.0", 1e16 -> "1e+16",
// 0.000001 -> "1e-6", -0.0 -> "-0.0", NaN/inf -> "null".
std::string format_double(double d);

// Compact form: no whitespace at all; members in stored order.
void write_compact(std::string& out, const Value& value);
std::string to_compact(const Value& value);

// Two-space indented form: one member or element per line, ": " after keys,
// containers opened on their key's line and closed on a line of their own,
// empty containers as [] and {}, no final line break.
std::string to_indented(const Value& value);

// ---------------------------------------------------------------------------
// Reading helpers (lenient records and typed fields).

// "null", "boolean `true`", "integer `-3`", "floating point `1.0`",
// "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);

// "invalid type: {describe(found)}, expected {expected}".
Error invalid_type(const Value& found, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

// Typed field readers with the messages above; expected texts "u64", "i64",
// "u32", "f64", "a boolean", "a string". Integers out of range give
// "invalid value: integer `{}`, expected {}"; floating values are refused by
// the integer readers ("invalid type: floating point `1.0`, expected u64").
Result<std::uint64_t> get_u64(const Value& value);
Result<std::int64_t> get_i64(const Value& value);
Result<std::uint32_t> get_u32(const Value& value);
Result<double> get_f64(const Value& value);
Result<bool> get_bool(const Value& value);
Result<std::string> get_string(const Value& value);

// Lenient record reading: matches an object's members (any order, unknown
// keys skipped, a repeated known key refused with "duplicate field `{}`") or
// a positional array of exactly keys.size() elements ("invalid length {n},
// expected struct X with N elements" otherwise) against the declared keys.
// `record` names the record for messages, e.g. "struct Fingerprint"; any
// other JSON type gives "invalid type: {}, expected struct Fingerprint".
// The result holds one pointer per declared key, null where absent; the
// caller decides which keys are required (see missing_field).
Result<std::vector<const Value*>> lenient_record(const Value& value, std::string_view record,
                                                 std::span<const std::string_view> keys);

}  // namespace tf::json
