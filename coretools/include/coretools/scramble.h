#pragma once
// Area runtime: text scrambling with a key built into the program.
//
// This hides a text from a glance and nothing more: single DES with blank padding under a key
// that ships in every copy of the program. It must never protect a secret (a password, a
// token, personal data); use an authenticated cipher with a key from the user's protected
// store for that.

// Writes the scrambled form of `text` as lower-case hexadecimal: 16 digits per started block
// of 8 bytes (the last block padded with blanks) and a terminator.
void scramble_text(const char* text, char* out);

// One 8-byte block through the DES block transformation in the decryption direction (round
// keys from the sixteenth to the first). Block bytes follow the DES bit numbering (most
// significant bit first); within each key byte the bits are numbered from the least
// significant. `in` and `out` may be the same buffer.
void des_block_transform(const unsigned char* in, const char* key, unsigned char* out);
