// Line reads never end inside a character: UTF-8 files with 2-, 3- and
// 4-byte characters, with and without a byte-order mark, read by lines with
// every buffer size from 2 to 16 bytes in single-byte and multibyte
// languages. Narrow text is UTF-8 in every language, so a piece that ends
// inside a character gives that character back to the file. glibc's iconv
// judges every piece.

#include "coretools/lang.h"
#include "coretools/pfa.h"

#include "ct_testutil.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

namespace {

using cttest::TempDir;
using cttest::writeFile;

// True when glibc's iconv takes the bytes as whole UTF-8 characters.
bool wholeUtf8(const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string in = bytes;
    std::vector<char> out(4 * bytes.size() + 4);
    char* src = in.data();
    size_t left = in.size();
    char* dst = out.data();
    size_t room = out.size();
    const size_t done = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    return done != static_cast<size_t>(-1) && left == 0;
}

int utf8Length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
}

TEST(PfaLineReads, NoPieceEndsInsideACharacter) {
    // Every character length at every offset: runs of one to four ASCII
    // letters shift the characters that follow.
    std::string text;
    for (const char* character : {"é", "Д", "部", "€", "𝄞", "😀"})
        for (int shift = 0; shift < 4; ++shift)
            text += std::string(static_cast<size_t>(shift), 'a') + character + character;
    text += "\nline two ×部𝄞\n\nend 😀";
    ASSERT_TRUE(wholeUtf8(text));

    TempDir dir;
    const std::string path = dir.file("t.txt");
    const struct {
        const char* label;
        std::string bytes;
        int encoding;
    } files[] = {
        {"mark", "\xEF\xBB\xBF" + text, -4},
        {"mark, UTF-8 asked", "\xEF\xBB\xBF" + text, 1},
        {"UTF-8", text, 1},
    };
    for (const auto& file : files) {
        writeFile(path, file.bytes);
        for (const int language : {0, 1, 2, 11}) {
            const int before = lang_set_current(language);
            for (int size = 2; size <= 16; ++size) {
                SCOPED_TRACE(std::string(file.label) + ", language " + std::to_string(language) +
                             ", buffer " + std::to_string(size));
                pfa* h = pfa_new_from_name(path.c_str());
                ASSERT_NE(h, nullptr);
                ASSERT_EQ(pfa_put_encode(h, file.encoding), 0);
                ASSERT_EQ(pfa_fopen(h, 0, "r"), 0);
                std::string read;
                char buffer[17];
                for (int reads = 0; reads < 1000; ++reads) {
                    int got = 0;
                    const int status = pfa_fgets(h, size, &got, buffer);
                    if (status == PFA_E_QUIT)
                        break;
                    if (status == PFA_E_NOT_VALID) {
                        // Only a character longer than the buffer holds is
                        // refused; it stays for a larger read.
                        ASSERT_LT(read.size(), text.size());
                        ASSERT_GT(utf8Length(static_cast<unsigned char>(text[read.size()])),
                                  size - 1);
                        ASSERT_EQ(pfa_fgets(h, 16, &got, buffer), 0);
                    } else {
                        ASSERT_EQ(status, 0);
                    }
                    ASSERT_GT(got, 0);
                    const std::string piece(buffer, static_cast<size_t>(got));
                    EXPECT_TRUE(wholeUtf8(piece)) << "after \"" << read << "\": " << piece;
                    read += piece;
                }
                EXPECT_EQ(read, text);
                pfa_dispose(&h);
            }
            lang_set_current(before);
        }
    }
}

}  // namespace
