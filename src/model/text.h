// Unicode helpers for user-facing text held as UTF-8 in std::string:
// validity and lossy conversion, the blank test by the White_Space property,
// full case mapping with the root locale (never the process locale), and the
// character classes that name and word handling rely on.
//
// Functions that take "text" expect UTF-8. Where invalid bytes can reach them
// (paths read from the file system), they treat the input as its lossy
// conversion (see `lossy_utf8`) unless stated otherwise.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tf {

// The Unicode replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text: every ill-formed sequence becomes one U+FFFD, where
// a sequence is the longest prefix of a well-formed character that the bytes
// begin with (at least one byte). Valid input is returned unchanged.
std::string lossy_utf8(std::string_view bytes);

// Decodes the character that starts at `offset` and advances `offset` past
// it. Returns nullopt (advancing by the length of the ill-formed sequence, at
// least one byte) when the bytes there are not a well-formed character.
// Precondition: offset < text.size().
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& offset);

// Unicode properties of one character.
bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
bool is_numeric(char32_t c);      // general category Nd, Nl or No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// `text` without leading and trailing White_Space characters. Ill-formed
// bytes count as non-white.
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty after trimming White_Space characters.
bool is_blank(std::string_view text);

// Full Unicode case mappings with the root locale: one character may become
// several ("ß" upper-cases to "SS"), and capital sigma lower-cases to final
// sigma at the end of a word. The result of a mapping is always valid UTF-8.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The UTF-8 text of one character. Precondition: c is a Unicode scalar value.
std::string utf8_of(char32_t c);

// True when the byte length of `text` lies in [min_bytes, max_bytes].
inline bool byte_length_within(std::string_view text, std::size_t min_bytes,
                               std::size_t max_bytes) {
  return text.size() >= min_bytes && text.size() <= max_bytes;
}

}  // namespace tf
