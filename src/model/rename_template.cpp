// Validation and rendering of rename templates.
#include "model/rename_template.h"

#include <array>
#include <cstdio>
#include <utility>

#include "model/path_rules.h"
#include "model/text.h"
#include "platform/local_time.h"
#include "platform/path_parts.h"

namespace tf {
namespace {

// The nine names allowed between braces, compared byte for byte with the whole brace contents, so
// "{Name}" or "{ name }" is unknown. TokenValues::find must answer each of them, or rendering
// would insert nothing for that token.
constexpr std::array<std::string_view, 9> kTokenNames = {
    "name", "ext", "year", "month", "day", "name:lower", "name:upper", "name:snake", "name:kebab"};

constexpr std::string_view kFilenameNotPath = "Rename templates must produce a filename, not a path.";

bool is_token_name(std::string_view name) {
  for (std::string_view token : kTokenNames) {
    if (name == token) return true;
  }
  return false;
}

// The next brace group without inner braces ("{" then one or more bytes
// other than braces, then "}") that starts at or after `from`: the leftmost
// match of \{[^{}]+\}. Returns the offsets of its "{" and "}".
std::optional<std::pair<std::size_t, std::size_t>> next_brace_group(std::string_view text,
                                                                    std::size_t from) {
  // Each "{" is tried in turn. If the next brace after it is another "{", or an adjacent "}" as in
  // "{}", the search moves on to the following "{". Example: in "a{{name}" the "{" at 1 is
  // followed by "{" at 2, so the result is (2, 7).
  for (std::size_t open = text.find('{', from); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    const std::size_t next = text.find_first_of("{}", open + 1);
    // When no brace follows, no later "{" can be closed either.
    if (next == std::string_view::npos) return std::nullopt;
    if (text[next] == '}' && next > open + 1) return std::pair{open, next};
  }
  return std::nullopt;
}

// Refuses C0 and C1 controls, DEL, path separators and the other listed characters; ":" is absent
// because validation allows it inside tokens only.
bool is_refused_character(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'/': case U'\\': case U'*': case U'?': case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return false;
  }
}

// The width in "%0*lld" is a minimum applied to the magnitude after any minus sign: (7, 2) gives
// "07", (-44, 4) gives "-0044", (12345, 4) gives "12345".
std::string zero_padded(std::int64_t value, int digits) {
  char text[32];
  if (value < 0) {
    std::snprintf(text, sizeof text, "-%0*lld", digits, static_cast<long long>(-value));
  } else {
    std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(value));
  }
  return text;
}

// Every token's text is computed before substitution; find maps a token name to its text, or to
// nullptr for a name it does not know.
struct TokenValues {
  std::string name, ext, lower, upper, snake, kebab, year, month, day;

  const std::string* find(std::string_view token) const {
    if (token == "name") return &name;
    if (token == "ext") return &ext;
    if (token == "name:lower") return &lower;
    if (token == "name:upper") return &upper;
    if (token == "name:snake") return &snake;
    if (token == "name:kebab") return &kebab;
    if (token == "year") return &year;
    if (token == "month") return &month;
    if (token == "day") return &day;
    return nullptr;
  }
};

}  // namespace

Status validate_rename_template(std::string_view text) {
  if (text.size() > kMaxRenameTemplateBytes || is_blank(text)) {
    return make_error("A rename template must contain between 1 and 240 bytes.");
  }

  std::size_t rest = 0;  // start of the text not yet scanned
  for (;;) {
    const std::size_t open = text.find('{', rest);
    if (open == std::string_view::npos) break;
    // A "}" in the gap since the previous token, e.g. "a}{name}", is reported as unbalanced before
    // this "{" is examined.
    if (text.substr(rest, open - rest).find('}') != std::string_view::npos) {
      return make_error("Unbalanced rename token.");
    }
    // The first "}" closes the group, so "{na{me}" has the contents "na{me" and fails as an
    // unknown token rather than as nesting.
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) return make_error("Unclosed rename token.");
    if (!is_token_name(text.substr(open + 1, close - open - 1))) {
      return make_error("Unknown rename token: " + std::string(text.substr(open, close - open + 1)));
    }
    rest = close + 1;
  }
  // A stray "}" after the last token, as in "name}", gets the filename message, not the unbalanced
  // one.
  if (text.find('}', rest) != std::string_view::npos) return make_error(std::string(kFilenameNotPath));

  std::size_t offset = 0;
  // next_code_point advances offset past each well-formed code point; ill-formed UTF-8 ends the
  // check with the filename message.
  while (offset < text.size()) {
    const std::optional<char32_t> c = next_code_point(text, offset);
    if (!c || is_refused_character(*c)) return make_error(std::string(kFilenameNotPath));
  }

  std::string outside_tokens;
  std::size_t copied = 0;
  // Strips the tokens with the same group search render uses, so this colon check sees exactly the
  // text render copies verbatim. Example: "{name:lower}:x" leaves ":x" and fails.
  for (auto group = next_brace_group(text, 0); group; group = next_brace_group(text, copied)) {
    outside_tokens.append(text.substr(copied, group->first - copied));
    copied = group->second + 1;
  }
  outside_tokens.append(text.substr(copied));
  if (outside_tokens.find(':') != std::string::npos) {
    return make_error("A colon is only allowed inside a supported rename token.");
  }
  return ok_status();
}

Result<std::string> render_rename_template(std::string_view template_text,
                                           std::string_view file_path,
                                           std::int64_t modified_seconds,
                                           std::uint32_t modified_nanos) {
  // After validation every brace group met below is a known token.
  TF_TRY_STATUS(validate_rename_template(template_text));

  const std::optional<std::string_view> file_name = last_path_component(file_path);
  if (!file_name) return make_error("Invalid filename.");
  const FileNameParts parts = split_file_name(*file_name);
  if (!is_valid_utf8(parts.stem)) return make_error("Invalid filename.");

  // Refused before the date lookup; the local date itself comes from modified_seconds alone.
  if (modified_nanos >= 1'000'000'000u) return make_error("File modification date is out of range.");
  const Result<LocalDate> date = local_date(modified_seconds);
  if (!date) return make_error("File modification date is out of range.");

  TokenValues values;
  values.name = std::string(parts.stem);
  // An empty extension still yields ".", so "report." renders {ext} as ".".
  if (parts.extension && is_valid_utf8(*parts.extension)) {
    values.ext = "." + std::string(*parts.extension);
  }
  values.lower = to_lower(parts.stem);
  values.upper = to_upper(parts.stem);
  values.snake = join_name_words(parts.stem, U'_');
  values.kebab = join_name_words(parts.stem, U'-');
  // Year 987 becomes "0987"; month 3 becomes "03".
  values.year = zero_padded(date->year, 4);
  values.month = zero_padded(date->month, 2);
  values.day = zero_padded(date->day, 2);

  std::string result;
  std::size_t copied = 0;
  // The search continues in template_text from just past the last token, so text already appended
  // to result is never searched.
  for (auto group = next_brace_group(template_text, 0); group;
       group = next_brace_group(template_text, copied)) {
    result.append(template_text.substr(copied, group->first - copied));
    const std::string_view token =
        template_text.substr(group->first + 1, group->second - group->first - 1);
    if (const std::string* value = values.find(token)) result.append(*value);
    copied = group->second + 1;
  }
  result.append(template_text.substr(copied));

  // The finished name is checked as a whole, because validation saw only the template while the
  // inserted values come from the file name and date.
  TF_TRY_STATUS(check_portable_filename(result));
  return result;
}

// Works on the lower-cased copy. Any non-alphanumeric or ill-formed code point sets break_seen,
// and one separator is written only before a word that follows a break and an earlier word.
// Example with '_': "__My  File-2" gives "my_file_2".
std::string join_name_words(std::string_view text, char32_t separator) {
  const std::string lower = to_lower(text);
  const std::string separator_text = utf8_of(separator);
  std::string out;
  bool break_seen = false;
  std::size_t offset = 0;
  while (offset < lower.size()) {
    const std::size_t start = offset;
    const std::optional<char32_t> c = next_code_point(lower, offset);
    if (!c || !is_alphanumeric(*c)) {
      break_seen = true;
      continue;
    }
    if (break_seen && !out.empty()) out += separator_text;
    break_seen = false;
    out.append(lower, start, offset - start);
  }
  return out;
}

FileNameParts split_file_name(std::string_view name) {
  // ".." is handled first: rfind would find the dot at 1 and split it into stem "." and extension
  // ".".
  if (name == "..") return {name, std::nullopt};
  const std::size_t dot = name.rfind('.');
  // dot == 0 is a leading-dot name such as ".profile". Otherwise the last dot splits:
  // "archive.tar.gz" gives stem "archive.tar" and extension "gz".
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace tf
