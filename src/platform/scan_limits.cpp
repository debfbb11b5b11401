// The name filter shared by folder scans and native watches.
#include "platform/scan_limits.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tf {
namespace {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequences.
bool is_well_formed_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t second_min = 0x80;
    std::uint8_t second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) second_min = 0xA0;  // overlong
      if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;  // overlong
      if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (n - i < length) return false;
    const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
    if (second < second_min || second > second_max) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

// ASCII-only lower-casing is exact here: the suffixes are ASCII, and the only
// non-ASCII characters whose lower case is ASCII (KELVIN SIGN -> "k") or
// starts with ASCII (LATIN CAPITAL I WITH DOT -> "i" + U+0307) cannot form
// the end of one of these suffixes.
bool ends_with_ascii_case_insensitive(std::string_view name, std::string_view lower_suffix) {
  if (name.size() < lower_suffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - lower_suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_suffix[i]) return false;
  }
  return true;
}

constexpr std::array<std::string_view, 6> kTemporarySuffixes = {
    ".part", ".partial", ".crdownload", ".download", ".tmp", ".temp"};

}  // namespace

bool is_skipped_entry_name(std::string_view name) {
  if (!is_well_formed_utf8(name)) return false;
  if (!name.empty() && name.front() == '.') return true;
  for (std::string_view suffix : kTemporarySuffixes) {
    if (ends_with_ascii_case_insensitive(name, suffix)) return true;
  }
  return false;
}

}  // namespace tf
