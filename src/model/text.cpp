// Unicode helpers: UTF-8 decoding, lossy conversion, White_Space trimming,
// root-locale case mapping through ICU, and character classes.
#include "model/text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>

namespace tf {
namespace {

// The range of valid second bytes for a lead byte; later continuation bytes
// always lie in 0x80..0xBF.
struct LeadInfo {
  int length;  // 0 for a byte that cannot start a character
  unsigned char second_min;
  unsigned char second_max;
};

LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

struct CaseMapDeleter {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One shared case map for the root locale (""); ICU allows concurrent use of
// a const UCaseMap.
const UCaseMap* root_case_map() {
  static const std::unique_ptr<UCaseMap, CaseMapDeleter> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    assert(U_SUCCESS(status) && opened != nullptr);
    return std::unique_ptr<UCaseMap, CaseMapDeleter>(opened);
  }();
  return map.get();
}

using Utf8CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                     UErrorCode*);

std::string map_case(std::string_view text, Utf8CaseFunction function) {
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = lossy_utf8(text);
    text = valid;
  }
  if (text.empty()) return {};
  // Full mappings grow a text by at most a factor of three; start there and
  // retry with the exact size ICU reports should that ever be exceeded.
  std::string out(text.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = function(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                            text.data(), static_cast<int32_t>(text.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), '\0');
    status = U_ZERO_ERROR;
    length = function(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                      text.data(), static_cast<int32_t>(text.size()), &status);
  }
  assert(U_SUCCESS(status));
  out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return out;
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& offset) {
  assert(offset < text.size());
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(offset);
  const LeadInfo info = lead_info(lead);
  if (info.length == 0) {
    ++offset;
    return std::nullopt;
  }
  if (info.length == 1) {
    ++offset;
    return static_cast<char32_t>(lead);
  }
  char32_t value = lead & (0xFF >> (info.length + 1));
  for (int i = 1; i < info.length; ++i) {
    const std::size_t at = offset + static_cast<std::size_t>(i);
    const unsigned char min = i == 1 ? info.second_min : 0x80;
    const unsigned char max = i == 1 ? info.second_max : 0xBF;
    if (at >= text.size() || byte(at) < min || byte(at) > max) {
      offset = at;  // the maximal subpart ends before the offending byte
      return std::nullopt;
    }
    value = (value << 6) | (byte(at) & 0x3F);
  }
  offset += static_cast<std::size_t>(info.length);
  return value;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t offset = 0;
  // ASCII, the common case, needs no decoding.
  while (offset < bytes.size() && static_cast<unsigned char>(bytes[offset]) < 0x80) ++offset;
  while (offset < bytes.size()) {
    if (!next_code_point(bytes, offset)) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::size_t start = offset;
    if (next_code_point(bytes, offset)) {
      out.append(bytes.substr(start, offset - start));
    } else {
      out.append(kReplacementCharacter);
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)) != 0; }

bool is_numeric(char32_t c) {
  const int8_t category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
         category == U_OTHER_NUMBER;
}

std::string_view trim_white_space(std::string_view text) {
  // Find the first and one past the last non-white character.
  std::size_t first = text.size();
  std::size_t end = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t start = offset;
    const std::optional<char32_t> c = next_code_point(text, offset);
    if (!c || !is_white_space(*c)) {
      if (first == text.size()) first = start;
      end = offset;
    }
  }
  if (first == text.size()) return text.substr(text.size());
  return text.substr(first, end - first);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string to_lower(std::string_view text) {
  // ASCII (most file names) maps to ASCII by A-Z alone, as the full mapping
  // does; anything else goes through ICU.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  return map_case(text, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view text) { return map_case(text, ucasemap_utf8ToUpper); }

std::string utf8_of(char32_t c) {
  assert(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF));
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace tf
