// The JSON layer: parser messages and positions, number kinds, the writers'
// exact forms, round trips and the lenient reading helpers.
#include "model/json.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace tf::json {
namespace {

// Accepted input comes back as "<ok: ...>" with its compact form instead of an error text, so a
// case that unexpectedly parses fails the comparison with a readable value rather than an empty
// string.
std::string parse_error(std::string_view text) {
  auto result = parse(text);
  if (result.ok()) return "<ok: " + to_compact(*result) + ">";
  return result.error().full_text();
}

TEST(JsonParseTest, SyntaxErrorsCarryMessageAndPosition) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Beyond plain syntax, the table pins what is refused: a leading byte-order mark, "//" comments,
  // "True", a leading '+', leading zeros, a bare '.' or exponent, and magnitudes such as 1e400
  // that overflow a double.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"{}x", "trailing characters at line 1 column 3"},
      {"{} \n {}", "trailing characters at line 2 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\n  \"a\": 1,\n  x\n}", "key must be a string at line 3 column 3"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"True", "expected value at line 1 column 1"},
      {"// c\n{}", "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.input), c.expected) << "input: " << c.input;
    // Exactly the findings about bytes and escapes that are not Unicode say so.
    const bool not_unicode = c.expected.find("unicode") != std::string::npos ||
                             c.expected.find("surrogate") != std::string::npos;
    // The input is parsed again because parse_error keeps only the text, and is_unicode_error
    // needs the error object itself.
    Result<Value> parsed = parse(c.input);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(is_unicode_error(parsed.error()), not_unicode) << "input: " << c.input;
  }
}

// kMaxDepth nested arrays still parse, and one more fails at column 129, the 129th '['. The object
// case repeats the five-byte opener {"a": 129 times, so its last '{' sits at column 5 × 128 + 1 =
// 641.
TEST(JsonParseTest, NestingIsLimited) {
  std::string ok_depth = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse(ok_depth).ok());
  std::string too_deep = std::string(kMaxDepth + 1, '[') + std::string(kMaxDepth + 1, ']');
  EXPECT_EQ(parse_error(too_deep), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  for (int i = 0; i <= kMaxDepth; ++i) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "recursion limit exceeded at line 1 column 641");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).ok());
}

// An integer literal is kept as a sign flag plus a 64-bit magnitude, covering -2^63 through
// 2^64-1. A literal one step outside that range becomes floating, and so does "-0", which has no
// integer form. The negative field is only checked for integers.
TEST(JsonParseTest, NumbersKeepTheirLexicalKind) {
  struct Case {
    std::string input;
    Type type;
    bool negative;
    std::uint64_t magnitude;
    double floating;
  };
  const Case cases[] = {
      {"0", Type::integer, false, 0, 0},
      {"7", Type::integer, false, 7, 0},
      {"-1", Type::integer, true, 1, 0},
      {"18446744073709551615", Type::integer, false, std::numeric_limits<std::uint64_t>::max(), 0},
      {"-9223372036854775808", Type::integer, true, std::uint64_t{1} << 63, 0},
      {"18446744073709551616", Type::floating, false, 0, 18446744073709551616.0},
      {"-9223372036854775809", Type::floating, false, 0, -9223372036854775809.0},
      {"-0", Type::floating, false, 0, -0.0},
      {"1.0", Type::floating, false, 0, 1.0},
      {"1e3", Type::floating, false, 0, 1000.0},
      {"1E+3", Type::floating, false, 0, 1000.0},
      {"2.5e-7", Type::floating, false, 0, 2.5e-7},
      {"1e-400", Type::floating, false, 0, 0.0},
      {"-1e-400", Type::floating, false, 0, -0.0},
  };
  for (const Case& c : cases) {
    auto v = parse(c.input);
    ASSERT_TRUE(v.ok()) << c.input;
    EXPECT_EQ(v->type, c.type) << c.input;
    if (c.type == Type::integer) {
      EXPECT_EQ(v->negative, c.negative) << c.input;
      EXPECT_EQ(v->magnitude, c.magnitude) << c.input;
    } else {
      // EXPECT_EQ treats -0.0 and 0.0 as equal, so the sign is compared separately through
      // signbit. This is what shows that "-0" and "-1e-400" keep a negative zero; unlike 1e400,
      // the underflow gives zero instead of an error.
      EXPECT_EQ(v->floating, c.floating) << c.input;
      EXPECT_EQ(std::signbit(v->floating), std::signbit(c.floating)) << c.input;
    }
  }
  // as_i64 accepts exactly down to -2^63 and refuses the u64 maximum; as_u64 refuses any negative
  // integer.
  EXPECT_EQ(parse("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse("18446744073709551615")->as_i64(), std::nullopt);
  EXPECT_EQ(parse("-1")->as_u64(), std::nullopt);
}

// The text repeats key "b", and both members stay in document order, while find returns the first
// one. The leading space and the trailing "\r\n" are accepted as white space. The surrogate-pair
// escape is combined into a single four-byte sequence in the result.
TEST(JsonParseTest, StringsAreUnescapedAndObjectsKeepDocumentOrder) {
  auto v = parse(" {\"b\" : \"\\u00e9\\ud83d\\ude00\\/\\\"\\\\\\b\\f\\n\\r\\t\", \"a\":[true,false,null], \"b\":1}\r\n");
  ASSERT_TRUE(v.ok()) << v.error().full_text();
  ASSERT_EQ(v->object.size(), 3u);
  EXPECT_EQ(v->object[0].key, "b");
  EXPECT_EQ(v->object[0].value.string, "\xc3\xa9\xf0\x9f\x98\x80/\"\\\b\f\n\r\t");
  EXPECT_EQ(v->object[1].key, "a");
  EXPECT_EQ(to_compact(v->object[1].value), "[true,false,null]");
  EXPECT_EQ(v->object[2].key, "b");
  EXPECT_EQ(v->find("b"), &v->object[0].value);
  // Raw multi-byte UTF-8 passes through unchanged.
  EXPECT_EQ(parse("\"\xe2\x82\xac\xf0\x9f\x98\x80\"")->string, "\xe2\x82\xac\xf0\x9f\x98\x80");
}

// Keys are compared byte by byte, so "B" (0x42) sorts before "a" (0x61), and the non-ASCII key,
// whose first byte is 0x80 or above, sorts last. For the repeated "b" only the later value, 4, is
// kept. sorted_copy also sorts objects nested inside arrays and inside other objects.
TEST(JsonValueTest, SortedMembersKeepTheLastOccurrenceInByteOrder) {
  auto v = parse(R"({"b":1,"a":2,"B":3,"b":4,"\u00e9":5})");
  ASSERT_TRUE(v.ok());
  auto members = sorted_members(*v);
  std::string keys;
  for (const Member* m : members) keys += m->key + "=" + to_compact(m->value) + ";";
  EXPECT_EQ(keys, "B=3;a=2;b=4;\xc3\xa9=5;");
  EXPECT_EQ(to_compact(sorted_copy(*parse(R"([{"z":{"y":1,"x":2},"a":0}])"))), R"([{"a":0,"z":{"x":2,"y":1}}])");
}

TEST(JsonWriteTest, StringsEscapeOnlyQuoteBackslashAndControlBytes) {
  std::string out;
  write_string(out, std::string("a\"b\\c\td\x01\x1f\x1b\x7f/\xc3\xa9\n\r\b\f") + std::string(1, '\0'));
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\u0001\\u001f\\u001b\x7f/\xc3\xa9\\n\\r\\b\\f\\u0000\"");
}

// Digits are the shortest that read back exactly. Plain decimal is used from 1e-5 up to just below
// 1e16, and an integral value then keeps ".0" so that it reads back as floating. Outside that
// range the exponent form drops ".0", writes '+' for positive exponents and pads no zeros, for
// example "1e-6" and "1e+16". Infinities and NaN become null.
TEST(JsonWriteTest, DoublesUseShortestDigitsAndTheExponentRule) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {30.0, "30.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {0.3, "0.3"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.5, "0.5"},
      {36499.25, "36499.25"},
      {36500.0, "36500.0"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e300, "1e+300"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {2.5e-7, "2.5e-7"},
      {-2.5e-7, "-2.5e-7"},
      {18446744073709551616.0, "1.8446744073709552e+19"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_double(c.value), c.expected) << c.expected;
}

// The fixed seed makes the 20000 bit patterns repeatable. Non-finite patterns are skipped because
// they are written as null. Comparing raw bits catches a lost sign on zero or a subnormal that
// drifts by one unit, which an equality test on doubles would miss.
TEST(JsonWriteTest, DoublesReadBackBitForBit) {
  std::mt19937_64 random(12345);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = format_double(d);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    ASSERT_TRUE(back->is_floating()) << text;
    std::uint64_t back_bits;
    std::memcpy(&back_bits, &back->floating, sizeof back_bits);
    ASSERT_EQ(back_bits, bits) << text;
  }
}

// The compact writer reproduces the input byte for byte: no white space, and members in document
// order. The indented writer uses two spaces per level and ": " after keys, keeps empty containers
// as "[]" and "{}", and adds no newline around a lone scalar.
TEST(JsonWriteTest, CompactAndIndentedForms) {
  const char* text = R"({"format":"x","n":[],"o":{},"list":[1,-2,1.5,{"k":null}],"t":true})";
  auto v = parse(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_compact(*v), text);
  EXPECT_EQ(to_indented(*v),
            "{\n"
            "  \"format\": \"x\",\n"
            "  \"n\": [],\n"
            "  \"o\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    {\n"
            "      \"k\": null\n"
            "    }\n"
            "  ],\n"
            "  \"t\": true\n"
            "}");
  EXPECT_EQ(to_indented(Value::from_string("a")), "\"a\"");
  // The indented text reads back to the same value.
  EXPECT_EQ(*parse(to_indented(*v)), *v);
}

TEST(JsonWriteTest, ParsedCompactTextRoundTrips) {
  const char* texts[] = {
      R"({"a":[1,-9223372036854775808,18446744073709551615,-0.0,1e+16,0.1],"b":"\"\\\u0001"})",
      R"([null,true,false,"",[],{},[[]],{"":{}}])",
      R"({"dup":1,"dup":2})",
  };
  for (const char* text : texts) {
    auto v = parse(text);
    ASSERT_TRUE(v.ok()) << text;
    EXPECT_EQ(to_compact(*v), text);
  }
}

// Messages name the found kind, the value where there is one, and the wanted type. A wrong kind is
// "invalid type", while an integer out of range is "invalid value". get_f64 converts integers, so
// the u64 maximum becomes 1.8446744073709552e+19, but the integer readers refuse even an integral
// float such as 1.0.
TEST(JsonReadHelpersTest, TypedReadersDescribeWhatTheyFound) {
  struct Case {
    std::string input;
    std::string u64, i64, u32, f64, boolean, string;
  };
  const Case cases[] = {
      {"5", "5", "5", "5", "5.0", "invalid type: integer `5`, expected a boolean",
       "invalid type: integer `5`, expected a string"},
      {"-1", "invalid value: integer `-1`, expected u64", "-1", "invalid value: integer `-1`, expected u32", "-1.0",
       "invalid type: integer `-1`, expected a boolean", "invalid type: integer `-1`, expected a string"},
      {"4294967296", "4294967296", "4294967296", "invalid value: integer `4294967296`, expected u32", "4294967296.0",
       "invalid type: integer `4294967296`, expected a boolean",
       "invalid type: integer `4294967296`, expected a string"},
      {"18446744073709551615", "18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected i64",
       "invalid value: integer `18446744073709551615`, expected u32", "1.8446744073709552e+19",
       "invalid type: integer `18446744073709551615`, expected a boolean",
       "invalid type: integer `18446744073709551615`, expected a string"},
      {"1.0", "invalid type: floating point `1.0`, expected u64", "invalid type: floating point `1.0`, expected i64",
       "invalid type: floating point `1.0`, expected u32", "1.0",
       "invalid type: floating point `1.0`, expected a boolean",
       "invalid type: floating point `1.0`, expected a string"},
      {"\"x\"", "invalid type: string \"x\", expected u64", "invalid type: string \"x\", expected i64",
       "invalid type: string \"x\", expected u32", "invalid type: string \"x\", expected f64",
       "invalid type: string \"x\", expected a boolean", "x"},
      {"true", "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected i64",
       "invalid type: boolean `true`, expected u32", "invalid type: boolean `true`, expected f64", "true",
       "invalid type: boolean `true`, expected a string"},
      {"null", "invalid type: null, expected u64", "invalid type: null, expected i64",
       "invalid type: null, expected u32", "invalid type: null, expected f64",
       "invalid type: null, expected a boolean", "invalid type: null, expected a string"},
      {"[]", "invalid type: sequence, expected u64", "invalid type: sequence, expected i64",
       "invalid type: sequence, expected u32", "invalid type: sequence, expected f64",
       "invalid type: sequence, expected a boolean", "invalid type: sequence, expected a string"},
      {"{}", "invalid type: map, expected u64", "invalid type: map, expected i64", "invalid type: map, expected u32",
       "invalid type: map, expected f64", "invalid type: map, expected a boolean",
       "invalid type: map, expected a string"},
  };
  // The lambda turns either outcome of a reader into one comparable string. For success, if
  // constexpr picks the format from the result's value type: bools as true or false, strings as
  // they are, doubles through format_double, and other numbers through std::to_string.
  auto text = [](const auto& r) -> std::string {
    if (!r.ok()) return r.error().full_text();
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, bool>) return *r ? "true" : "false";
    else if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, std::string>) return *r;
    else if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, double>) return format_double(*r);
    else return std::to_string(*r);
  };
  for (const Case& c : cases) {
    auto v = parse(c.input);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(text(get_u64(*v)), c.u64) << c.input;
    EXPECT_EQ(text(get_i64(*v)), c.i64) << c.input;
    EXPECT_EQ(text(get_u32(*v)), c.u32) << c.input;
    EXPECT_EQ(text(get_f64(*v)), c.f64) << c.input;
    EXPECT_EQ(text(get_bool(*v)), c.boolean) << c.input;
    EXPECT_EQ(text(get_string(*v)), c.string) << c.input;
  }
}

// An object yields one slot per key, in the order of `keys`. A missing key gives a null pointer,
// shown as "-". Unknown keys are ignored even when repeated, but a repeated known key is an error.
// An array is read by position and must have exactly keys.size() elements. Any other kind fails
// with the description passed in.
TEST(JsonReadHelpersTest, LenientRecordSkipsUnknownKeysAndRefusesRepeats) {
  const std::string_view keys[] = {"length", "fileId"};
  struct Case {
    std::string input;
    std::string expected;  // "length,fileId" compact values ("-" when absent) or the error
  };
  const Case cases[] = {
      {R"({"fileId":"x","extra":{"deep":[1]},"length":3})", "3,\"x\""},
      {R"({"length":3})", "3,-"},
      {R"([3,"x"])", "3,\"x\""},
      {R"([3])", "invalid length 1, expected struct Fingerprint with 2 elements"},
      {R"([3,"x",1])", "invalid length 3, expected struct Fingerprint with 2 elements"},
      {R"({"length":3,"length":3})", "duplicate field `length`"},
      {R"({"extra":1,"extra":2})", "-,-"},
      {R"("text")", "invalid type: string \"text\", expected struct Fingerprint"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.input);
    ASSERT_TRUE(v.ok());
    auto fields = lenient_record(*v, "struct Fingerprint", keys);
    std::string got;
    if (!fields.ok()) {
      got = fields.error().full_text();
    } else {
      for (std::size_t i = 0; i < fields->size(); ++i)
        got += (i ? "," : "") + ((*fields)[i] ? to_compact(*(*fields)[i]) : std::string("-"));
    }
    EXPECT_EQ(got, c.expected) << c.input;
  }
  // missing_field builds the error for an absent required key; only its message form is fixed
  // here.
  EXPECT_EQ(missing_field("uncertain").full_text(), "missing field `uncertain`");
}

}  // namespace
}  // namespace tf::json
