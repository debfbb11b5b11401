// The JSON value type, the text cursor and parser, the writers and the
// lenient reading helpers declared in json.h.
#include "model/json.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "model/text.h"

namespace tf::json {

namespace {

// The findings that say the text is not valid Unicode.
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kLoneTrailingSurrogate = "lone trailing surrogate in hex escape";

}  // namespace

// Each finding is compared as a prefix of the message, because error_here appends " at line {l}
// column {c}" after it. Changing the text of the three constants changes which errors this
// reports.
bool is_unicode_error(const Error& error) {
  for (std::string_view finding : {kInvalidCodePoint, kLoneLeadingSurrogate, kLoneTrailingSurrogate}) {
    if (error.message.compare(0, finding.size(), finding) == 0) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Value

Value Value::null() { return Value{}; }

// Each factory starts from a default Value and sets only the type and the one payload field for
// that type. The other payload fields keep their defaults.
Value Value::from_bool(bool b) {
  Value v;
  v.type = Type::boolean;
  v.boolean = b;
  return v;
}

Value Value::from_u64(std::uint64_t n) {
  Value v;
  v.type = Type::integer;
  v.magnitude = n;
  return v;
}

// The magnitude is negated in unsigned arithmetic so that INT64_MIN needs no signed negation. For
// n = INT64_MIN, 0 - 2^63 wraps to 2^63, and the result is negative with magnitude
// 9223372036854775808. For n = -5 the result is negative with magnitude 5.
Value Value::from_i64(std::int64_t n) {
  Value v;
  v.type = Type::integer;
  v.negative = n < 0;
  v.magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  return v;
}

Value Value::from_double(double d) {
  Value v;
  v.type = Type::floating;
  v.floating = d;
  return v;
}

Value Value::from_string(std::string s) {
  Value v;
  v.type = Type::string;
  v.string = std::move(s);
  return v;
}

Value Value::make_array() {
  Value v;
  v.type = Type::array;
  return v;
}

Value Value::make_object() {
  Value v;
  v.type = Type::object;
  return v;
}

Value Value::make_array(std::vector<Value> items) {
  Value v;
  v.type = Type::array;
  v.array = std::move(items);
  return v;
}

Value Value::make_object(std::vector<Member> members) {
  Value v;
  v.type = Type::object;
  v.object = std::move(members);
  return v;
}

// A negative integer gives nullopt, not an error. get_u64 is the variant that explains why.
std::optional<std::uint64_t> Value::as_u64() const {
  if (type != Type::integer || negative) return std::nullopt;
  return magnitude;
}

// A negative magnitude may reach 2^63. That one value is special-cased because casting 2^63 to
// int64 before negating would not fit. Example: negative with magnitude 9223372036854775808 gives
// INT64_MIN, while positive with the same magnitude gives nullopt.
std::optional<std::int64_t> Value::as_i64() const {
  if (type != Type::integer) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
  }
  if (magnitude == kMax + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(magnitude);
}

// Integers convert through their magnitude, so values above 2^53 may round to the nearest double.
std::optional<double> Value::as_double() const {
  if (type == Type::floating) return floating;
  if (type != Type::integer) return std::nullopt;
  double d = static_cast<double>(magnitude);
  return negative ? -d : d;
}

// Linear search that returns the first member with the key in stored order. sorted_members keeps
// the last one instead. The pointer lives in the object vector, so a later add can invalidate it.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : object)
    if (m.key == key) return &m.value;
  return nullptr;
}

// The returned reference points into the object vector and is invalidated by the next add on the
// same value.
Value& Value::add(std::string key, Value value) {
  assert(type == Type::object);
  object.push_back(Member{std::move(key), std::move(value)});
  return object.back().value;
}

Value& Value::push(Value value) {
  assert(type == Type::array);
  array.push_back(std::move(value));
  return array.back();
}

// Comparison is structural and order-sensitive. Objects must have the same keys in the same order,
// duplicates included. Floating values use ==, so NaN never equals itself and 0.0 equals -0.0.
bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Type::null_value:
      return true;
    case Type::boolean:
      return a.boolean == b.boolean;
    case Type::integer:
      return a.negative == b.negative && a.magnitude == b.magnitude;
    case Type::floating:
      return a.floating == b.floating;
    case Type::string:
      return a.string == b.string;
    case Type::array:
      return a.array == b.array;
    case Type::object:
      if (a.object.size() != b.object.size()) return false;
      for (std::size_t i = 0; i < a.object.size(); ++i)
        if (a.object[i].key != b.object[i].key || !(a.object[i].value == b.object[i].value)) return false;
      return true;
  }
  return false;
}

// Returns pointers into object.object, valid only while that vector is unchanged. Keys are
// ascending by byte with one entry per key. Example: members b=1, a=2, b=3 give a=2 then b=3.
std::vector<const Member*> sorted_members(const Value& object) {
  std::vector<const Member*> members;
  members.reserve(object.object.size());
  for (const Member& m : object.object) members.push_back(&m);
  // Stable sort keeps repeats in document order; the last of each run wins.
  std::stable_sort(members.begin(), members.end(),
                   [](const Member* x, const Member* y) { return x->key < y->key; });
  std::vector<const Member*> unique;
  unique.reserve(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    // Within a run of equal keys, only the last entry is pushed.
    if (i + 1 < members.size() && members[i + 1]->key == members[i]->key) continue;
    unique.push_back(members[i]);
  }
  return unique;
}

// Recurses into arrays and objects. Array order is kept, while every nested object is rebuilt
// through sorted_members, so its keys are ascending and duplicates collapse to the last value.
Value sorted_copy(const Value& value) {
  if (value.type == Type::array) {
    Value out = Value::make_array();
    out.array.reserve(value.array.size());
    for (const Value& item : value.array) out.array.push_back(sorted_copy(item));
    return out;
  }
  if (value.type == Type::object) {
    Value out = Value::make_object();
    for (const Member* m : sorted_members(value)) out.add(m->key, sorted_copy(m->value));
    return out;
  }
  return value;
}

// ---------------------------------------------------------------------------
// Cursor

namespace {

// Only the four JSON whitespace bytes count as whitespace.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for any byte that is not a hex digit; read_hex4 turns that into "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string position_suffix(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(end - line_start);
}

Cursor::Cursor(std::string_view text) : text_(text) {}

// Uses pos_, which after a consumed byte names the column of that byte.
Error Cursor::error_here(std::string message) const {
  return make_error(message + position_suffix(text_, pos_));
}

// Adds one to pos_ so the column names the byte that was only peeked and not consumed. Example:
// "}" at offset 0 reports column 1 rather than 0.
Error Cursor::error_at_next(std::string message) const {
  return make_error(message + position_suffix(text_, std::min(text_.size(), pos_ + 1)));
}

// Skipping whitespace advances pos_, so every caller that peeks also moves past leading
// whitespace. The byte is returned as unsigned so bytes of 0x80 and above stay distinct from the
// -1 end marker.
int Cursor::peek_byte() {
  while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return -1;
  return static_cast<unsigned char>(text_[pos_]);
}

// Precondition: a byte remains. Callers only consume right after peek_byte has seen one.
void Cursor::consume_byte() {
  assert(pos_ < text_.size());
  ++pos_;
}

// Classifies by the first byte only. '-' or a digit reports integer even for "1.5"; the number
// reader decides integer or floating later. Literals are not checked here.
Result<Type> Cursor::peek_type() {
  int c = peek_byte();
  switch (c) {
    case -1:
      return error_here("EOF while parsing a value");
    case 'n':
      return Type::null_value;
    case 't':
    case 'f':
      return Type::boolean;
    case '"':
      return Type::string;
    case '[':
      return Type::array;
    case '{':
      return Type::object;
    default:
      if (c == '-' || is_digit(c)) return Type::integer;
      return error_at_next("expected value");
  }
}

// The first byte was already matched by read_value and is consumed here. Example: "nul" ends with
// "EOF while parsing a value", and "nulx" fails at the 'x'.
Status Cursor::read_literal(std::string_view rest) {
  consume_byte();
  for (char expected : rest) {
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    char c = text_[pos_++];
    if (c != expected) return error_here("expected ident");
  }
  return ok_status();
}

// Precondition: the cursor sits on the opening quote. The result is the unescaped content, and the
// cursor ends just past the closing quote.
Result<std::string> Cursor::read_string_token() {
  assert(pos_ < text_.size() && text_[pos_] == '"');
  consume_byte();
  std::string out;
  while (true) {
    std::size_t run = pos_;
    while (run < text_.size()) {
      unsigned char b = static_cast<unsigned char>(text_[run]);
      // Plain printable ASCII is copied in bulk runs. Quote, backslash, control bytes and
      // non-ASCII bytes each stop the run for separate handling.
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++run;
    }
    out.append(text_.substr(pos_, run - pos_));
    pos_ = run;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    unsigned char b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return out;
    }
    if (b < 0x20) {
      // Steps past the control byte so the reported column names it.
      ++pos_;
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (b >= 0x80) {
      std::size_t end = pos_;
      // next_code_point moves end past one well-formed UTF-8 sequence. The bytes are copied
      // unchanged, not re-encoded.
      if (!next_code_point(text_, end)) {
        ++pos_;
        return error_here(std::string(kInvalidCodePoint));
      }
      out.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    // Escape sequence.
    ++pos_;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto read_hex4 = [&]() -> Result<std::uint32_t> {
          std::uint32_t value = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
            int h = hex_value(text_[pos_++]);
            if (h < 0) return error_here("invalid escape");
            value = value * 16 + static_cast<std::uint32_t>(h);
          }
          return value;
        };
        TF_TRY(first, read_hex4());
        std::uint32_t cp = first;
        // A trailing surrogate with no leading surrogate before it is rejected.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here(std::string(kLoneTrailingSurrogate));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return error_here(std::string(kLoneLeadingSurrogate));
          pos_ += 2;
          TF_TRY(second, read_hex4());
          if (second < 0xDC00 || second > 0xDFFF) return error_here(std::string(kLoneLeadingSurrogate));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00);
        }
        out += utf8_of(static_cast<char32_t>(cp));
        break;
      }
      default:
        return error_here("invalid escape");
    }
  }
}

// Follows the JSON number grammar: an optional '-', then either a single 0 or digits without a
// leading zero, then an optional fraction and exponent. Example: "01" fails with "invalid number"
// at the second digit.
Result<Value> Cursor::read_number_token() {
  std::size_t start = pos_;
  auto at = [&](std::size_t i) -> int {
    return i < text_.size() ? static_cast<unsigned char>(text_[i]) : -1;
  };
  bool negative = false;
  if (at(pos_) == '-') {
    negative = true;
    ++pos_;
  }
  if (at(pos_) == -1) return error_here("EOF while parsing a value");
  if (at(pos_) == '0') {
    ++pos_;
    if (is_digit(at(pos_))) return error_at_next("invalid number");
  } else if (is_digit(at(pos_))) {
    while (is_digit(at(pos_))) ++pos_;
  } else {
    return error_at_next("invalid number");
  }
  std::size_t int_end = pos_;
  bool is_float = false;
  if (at(pos_) == '.') {
    ++pos_;
    if (!is_digit(at(pos_))) return error_at_next("invalid number");
    while (is_digit(at(pos_))) ++pos_;
    is_float = true;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    ++pos_;
    if (at(pos_) == '+' || at(pos_) == '-') ++pos_;
    if (!is_digit(at(pos_))) return error_at_next("invalid number");
    while (is_digit(at(pos_))) ++pos_;
    is_float = true;
  }
  std::string_view lexeme = text_.substr(start, pos_ - start);
  std::string_view digits = text_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
  // Numbers with no fraction or exponent become integers. The exception is "-0", which goes to the
  // floating path so its sign survives as -0.0.
  if (!is_float && !(negative && digits == "0")) {
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : digits) {
      std::uint64_t d = static_cast<std::uint64_t>(c - '0');
      // This is the overflow check for magnitude * 10 + d, done without overflowing. Digits past
      // 2^64 - 1 set overflow, and the lexeme is then read as a double.
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + d;
    }
    constexpr std::uint64_t kNegLimit = std::uint64_t{1} << 63;
    // A negative integer fits only up to magnitude 2^63, the size of INT64_MIN. Anything larger,
    // like an overflowing positive, becomes a floating value.
    if (!overflow && (!negative || magnitude <= kNegLimit)) {
      Value v;
      v.type = Type::integer;
      v.negative = negative;
      v.magnitude = magnitude;
      return v;
    }
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
  // from_chars does not say whether an out-of-range value overflowed or underflowed, so the code
  // works this out from the position of the first nonzero digit. Example: "12e400" has decimal
  // exponent 2-1-0+400 = 401, which is above 0, so it is out of range. "0.00012e-400" has
  // 1-1-4-400 = -404, so it becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Either far too large or too small to be represented: decide which by
    // the decimal exponent of the first significant digit.
    std::string_view mantissa = lexeme.substr(negative ? 1 : 0);
    std::size_t exp_pos = mantissa.find_first_of("eE");
    std::string_view mant = mantissa.substr(0, exp_pos);
    long long exponent = 0;
    if (exp_pos != std::string_view::npos) {
      std::string_view e = mantissa.substr(exp_pos + 1);
      bool eneg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      // The exponent is clamped at one billion so that very long exponent digit strings cannot
      // overflow long long.
      for (char c : e) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      if (eneg) exponent = -exponent;
    }
    std::size_t point = mant.find('.');
    long long int_digits = static_cast<long long>(point == std::string_view::npos ? mant.size() : point);
    long long first_significant = 0;
    for (char c : mant) {
      if (c == '.') continue;
      if (c != '0') break;
      ++first_significant;
    }
    long long decimal_exponent = int_digits - 1 - first_significant + exponent;
    if (decimal_exponent > 0) return error_here("number out of range");
    // An underflow becomes a zero with the sign of the lexeme.
    d = negative ? -0.0 : 0.0;
  } else if (ec != std::errc() || ptr != lexeme.data() + lexeme.size()) {
    return error_here("invalid number");
  }
  return Value::from_double(d);
}

// Precondition: peek_byte has just seen '['. The depth limit is checked before consuming, and each
// open container pushes one flag onto first_. next_element then pops that flag at ']'.
Status Cursor::begin_array() {
  int c = peek_byte();
  assert(c == '[');
  (void)c;
  if (depth_ >= kMaxDepth) return error_at_next("recursion limit exceeded");
  consume_byte();
  ++depth_;
  first_.push_back(true);
  return ok_status();
}

// A true result obliges the caller to read exactly one value next. A false result means the ']'
// was consumed and this array's flag and depth were removed. Example: "[1,]" fails with "trailing
// comma".
Result<bool> Cursor::next_element() {
  assert(!first_.empty());
  int c = peek_byte();
  if (c == -1) return error_here("EOF while parsing a list");
  if (c == ']') {
    consume_byte();
    first_.pop_back();
    --depth_;
    return false;
  }
  // The first element needs no comma. Every later one must be preceded by one.
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (c != ',') return error_at_next("expected `,` or `]`");
  consume_byte();
  c = peek_byte();
  if (c == ']') return error_at_next("trailing comma");
  if (c == -1) return error_here("EOF while parsing a value");
  return true;
}

Status Cursor::begin_object() {
  int c = peek_byte();
  assert(c == '{');
  (void)c;
  if (depth_ >= kMaxDepth) return error_at_next("recursion limit exceeded");
  consume_byte();
  ++depth_;
  first_.push_back(true);
  return ok_status();
}

// An empty optional means '}' was consumed and the object is closed. With a key, the caller must
// call value_colon and then read one value before calling next_key again. Repeated keys are
// returned each time they appear.
Result<std::optional<std::string>> Cursor::next_key() {
  assert(!first_.empty());
  int c = peek_byte();
  if (c == -1) return error_here("EOF while parsing an object");
  if (c == '}') {
    consume_byte();
    first_.pop_back();
    --depth_;
    return std::optional<std::string>{};
  }
  if (!first_.back()) {
    if (c != ',') return error_at_next("expected `,` or `}`");
    consume_byte();
    c = peek_byte();
    if (c == '}') return error_at_next("trailing comma");
    if (c == -1) return error_here("EOF while parsing an object");
  }
  // The flag is cleared before the key is validated, so any entry after this one must start with a
  // comma.
  first_.back() = false;
  if (c != '"') return error_at_next("key must be a string");
  TF_TRY(key, read_string_token());
  return std::optional<std::string>(std::move(key));
}

Status Cursor::value_colon() {
  int c = peek_byte();
  if (c == -1) return error_here("EOF while parsing an object");
  if (c != ':') return error_at_next("expected `:`");
  consume_byte();
  return ok_status();
}

// peek_type skips whitespace and rejects end of text, so text_[pos_] is the value's first byte
// here. Nesting recurses through begin_array and begin_object, which bounds it by kMaxDepth.
// Object members keep document order, duplicates included.
Result<Value> Cursor::read_value() {
  TF_TRY_STATUS(peek_type());
  switch (text_[pos_]) {
    case 'n': {
      TF_TRY_STATUS(read_literal("ull"));
      return Value::null();
    }
    case 't': {
      TF_TRY_STATUS(read_literal("rue"));
      return Value::from_bool(true);
    }
    case 'f': {
      TF_TRY_STATUS(read_literal("alse"));
      return Value::from_bool(false);
    }
    case '"': {
      TF_TRY(s, read_string_token());
      return Value::from_string(std::move(s));
    }
    case '[': {
      TF_TRY_STATUS(begin_array());
      Value out = Value::make_array();
      while (true) {
        TF_TRY(more, next_element());
        if (!more) break;
        TF_TRY(item, read_value());
        out.array.push_back(std::move(item));
      }
      return out;
    }
    case '{': {
      TF_TRY_STATUS(begin_object());
      Value out = Value::make_object();
      while (true) {
        TF_TRY(key, next_key());
        if (!key.has_value()) break;
        TF_TRY_STATUS(value_colon());
        TF_TRY(item, read_value());
        out.object.push_back(Member{std::move(*key), std::move(item)});
      }
      return out;
    }
    default:
      return read_number_token();
  }
}

// The value is fully parsed and validated, then discarded.
Status Cursor::skip_value() {
  TF_TRY_STATUS(read_value());
  return ok_status();
}

// Only whitespace may follow the value. Example: "1 2" fails with "trailing characters" at the
// '2'.
Status Cursor::finish() {
  if (peek_byte() != -1) return error_at_next("trailing characters");
  return ok_status();
}

// Parses one complete document. The first syntax error ends it with its position.
Result<Value> parse(std::string_view text) {
  Cursor cursor(text);
  auto value = cursor.read_value();
  if (!value.ok()) return value;
  TF_TRY_STATUS(cursor.finish());
  return value;
}

// ---------------------------------------------------------------------------
// Writing

void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes 0x20 and above other than quote and backslash are copied verbatim. This includes UTF-8
    // sequences and '/'. run marks the first byte not yet flushed to out.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text.substr(run));
  out += '"';
}

// 24 bytes holds the 20 digits of the largest uint64.
void write_u64(std::string& out, std::uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Non-finite values become null, and zero becomes "0.0" or "-0.0". Otherwise it takes the shortest
// round-trip digits and places the point positionally for decimal exponents -5 to 15. Examples:
// 100 gives "100.0", 1.5 gives "1.5" and 0.001 gives "0.001". Outside that range it writes
// scientific form, so 1e16 gives "1e+16" and 1.25e-7 gives "1.25e-7".
std::string format_double(double d) {
  if (!std::isfinite(d)) return "null";
  std::string out;
  if (std::signbit(d)) out += '-';
  d = std::fabs(d);
  if (d == 0.0) return out + "0.0";
  // Shortest round-trip digits in scientific form: "d[.ddd]e±XX".
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  assert(r.ec == std::errc());
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e_pos = sci.find('e');
  assert(e_pos != std::string_view::npos);
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  bool exp_negative = exp_text[0] == '-';
  // Skips the sign character, which scientific to_chars always writes after 'e'.
  for (char c : exp_text.substr(1)) exponent = exponent * 10 + (c - '0');
  if (exp_negative) exponent = -exponent;
  const int n = static_cast<int>(digits.size());
  if (exponent >= -5 && exponent <= 15) {
    // All digits sit left of the point, so the number is padded with zeros and ends in ".0" to
    // stay floating.
    if (n <= exponent + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    } else if (exponent >= 0) {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(exponent < 0 ? -exponent : exponent);
  return out;
}

void write_double(std::string& out, double d) { out += format_double(d); }

// Writes members in stored order, duplicates included, with no whitespace. Output is only
// key-sorted if the value came from sorted_copy.
void write_compact(std::string& out, const Value& value) {
  switch (value.type) {
    case Type::null_value:
      out += "null";
      return;
    case Type::boolean:
      out += value.boolean ? "true" : "false";
      return;
    case Type::integer:
      if (value.negative) out += '-';
      write_u64(out, value.magnitude);
      return;
    case Type::floating:
      write_double(out, value.floating);
      return;
    case Type::string:
      write_string(out, value.string);
      return;
    case Type::array: {
      out += '[';
      bool first = true;
      for (const Value& item : value.array) {
        if (!first) out += ',';
        first = false;
        write_compact(out, item);
      }
      out += ']';
      return;
    }
    case Type::object: {
      out += '{';
      bool first = true;
      for (const Member& m : value.object) {
        if (!first) out += ',';
        first = false;
        write_string(out, m.key);
        out += ':';
        write_compact(out, m.value);
      }
      out += '}';
      return;
    }
  }
}

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

namespace {

// Indents two spaces per level and writes no trailing newline. Empty arrays and objects, and all
// scalars, fall through to compact form. Example: {"a":[1]} becomes "{\n  \"a\": [\n    1\n
// ]\n}".
void write_indented(std::string& out, const Value& value, std::size_t level) {
  auto newline = [&](std::size_t depth) {
    out += '\n';
    out.append(depth * 2, ' ');
  };
  if (value.type == Type::array && !value.array.empty()) {
    out += '[';
    bool first = true;
    for (const Value& item : value.array) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      write_indented(out, item, level + 1);
    }
    newline(level);
    out += ']';
    return;
  }
  if (value.type == Type::object && !value.object.empty()) {
    out += '{';
    bool first = true;
    for (const Member& m : value.object) {
      if (!first) out += ',';
      first = false;
      newline(level + 1);
      write_string(out, m.key);
      out += ": ";
      write_indented(out, m.value, level + 1);
    }
    newline(level);
    out += '}';
    return;
  }
  write_compact(out, value);
}

}  // namespace

std::string to_indented(const Value& value) {
  std::string out;
  write_indented(out, value, 0);
  return out;
}

// ---------------------------------------------------------------------------
// Reading helpers

std::string describe(const Value& value) {
  // Produces the "found" part of error messages. A string is quoted but its content is inserted
  // without escaping.
  switch (value.type) {
    case Type::null_value:
      return "null";
    case Type::boolean:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case Type::integer: {
      std::string out = "integer `";
      if (value.negative) out += '-';
      write_u64(out, value.magnitude);
      return out + "`";
    }
    case Type::floating:
      return "floating point `" + format_double(value.floating) + "`";
    case Type::string:
      return "string \"" + value.string + "\"";
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Value& found, std::string_view expected) {
  return make_error("invalid type: " + describe(found) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view key) { return make_error("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) {
  return make_error("duplicate field `" + std::string(key) + "`");
}

namespace {

// Used when the value is an integer but lies outside the requested range; a wrong type goes
// through invalid_type instead.
Error invalid_integer_value(const Value& found, std::string_view expected) {
  return make_error("invalid value: " + describe(found) + ", expected " + std::string(expected));
}

}  // namespace

// Floating values, even whole ones like 1.0, fail with "invalid type". Negative integers fail with
// "invalid value". Example: -1 gives "invalid value: integer `-1`, expected u64".
Result<std::uint64_t> get_u64(const Value& value) {
  if (value.type != Type::integer) return invalid_type(value, "u64");
  if (value.negative) return invalid_integer_value(value, "u64");
  return value.magnitude;
}

Result<std::int64_t> get_i64(const Value& value) {
  if (value.type != Type::integer) return invalid_type(value, "i64");
  auto n = value.as_i64();
  if (!n) return invalid_integer_value(value, "i64");
  return *n;
}

// The accepted range is 0 to 4294967295. Example: 4294967296 fails with "invalid value".
Result<std::uint32_t> get_u32(const Value& value) {
  if (value.type != Type::integer) return invalid_type(value, "u32");
  if (value.negative || value.magnitude > std::numeric_limits<std::uint32_t>::max())
    return invalid_integer_value(value, "u32");
  return static_cast<std::uint32_t>(value.magnitude);
}

// Unlike the integer getters, this also accepts integers and converts them to double.
Result<double> get_f64(const Value& value) {
  auto d = value.as_double();
  if (!d) return invalid_type(value, "f64");
  return *d;
}

Result<bool> get_bool(const Value& value) {
  if (value.type != Type::boolean) return invalid_type(value, "a boolean");
  return value.boolean;
}

Result<std::string> get_string(const Value& value) {
  if (value.type != Type::string) return invalid_type(value, "a string");
  return value.string;
}

// Accepts either a positional array with exactly one element per key, or an object. In the object
// form, unknown keys are ignored, keys absent from the object stay null for the caller to handle,
// and a known key repeated gives "duplicate field". The returned pointers point into value.
// Example: keys a, b with [1] gives "invalid length 1, expected {record} with 2 elements".
Result<std::vector<const Value*>> lenient_record(const Value& value, std::string_view record,
                                                 std::span<const std::string_view> keys) {
  std::vector<const Value*> fields(keys.size(), nullptr);
  if (value.type == Type::array) {
    if (value.array.size() != keys.size()) {
      return make_error("invalid length " + std::to_string(value.array.size()) + ", expected " +
                        std::string(record) + " with " + std::to_string(keys.size()) +
                        (keys.size() == 1 ? " element" : " elements"));
    }
    for (std::size_t i = 0; i < keys.size(); ++i) fields[i] = &value.array[i];
    return fields;
  }
  if (value.type != Type::object) return invalid_type(value, record);
  for (const Member& m : value.object) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (m.key != keys[i]) continue;
      if (fields[i] != nullptr) return duplicate_field(keys[i]);
      fields[i] = &m.value;
      // Each member can fill at most one slot, since all keys differ, so the search stops at the
      // first match.
      break;
    }
  }
  return fields;
}

}  // namespace tf::json
