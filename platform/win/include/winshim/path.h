// winshim/path.h: the path boundary between Windows texts and Linux paths.
//
// The system's logic keeps Windows texts (backslashes, drive letters, network
// names). Every call of this layer that touches the file system turns such a
// text into a Linux path here, and nowhere else:
//
//   "C:\Program Files\x"  -> $MHVX_DRIVE_C + "/Program Files/x"  (default "/")
//   "D:/a\b", "d:a"       -> $MHVX_DRIVE_D + "/a/b", "/a"         (no default:
//                            an unmapped drive other than C is an error; so
//                            is a drive whose folder is not absolute)
//   "\\server\share\p"    -> $MHVX_UNC_ROOT + "/server/share/p"  (default "/net")
//   "\\?\C:\x"            -> as "C:\x" (the long-path prefix is dropped)
//   "\top\x"              -> the current drive (C) + "/top/x"
//   "rel\x"               -> "rel/x" (relative to the current folder)
//   "/already/linux"      -> unchanged
//
// Windows texts are normalised by Windows' rules: "." dropped, ".." removed
// lexically and never above the drive or share root, doubled separators
// collapsed. A Linux path passes unchanged.
//
// toLinuxPath then resolves case insensitively: walking the path, when a
// component does not exist exactly, a case-insensitive match in the same
// folder is taken (the first in byte order); a component with no match ends
// the walk and the rest is kept as written (so new files can be created).
//
// The reverse (texts the system reads back: a process's executable, a current
// folder): the longest MHVX_DRIVE_X folder that prefixes the Linux path gives
// "X:" and the rest with "\"; otherwise "C:" and the whole path with "\".
//
// Bad input (an embedded NUL, a result longer than PATH_MAX, a malformed
// network name, an unmapped drive) gives false with errno set (EINVAL,
// ENAMETOOLONG, ENOENT); nothing is touched.
#pragma once

#include <string>
#include <string_view>

namespace winshim {

// Text-only mapping (no file-system access). False + errno on bad input.
bool mapPath(std::string_view text, std::string& out);
// mapPath, then the case-insensitive fallback on the file system.
bool toLinuxPath(std::string_view text, std::string& out);
// Convenience: the mapped path, or "" on bad input (errno set).
std::string toLinuxPath(std::string_view text);

// Linux path -> Windows text by the drive map (see above). A relative path is
// made absolute against the current folder first.
std::string toWindowsPath(std::string_view linuxPath);

// True when the text is in Windows form (drive letter, backslash, network
// name) rather than a plain Linux path.
bool isWindowsPathText(std::string_view text);

// Case-insensitive comparison of two Windows texts (ASCII and, beyond it,
// Unicode simple case folding).
bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace winshim
