// The UUID text forms and version-4 generation.
#include "model/uuid.h"

#include <cstdio>

#include "platform/random.h"

namespace tf {
namespace {

// Nine bytes; parse_uuid compares it without regard to ASCII letter case.
constexpr std::string_view kUrnPrefix = "urn:uuid:";
// Byte offsets of the hyphens in the hyphenated form.
constexpr std::array<std::size_t, 4> kHyphenOffsets = {8, 13, 18, 23};

// The value 0 to 15 of one hexadecimal digit in either case, or -1 for any other byte so the
// caller can report it.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hyphen_offset(std::size_t offset) {
  for (std::size_t hyphen : kHyphenOffsets) {
    if (offset == hyphen) return true;
  }
  return false;
}

// Only A to Z are folded, so non-ASCII bytes must match exactly; texts of different lengths are
// never equal.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "`g`" for a printable ASCII byte, "byte 0xC3" for any other.
std::string show_byte(char c) {
  // Printable means 0x20 to 0x7E; control bytes, DEL and every byte of 0x80 or above get the
  // hexadecimal form.
  auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7f) return std::string("`") + c + "`";
  char text[16];
  std::snprintf(text, sizeof text, "byte 0x%02X", byte);
  return text;
}

Error bad_character(char c, std::size_t position) {
  return make_error("invalid character in UUID: expected a hexadecimal digit, found " + show_byte(c) +
                    " at position " + std::to_string(position));
}

// Reads the 32 digits of `body`, which is either the simple form or the
// hyphenated one; `base` is the body's byte offset in the whole text, for
// positions in messages.
Result<UuidBytes> parse_digits(std::string_view body, std::size_t base) {
  // The caller's length switch guarantees 32 or 36 bytes; with 36, the four hyphen offsets are
  // checked and skipped, leaving 32 digits in both forms.
  bool hyphenated = body.size() == 36;
  UuidBytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (hyphenated && is_hyphen_offset(i)) {
      if (body[i] != '-') {
        return make_error("invalid UUID: expected `-` at position " + std::to_string(base + i + 1) +
                          ", found " + show_byte(body[i]));
      }
      continue;
    }
    int value = hex_value(body[i]);
    if (value < 0) return bad_character(body[i], base + i + 1);
    // Even-numbered digits fill a byte's high nibble and odd ones its low nibble, so the digits
    // "a5" give 0xA5; bytes starts zeroed, so OR-ing each nibble in is enough.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return bytes;
}

}  // namespace

Result<UuidBytes> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32:
    case 36:
      return parse_digits(text, 0);
    case 38:
      // The braces are checked before any digit, so a bad brace is reported even when the body is
      // also wrong.
      if (text.front() != '{' || text.back() != '}') {
        return make_error("invalid UUID: a 38-character UUID must be enclosed in braces");
      }
      // The body starts at byte 1 of the text, so base 1 keeps reported positions counting within
      // the whole text.
      return parse_digits(text.substr(1, 36), 1);
    case 45:
      if (!equals_ignoring_ascii_case(text.substr(0, kUrnPrefix.size()), kUrnPrefix)) {
        return make_error("invalid UUID: a 45-character UUID must begin with `urn:uuid:`");
      }
      // The remaining 36 bytes take the hyphenated path, and base 9 keeps positions relative to
      // the whole text.
      return parse_digits(text.substr(kUrnPrefix.size()), kUrnPrefix.size());
    default:
      return make_error("invalid UUID length: expected 32, 36, 38 or 45 characters, found " +
                        std::to_string(text.size()));
  }
}

std::string format_uuid(const UuidBytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36 characters
    // in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

UuidBytes make_uuid_v4(UuidBytes random) {
  // The high nibble of byte 6 holds the version; the top two bits of byte 8 become binary 10 for
  // the variant, and every other bit stays random.
  random[6] = static_cast<std::uint8_t>((random[6] & 0x0f) | 0x40);
  random[8] = static_cast<std::uint8_t>((random[8] & 0x3f) | 0x80);
  return random;
}

Result<std::string> new_uuid_v4() {
  UuidBytes random{};
  // On failure the random source's error is returned as is; only filled bytes are stamped and
  // formatted.
  TF_TRY_STATUS(fill_random_bytes(random));
  return format_uuid(make_uuid_v4(random));
}

}  // namespace tf
