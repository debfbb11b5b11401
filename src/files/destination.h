// Destination names and collisions. No step ever replaces an existing file:
// these functions decide whether a destination name is free (or is the
// source file itself), which numbered name to take when the rule keeps
// both files, and, before each file operation, whether a destination
// folder is still the real folder that was planned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "files/plan.h"
#include "files/scan.h"
#include "model/config.h"
#include "platform/error.h"

namespace tf {

// The highest number a numbered name takes ("name (9999).ext").
inline constexpr int kMaxCollisionNumber = 9999;

// True when an entry of any kind (a dangling link included) exists at
// `path` itself; a link at its end is not followed. A missing entry or a
// missing folder on the way gives false; any other failure gives "Cannot
// inspect destination {path}" with the system error as cause.
Result<bool> probe_destination(std::string_view path);

// The n-th numbered form of a file name, "{stem} ({n}){extension}", where
// `extension` is "." and the text after the name's last "." (unless that is
// its first character), or empty: "a.tar.gz" gives "a.tar (1).gz", "README"
// gives "README (1)" and "file." gives "file (1).". Under the keep-both
// policy an extension that is not valid UTF-8 counts as none.
std::string numbered_name(std::string_view stem, std::string_view extension, int n);

// The destination to use for `candidate`, a step starting at `source`:
//   - a candidate that does not exist and is not in `reserved` is returned
//     unchanged;
//   - a taken candidate (it exists, or is reserved) whose key equals the
//     source's key and whose file identity equals the source's is the
//     source itself and is returned unchanged (inspect_source failures of
//     either are returned);
//   - otherwise, without `keep_both`: "Destination already exists; nothing
//     will be overwritten: {candidate}";
//   - with `keep_both`: the first numbered name 1..9,999 in the
//     candidate's folder that neither exists nor is reserved. "Missing
//     destination parent." / "Invalid destination filename." when the
//     candidate has no folder / no file name or a stem that is not UTF-8;
//     a numbered name that check_portable_filename refuses fails at once
//     with its error; all taken: "Too many filename collisions; choose
//     another destination.".
// probe_destination failures are returned. Never adds to `reserved`.
Result<std::string> choose_destination_name(std::string_view candidate, std::string_view source,
                                            bool keep_both, const ReservedNames& reserved);

// Before an operation lands a file at `destination`: its folder must still
// be the real directory that was planned, reached without any link. Opens
// that folder once (open_folder_without_links) for the operation to act
// in, with the destination's name in it. First failure wins: "Missing
// destination directory." (no parent), "Invalid destination path." (parent
// not UTF-8), check_folder_path(parent)'s error unchanged; then, when the
// folder cannot be opened so: "Folder is unavailable: {parent}" with the
// system error as cause (it or a folder above it is missing or cannot be
// searched), "Not a regular directory (links are not allowed): {parent}"
// (the folder itself is a link or no folder), "The destination directory
// changed to a symbolic link." (a folder above it is a link), "Cannot
// resolve folder {parent}" with the system error as cause (any other
// failure, such as a folder that cannot be read).
Result<FolderEntry> open_destination_entry(std::string_view destination);

// open_destination_entry without keeping the folder open.
Status check_destination_dir(std::string_view destination);

// The plan of a saved run journal for resuming it (plan_from_progress),
// blocked when it is no longer safe. Never fails as a whole: the first
// failure becomes the plan's `blocked` text (sentence and causes joined by
// ": "). Checks: check_recoverable; then for each remaining step that is
// not a no-op and has a destination: check_destination_dir; for a move or
// copy, its folder must not be one of `folders` (resolved with must_exist
// false, a failure blocking) nor lie inside a recursive one: "A recovery
// destination is now inside a watched location."; choose_destination_name
// under the skip policy against `reserved` plus the keys of the earlier
// steps, so a destination that exists now or that another entry claimed
// blocks, unless it is the step's own source. Only an unblocked plan adds
// its destinations' keys to `reserved`.
FilePlan check_recovery_destination(const RunProgress& progress, const std::vector<Folder>& folders,
                                    ReservedNames& reserved);

}  // namespace tf
