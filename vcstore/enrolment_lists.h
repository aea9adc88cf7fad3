// The two list files that make the version-control set-up survive a restart,
// both under the data root's config folder:
//   versioncontroldirs.cfg  one enrolled directory per line, optionally
//                           followed by " :: " and its policy (FormatPolicy);
//                           a directory inside the executable's folder is
//                           written relative to it
//   watchedfiles.cfg        one path per line of a file under a single-file
//                           watch
// Lines end with LF (readers accept CRLF); blank lines and lines whose first
// non-blank character is "#" are ignored.
//
// The writers rewrite a list whole through a temp file of its own and a replacing
// move, so a reader sees the old or the new list, never a mix. Each takes a
// lock file beside the list ("." + list name + ".lock") for its read, change
// and replace, so two processes rewriting one list never lose each other's
// entries. A list that exists but cannot be read is never rewritten.
#pragma once

#include <string>
#include <vector>

struct EnrolledDirEntry {
  std::string directory;  // absolute: a relative entry resolved against the executable's folder
  std::string policy;     // "" when the line has none (all defaults)
};

// The entry a line of the enrolled-directory list holds; false for a blank
// or comment line. `directory` is the text as written, not yet resolved.
bool ParseEnrolledDirLine(const std::string& line, EnrolledDirEntry& entry);

// The entries of DataVcDirsConfigPath(), in file order, each directory
// resolved with ResolveAbsolutePath; empty when the list is missing or
// unreadable.
std::vector<EnrolledDirEntry> ReadEnrolledDirs();

// Records that the absolute directory is enrolled with the policy text: its
// entry is replaced in place (later entries of the same directory dropped),
// or appended; comments, blank lines and other entries stay as they are. A
// list that already holds exactly this entry is not rewritten. False when the
// config folder cannot be made, the list exists but cannot be read, a text
// holds a line break or NUL, or the list cannot be replaced.
bool SaveEnrolledDirs(const std::string& directory, const std::string& policy);

// Takes every entry of the directory out of the enrolled-directory list: an
// entry whose directory, as written or resolved, is the directory as given
// or resolved. Comments, blank lines and other entries stay as they are; a
// list without such an entry is not rewritten. The count of entries
// removed, or -1 when the directory holds a line break or NUL, the list
// exists but cannot be read, or it cannot be replaced.
int RemoveEnrolledDir(const std::string& directory);

// DataConfigDir() + "/watchedfiles.cfg".
std::string WatchedFilesPath();

// The paths of the watched-file list, trimmed, in file order; empty when the
// list is missing or unreadable.
std::vector<std::string> ReadWatchedFiles();

// Adds the path (as given) at the end of the watched-file list, or removes
// every line that is the same path. Adding a listed path writes nothing;
// removing always rewrites the list, trimmed and without blank lines. False
// under the same conditions as SaveEnrolledDirs.
bool SaveWatchedFiles(const std::string& path, bool add);
