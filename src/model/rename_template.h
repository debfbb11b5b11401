// Rename templates: text with tokens in braces that stand for parts of a
// file's current name and for the local date of its last modification,
// rendered into a new file name (never a path).
//
// Tokens (names are case-sensitive):
//   {name}        the stem: the file name without its last extension
//   {ext}         "." and the last extension, or empty when there is none
//   {name:lower}  the stem in lower case (full Unicode mapping)
//   {name:upper}  the stem in upper case (full Unicode mapping, "ß" -> "SS")
//   {name:snake}  join_name_words(stem, '_')
//   {name:kebab}  join_name_words(stem, '-')
//   {year}        year of the local modification date, at least 4 digits
//   {month}       its month, 2 digits
//   {day}         its day of the month, 2 digits
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace tf {

// The longest template accepted, in bytes.
inline constexpr std::size_t kMaxRenameTemplateBytes = 240;

// Checks a template, first failure wins:
//   1. longer than 240 bytes or blank (White_Space only):
//      "A rename template must contain between 1 and 240 bytes."
//   2. token scan, left to right: a "}" before the next "{":
//      "Unbalanced rename token."; a "{" without a later "}":
//      "Unclosed rename token."; a brace group that is not one of the nine
//      tokens: "Unknown rename token: {group}" (braces included);
//   3. a "}" after the last token (or in a template without "{"), 4. a
//      control character (U+0000..U+001F, U+007F..U+009F), one of / \ * ? "
//      < > |, or ill-formed UTF-8:
//      "Rename templates must produce a filename, not a path."
//   5. a ":" outside the tokens:
//      "A colon is only allowed inside a supported rename token."
Status validate_rename_template(std::string_view template_text);

// Renders `template_text` for the file at `file_path` (only its last
// component is used) modified at `modified_seconds` + `modified_nanos` after
// the Unix epoch. In this order: the template's validation error; "Invalid
// filename." when the path has no last component (empty, "/", or ending in
// "." or "..") or the stem is not valid UTF-8 (an extension that is not is
// rendered as an empty {ext}); "File modification date is out of range."
// when the instant has no local date (checked even when no date token is
// used); then the result must pass check_portable_filename, whose error is
// returned unchanged. Token values are inserted once and never rescanned.
// Reads nothing from disk; the date is the machine's local date (TZ).
Result<std::string> render_rename_template(std::string_view template_text,
                                           std::string_view file_path,
                                           std::int64_t modified_seconds,
                                           std::uint32_t modified_nanos);

// Lower-cases `text` and joins its words, the runs of alphanumeric
// characters (Alphabetic, or general category Nd, Nl, No), with exactly one
// `separator`; nothing leads or trails, and a text without word characters
// gives "". Letter-case changes do not split words ("MyFile" -> "myfile").
std::string join_name_words(std::string_view text, char32_t separator);

// A file name split into stem and extension at its last ".". A name without
// a ".", with its only "." in front (".profile") or equal to ".." is all
// stem and has no extension; "report." has the stem "report" and an empty
// extension.
struct FileNameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;  // without the "."
};
FileNameParts split_file_name(std::string_view name);

}  // namespace tf
