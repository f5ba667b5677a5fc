// The scrambler's DES block transform against nettle's DES decryption given
// the key with the bits of each byte reversed (the transform numbers key-byte
// bits from the least significant), on random blocks and keys and on a
// published known-answer vector; the hexadecimal form by its rules.

#include "coretools/scramble.h"

#include <gtest/gtest.h>
#include <nettle/des.h>

#include <cstring>
#include <random>
#include <string>

namespace {

unsigned char reversed(unsigned char b) {
    unsigned char r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i))
            r |= static_cast<unsigned char>(0x80u >> i);
    return r;
}

void nettleDecrypt(const unsigned char key[8], const unsigned char in[8], unsigned char out[8]) {
    des_ctx ctx;
    des_set_key(&ctx, key);  // weak keys still set a schedule
    des_decrypt(&ctx, 8, out, in);
}

}  // namespace

TEST(DesTransform, MatchesNettleOnRandomBlocksAndKeys) {
    std::mt19937 random(46);
    for (int i = 0; i < 2000; ++i) {
        unsigned char key[8], ours[8], block[8], want[8], got[8];
        for (int j = 0; j < 8; ++j) {
            key[j] = static_cast<unsigned char>(random());
            block[j] = static_cast<unsigned char>(random());
            ours[j] = reversed(key[j]);
        }
        nettleDecrypt(key, block, want);
        des_block_transform(block, reinterpret_cast<const char*>(ours), got);
        ASSERT_EQ(std::memcmp(got, want, 8), 0) << i;
    }
}

TEST(DesTransform, PublishedKnownAnswerWithReversedKey) {
    // FIPS-style vector: key 133457799BBCDFF1 encrypts 0123456789ABCDEF to
    // 85E813540F0AB405; the transform decrypts.
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    const unsigned char cipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};
    const unsigned char plain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    char ours[8];
    for (int j = 0; j < 8; ++j)
        ours[j] = static_cast<char>(reversed(key[j]));
    unsigned char block[8];
    std::memcpy(block, cipher, 8);
    des_block_transform(block, ours, block);  // in place
    EXPECT_EQ(std::memcmp(block, plain, 8), 0);
}

TEST(Scramble, BlocksPaddingAndHex) {
    char a[64], b[64];
    scramble_text("", a);
    EXPECT_STREQ(a, "");
    scramble_text("abc", a);
    scramble_text("abc  ", b);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(std::strlen(a), 16u);
    scramble_text("abcdefgh", a);
    EXPECT_EQ(std::strlen(a), 16u);
    scramble_text("abcdefghi", b);
    EXPECT_EQ(std::strlen(b), 32u);
    EXPECT_EQ(std::string(b, 16), std::string(a));
    for (const char* p = b; *p; ++p)
        EXPECT_TRUE((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f')) << b;
    // Bytes of 0x80 and above are two digits each too.
    scramble_text("\xff\x80\x81", a);
    EXPECT_EQ(std::strlen(a), 16u);
}
