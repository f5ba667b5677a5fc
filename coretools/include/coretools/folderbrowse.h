#pragma once
// Area text: the directory browser's folder menus: paths between the
// browser's slash form ("///C/dir/f.prt", "//srv/share") and the Windows
// backslash form.
//
// The path forms answer a buffer of their own (one per function, grown in
// steps of 260 units), overwritten by the next call and shared by all
// threads: a result belongs to the caller until its next call of the same
// function.

#include "coretools/cttypes.h"

constexpr int FOLDER_PATH_STEP = 260;  // growth of the path forms' buffers

// "///C/dir/f.prt" -> "C:\dir\f.prt"; any other '/' becomes '\'; a text
// without '/' is copied. Null for null.
const wchar16* path_to_backslash_form_w(const wchar16* path);
// "C:\dir\f.prt" -> "///C/dir/f.prt", "\\srv\share" -> "//srv/share", other
// backslashed texts with each run of '\' as one '/'; a drive-relative path
// ("C:rel") gives the empty text; a text without '\' or drive is copied.
// Null for null.
const wchar16* path_to_slash_form_w(const wchar16* path);
