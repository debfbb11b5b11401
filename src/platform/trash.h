// Sending a file to the desktop's trash (the freedesktop.org Trash), from
// where the user can restore it with the desktop's file manager. Nothing is
// ever deleted permanently and nothing is copied: when no trash folder on
// the file's own file system can take the file, the call fails and the file
// stays where it was.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/file_ops.h"
#include "platform/file_stat.h"

namespace tf {

// Moves the regular file `name` of the open folder `folder_fd` (any
// descriptor of a folder, O_PATH included) into the trash, acting only on
// that folder's entry: no path is resolved again, so a folder swapped for a
// link after the caller verified it cannot redirect the move.
//
// `original_path` is the file's absolute canonical path, recorded for
// restoring; `approved` is the file and version the caller approved
// (device, inode, length and modification time). The entry is read again
// (fstatat, no link followed) just before it is moved and refused with "The
// file changed after it was approved; it was left in place." unless it is
// still that regular file in that version; should another file take its
// name, or the file be written to, in the instant between that check and
// the move, the moved file is checked in the trash and put back.
//
// The trash used, on the file's own mount only:
//   - the home trash, $XDG_DATA_HOME/Trash (XDG_DATA_HOME when it is an
//     absolute path, else $HOME/.local/share; both read at every call),
//     when the file is on the same mount as the home data folder;
//   - otherwise, at the top folder of the file's mount, .Trash/$uid when
//     .Trash is a real sticky folder (not a link), else .Trash-$uid, which
//     must be a folder (not a link) owned by this user.
// Missing trash folders are created with mode 0700; folders below the home
// data folder and the top folder are opened without following links.
// files/ and info/ of the trash folder must belong to this user, whether
// found or made (read on the descriptors opened): one of another user's is
// refused with "The trash folder PATH belongs to another user; it was not
// used.", and .Trash/$uid with such a folder is passed over for
// .Trash-$uid.
//
// The information file info/NAME.trashinfo ("[Trash Info]", the
// percent-encoded Path -- absolute in the home trash, relative to the top
// folder in the others -- and the local DeletionDate) is created first,
// exclusively, written and flushed; then the file is moved to files/NAME
// with renameat2(RENAME_NOREPLACE), files/ is flushed and then the folder
// the file left (so that after a power cut the file is not back there as
// well); trash folders made by the call are flushed in their parents
// before anything is put in them. On a file system that refuses
// RENAME_NOREPLACE (NFS, most FUSE file systems) the file is moved as
// move_no_replace moves it there, into a folder of the caller's own
// (TargetFolder::own): linked, the link checked and flushed, and the
// file's own name removed only while it holds the approved version, each
// set aside first under the hidden names of `aside` (in the file's folder
// and in files/; random ones where it gives none); where hard links are
// refused too, a plain rename once the name was found free. NAME is the file's name, or on a
// collision "stem.N.ext" (N from 2), shortened where the information
// file's name would pass 255 bytes. A failure before the
// move removes the information file again; a failure after it (flushing,
// checking the moved file) leaves the file in the trash, restorable, and is
// reported all the same. Errors carry a sentence and, for system errors,
// the system's message as cause.
//
// With an `owner_tag` (up to 128 letters and digits) the information file
// also holds the line "X-Tidyframe-Run={owner_tag}", by which the caller
// can tell it as its own should a crash leave it without its file; it is
// then written whole under the hidden name info/.tidyframe-{owner_tag}
// first and published under its name (publish_own_entry), so that a crash
// leaves no information file that is not whole.
Status trash_entry(int folder_fd, std::string_view name, std::string_view original_path,
                   const ApprovedFile& approved, std::string_view owner_tag = {}, const AsideNames& aside = {});

// Clears what a crash while moving the file into the trash left there, on
// the mount of the open folder `folder_fd`: the hidden draft of
// `owner_tag`, and the information files of the names trash_entry gives
// the file `name` (its own name, then "stem.N.ext"), in that order up to
// the first that does not exist, that hold the line of `owner_tag` and
// whose file in files/ does not exist. Before such an information file
// goes, an entry under `link_aside` in files/ (the hidden name the move's
// fallback checks a link under; empty: none) is put back as
// put_back_set_aside does with its extra link dropped: a second name of a
// file goes, and a file with no other name goes back under the name its
// information file describes, which then stays. Each removal is flushed.
// Nothing else is touched. Errors carry a sentence and, for system errors,
// the system's message.
Status clear_trash_leftovers(int folder_fd, std::string_view name, std::string_view owner_tag,
                             std::string_view link_aside = {});

}  // namespace tf
