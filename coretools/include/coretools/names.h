#pragma once
// File-name grammar.

// Removes one trailing '\' or '/'; 1 when removed. 0 for an empty string and,
// with keep_root, for a one-character string or when the character before
// the delimiter is '\', '/' or ':' (so "c:\" and "\\" keep theirs).
int remove_dir_delim(char* str, int keep_root);
// In place: style 3 turns '\' and '|' into '/', style 4 '/' and '|' into
// '\'; other styles change nothing.
void convert_path_delims(char* path, int style);
