#pragma once
// Helpers shared by the container's sources (not part of its interface).

#include "coretools/ugcio.h"

// The coders' answers with failure kept apart from an empty result: the bytes
// produced, or -1 when the coder failed or is not bound.
int ugc_compress_piece(ugc_file* handle, const unsigned char* in, int count, unsigned char** out);
int ugc_compress_finish_checked(ugc_file* handle, unsigned char** out);
