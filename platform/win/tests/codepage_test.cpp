/*
 * Compares the code page conversions with glibc's iconv and then checks the Windows calling
 * contract. The oracle tests build lists of byte codes, decode them with iconv and with
 * MultiByteToWideChar, and send the characters iconv accepted back through WideCharToMultiByte.
 * Differences are gathered and reported together, so one bad table entry doesn't hide the rest.
 * The remaining tests cover sizes, flags, last errors, default characters and lead bytes. The
 * native code page is shared state, and the test that changes it sets UTF-8 again.
 */
#include "winshim/codepage.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs iconv over a file of lines, one character per line; answers the lines
// (an unconvertible character gives an empty or ASCII-only line: -c drops it).
std::vector<std::string> iconvLines(const std::vector<std::string>& in, const char* from,
                                    const char* to) {
    // A failed temporary file or command gives too few lines instead of an error; callers notice
    // because they compare the line count with their input.
    char name[] = "/tmp/winshim-iconv-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return {};
    close(fd);
    {
        // The inner scope closes the stream, so the data is on file before iconv opens it.
        std::ofstream f(name, std::ios::binary);
        for (const auto& s : in)
            f << s << '\n';
    }
    std::string cmd = std::string("iconv -c -f ") + from + " -t " + to + " " + name;
    FILE* p = popen(cmd.c_str(), "r");
    std::string all;
    char buf[65536];
    size_t n;
    // Read as raw blocks, since the output can hold NUL bytes that string functions would stop at.
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        all.append(buf, n);
    if (p)
        pclose(p);
    std::remove(name);
    std::vector<std::string> lines;
    std::istringstream ss(all);
    std::string line;
    // Results are matched to the input by line number, so an input that contained a line feed
    // would shift all later ones.
    while (std::getline(ss, line))
        lines.push_back(line);
    return lines;
}

// Counts each mismatch but keeps the text of the first 8 only, so a broken table gives a readable
// message with the true total.
struct Mismatches {
    int count = 0;
    std::string first;
    void add(const std::string& what) {
        if (count++ < 8)
            first += what + "\n";
    }
};

std::string hex(const std::string& s) {
    std::string out;
    char b[4];
    // Going through unsigned char matters: a negative char would be widened with its sign, and
    // 0x81 would print as FFFFFF81 instead of 81.
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

// Every double-byte code of the table against glibc iconv, both directions.
void compareWithIconv(UINT cp, const char* iconvName, const std::vector<std::string>& codes,
                      int expectAtLeast) {
    auto forward = iconvLines(codes, iconvName, "UTF-8");
    // A fatal assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(forward.size(), codes.size()) << iconvName;
    Mismatches bad;
    std::vector<std::string> chars, charCodes;
    for (size_t i = 0; i < codes.size(); ++i) {
        std::u16string oracle = winshim::toUtf16(forward[i]);
        // A real pair decodes to one non-ASCII character, held in one UTF-16 unit or in two that
        // start with a high surrogate. ASCII means iconv dropped the lead byte and read the trail
        // alone.
        bool valid = !oracle.empty() && oracle[0] >= 0x80 &&
                     (oracle.size() == 1 || (oracle.size() == 2 && (oracle[0] & 0xFC00) == 0xD800));
        // iconv -c drops a bad lead byte and may read the trail alone as a
        // half-width katakana: that is not a character of the pair.
        unsigned char trail = static_cast<unsigned char>(codes[i][1]);
        // The half-width katakana lie in the same order in both sets: trail 0xB1 gives 0xFF61 +
        // 0x10 = U+FF71. Such a result is the trail byte on its own.
        if (cp == 932 && trail >= 0xA1 && trail <= 0xDF &&
            oracle == std::u16string(1, char16_t(0xFF61 + trail - 0xA1)))
            valid = false;
        char16_t out[4];
        int n = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, codes[i].data(), 2, out, 4);
        std::u16string ours(out, n > 0 ? static_cast<size_t>(n) : 0);
        // Where iconv has a character, ours must be the same; where it has none, the strict call
        // must answer 0.
        if (valid ? ours != oracle : n != 0)
            bad.add(hex(codes[i]) + " iconv=" + hex(forward[i]) +
                    " ours=" + hex(winshim::toUtf8(ours)));
        if (valid) {
            chars.push_back(forward[i]);
            charCodes.push_back(codes[i]);
        }
    }
    EXPECT_EQ(bad.count, 0) << iconvName << " forward:\n" << bad.first;
    // Guards against an empty success: if both sides refused everything, there would be no
    // mismatch to report.
    EXPECT_GE(static_cast<int>(chars.size()), expectAtLeast);

    // The way back is compared with iconv's own answer and not with the starting code, because
    // several codes of a page can stand for one character and only one of them is written.
    auto backward = iconvLines(chars, "UTF-8", iconvName);
    ASSERT_EQ(backward.size(), chars.size());
    Mismatches badBack;
    for (size_t i = 0; i < chars.size(); ++i) {
        std::u16string w = winshim::toUtf16(chars[i]);
        char buf[8];
        BOOL used = FALSE;
        int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), buf, sizeof buf,
                                    nullptr, &used);
        std::string ours(buf, n > 0 ? static_cast<size_t>(n) : 0);
        // The used flag must stay false too; otherwise the bytes came from the default character
        // and not from the table.
        if (ours != backward[i] || used)
            badBack.add(hex(chars[i]) + " iconv=" + hex(backward[i]) + " ours=" + hex(ours));
    }
    EXPECT_EQ(badBack.count, 0) << iconvName << " backward:\n" << badBack.first;
}

TEST(CodePagesOracle, ShiftJis932AgainstIconvCP932) {
    std::vector<std::string> codes;
    for (int lead = 0x81; lead <= 0xEF; ++lead) {
        // 0xA0 to 0xDF don't start a pair in code page 932; half-width katakana are single bytes
        // there. That leaves 31 + 16 = 47 lead bytes, with 188 trail bytes each, or 8836 codes.
        if (lead > 0x9F && lead < 0xE0)
            continue;
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            if (trail == 0x7F)
                continue;
            codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        }
    }
    compareWithIconv(932, "CP932", codes, 6879);
}

// Every single byte and every lead byte with every trail byte (0x7F too)
// against glibc's CP932: the control codes 0x1A, 0x1C and 0x7F stay
// themselves (Windows' mapping).
TEST(CodePagesOracle, ShiftJis932EveryByteAndPairAgainstIconvCP932) {
    std::vector<std::string> codes;
    for (int b = 0; b < 256; ++b)
        if (b != '\n')  // the oracle's line end
            codes.push_back(std::string(1, static_cast<char>(b)));
    // Marks the border in the list: indexes below it (255 codes, one byte each) are single bytes,
    // the rest are pairs. The loop below uses it to choose its rules.
    const size_t singles = codes.size();
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        if (lead > 0x9F && lead < 0xE0)
            continue;
        // Unlike the test above, this keeps 0x7F and takes leads up to 0xFC: 60 leads with 189
        // trails add 11340 pairs.
        for (int trail = 0x40; trail <= 0xFC; ++trail)
            codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
    }
    auto forward = iconvLines(codes, "CP932", "UTF-8");
    ASSERT_EQ(forward.size(), codes.size());
    Mismatches bad;
    std::vector<std::string> chars, charCodes;
    for (size_t i = 0; i < codes.size(); ++i) {
        const std::string& code = codes[i];
        std::u16string oracle = winshim::toUtf16(forward[i]);
        bool valid = !oracle.empty();
        if (i >= singles) {
            // iconv -c drops a bad lead byte and reads the trail alone.
            const unsigned char trail = static_cast<unsigned char>(code[1]);
            // For a pair, a lone ASCII or matching half-width katakana result is again the trail
            // read without its lead, so it doesn't count as a character.
            valid = valid && oracle.size() == 1 && oracle[0] >= 0x80 &&
                    !(trail >= 0xA1 && trail <= 0xDF && oracle[0] == 0xFF61 + trail - 0xA1);
            if (trail == 0x7F) {
                // Not a trail byte: the lead is substituted, then 0x7F read as itself.
                char16_t w[4];
                // Without the strict flag the two bytes must give two units, 0x1A for the lead and
                // 0x7F for itself. The strict call below must still refuse the same pair.
                int n = MultiByteToWideChar(932, 0, code.data(), 2, w, 4);
                if (std::u16string(w, n > 0 ? static_cast<size_t>(n) : 0) != u"\x1A\x7F")
                    bad.add(hex(code) + " lax");
            }
        } else if (code[0] == '\0') {
            oracle = std::u16string(1, u'\0');  // the oracle's line holds the NUL
            valid = true;
        }
        char16_t out[4];
        int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, code.data(),
                                    static_cast<int>(code.size()), out, 4);
        std::u16string ours(out, n > 0 ? static_cast<size_t>(n) : 0);
        if (valid ? ours != oracle : n != 0)
            bad.add(hex(code) + " iconv=" + hex(forward[i]) +
                    " ours=" + hex(winshim::toUtf8(ours)));
        if (valid && code[0] != '\0') {
            chars.push_back(forward[i]);
            charCodes.push_back(code);
        }
    }
    EXPECT_EQ(bad.count, 0) << "forward:\n" << bad.first;
    // At most 254 single bytes get this far, since line feed and NUL are left out, so 7255 needs
    // at least 7001 converted pairs as well.
    EXPECT_GE(chars.size(), 255u + 7000u);

    auto backward = iconvLines(chars, "UTF-8", "CP932");
    ASSERT_EQ(backward.size(), chars.size());
    Mismatches badBack;
    for (size_t i = 0; i < chars.size(); ++i) {
        std::u16string w = winshim::toUtf16(chars[i]);
        char buf[8];
        BOOL used = FALSE;
        int n = WideCharToMultiByte(932, 0, w.data(), static_cast<int>(w.size()), buf, sizeof buf,
                                    nullptr, &used);
        std::string ours(buf, n > 0 ? static_cast<size_t>(n) : 0);
        if (ours != backward[i] || used)
            badBack.add(hex(chars[i]) + " iconv=" + hex(backward[i]) + " ours=" + hex(ours));
    }
    EXPECT_EQ(badBack.count, 0) << "backward:\n" << badBack.first;

    // A default character among the swapped codes comes out as given.
    char buf[4];
    BOOL used = FALSE;
    // Code page 932 has no euro sign, so it becomes the given default 0x1A and sets the used flag;
    // the real U+001A after it is written as itself.
    ASSERT_EQ(WideCharToMultiByte(932, 0, u"\u20AC\x1A", 2, buf, sizeof buf, "\x1A", &used), 2);
    EXPECT_EQ(std::string(buf, 2), "\x1A\x1A");
    EXPECT_TRUE(used);
    ASSERT_EQ(WideCharToMultiByte(932, 0, u"\u20AC\x7F", 2, buf, sizeof buf, "\x1C", &used), 2);
    EXPECT_EQ(std::string(buf, 2), "\x1C\x7F");
}

TEST(CodePagesOracle, EucJpAgainstIconvEucJpMs) {
    std::vector<std::string> codes;
    // Both bytes run from 0xA1 to 0xFE, which makes 94 x 94 = 8836 codes.
    for (int a = 0xA1; a <= 0xFE; ++a)
        for (int b = 0xA1; b <= 0xFE; ++b)
            codes.push_back({static_cast<char>(a), static_cast<char>(b)});
    compareWithIconv(20932, "EUC-JP-MS", codes, 6879);
    // Half-width katakana and ASCII, both ways.
    const char euc[] = "A\x8E\xB1\xA4\xA2";
    char16_t w[8];
    // Five bytes become three units: "A" is one byte, 0x8E 0xB1 is a half-width katakana and 0xA4
    // 0xA2 a hiragana. Decoding uses 51932 and encoding 20932, so both numbers have to handle the
    // same bytes.
    ASSERT_EQ(MultiByteToWideChar(51932, 0, euc, 5, w, 8), 3);
    EXPECT_EQ(std::u16string(w, 3), u"A\uFF71\u3042");
    char back[8];
    ASSERT_EQ(WideCharToMultiByte(20932, 0, w, 3, back, 8, nullptr, nullptr), 5);
    EXPECT_EQ(std::string(back, 5), std::string(euc, 5));
}

// One code through glibc iconv (not -c: a code iconv refuses answers false).
bool iconvOne(const char* from, const char* to, const std::string& in, std::string& out) {
    // iconv_open takes the target encoding first, the reverse of this helper's parameter order.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    char buf[32];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf;
    size_t ol = sizeof buf;
    // Success also needs il to reach 0, so that input left unread is not taken for a full
    // conversion.
    bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0;
    iconv_close(cd);
    // iconv moves op past what it wrote, so the distance from buf is the output length. This is
    // filled in even when the conversion failed.
    out.assign(buf, static_cast<size_t>(op - buf));
    return ok;
}

// The 0x8F plane (JIS X 0212, 932's IBM extensions, the user-defined area)
// against EUC-JP-MS, code by code, both ways.
TEST(CodePagesOracle, EucJpThreeBytePlaneAgainstIconvEucJpMs) {
    Mismatches bad;
    int mapped = 0;
    for (int a = 0xA1; a <= 0xFE; ++a) {
        for (int b = 0xA1; b <= 0xFE; ++b) {
            std::string code{static_cast<char>(0x8F), static_cast<char>(a), static_cast<char>(b)};
            std::string oracle;
            bool valid = iconvOne("EUC-JP-MS", "UTF-8", code, oracle);
            char16_t w[4];
            int n = MultiByteToWideChar(20932, MB_ERR_INVALID_CHARS, code.data(), 3, w, 4);
            std::string ours =
                n > 0 ? winshim::toUtf8(std::u16string(w, static_cast<size_t>(n))) : "";
            if (valid ? ours != oracle : n != 0) {
                bad.add(hex(code) + " iconv=" + hex(oracle) + " ours=" + hex(ours));
                // After a forward mismatch the decoded units are no basis for the way back, so
                // that code is reported once and left.
                continue;
            }
            if (!valid)
                continue;
            ++mapped;
            std::string back;
            iconvOne("UTF-8", "EUC-JP-MS", oracle, back);
            char out[8];
            BOOL used = FALSE;
            // Encodes the units just decoded through 20932, but under 51932, so the two page
            // numbers are also checked against each other.
            int m = WideCharToMultiByte(51932, 0, w, n, out, sizeof out, nullptr, &used);
            if (std::string(out, m > 0 ? static_cast<size_t>(m) : 0) != back || used)
                bad.add("back " + hex(oracle) + " iconv=" + hex(back) +
                        " ours=" + hex(std::string(out, m > 0 ? m : 0)));
        }
    }
    EXPECT_EQ(bad.count, 0) << bad.first;
    EXPECT_GE(mapped, 7000);  // JIS X 0212 and the rows EUC-JP-MS adds
}

TEST(CodePages, WindowsContract) {
    // Native code page: UTF-8; -1 includes the terminator; 0 asks for the size.
    const char* text = "caf\xC3\xA9";
    EXPECT_EQ(GetACP(), CP_UTF8);
    // "café" takes 5 bytes in UTF-8 but 4 UTF-16 units, so with the terminator the answer is 5.
    // The way back below gives 5 + 1 = 6 bytes.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, nullptr, 0), 5);
    char16_t w[8];
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, w, 8), 5);
    EXPECT_EQ(std::u16string(w), u"caf\u00E9");
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr), 6);

    // Each failure answers 0 and leaves its own last error.
    struct Fail {
        std::function<int()> call;
        DWORD error;
    } fails[] = {
        {[&] { return MultiByteToWideChar(CP_ACP, 0, text, -1, w, 3); }, ERROR_INSUFFICIENT_BUFFER},
        {[&] { return MultiByteToWideChar(CP_ACP, 0x1000, text, -1, w, 8); }, ERROR_INVALID_FLAGS},
        {[&] { return MultiByteToWideChar(12345, 0, text, -1, w, 8); }, ERROR_INVALID_PARAMETER},
        {[&] { return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, w, 8); },
         ERROR_NO_UNICODE_TRANSLATION},
        {[&] { return MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "\x81", 1, w, 8); },
         ERROR_NO_UNICODE_TRANSLATION},
        {[&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, -1, w, 8); },
         ERROR_INVALID_PARAMETER},
        {[&] {
             // 0xD800 is half of a surrogate pair and no character by itself, so the strict flag
             // has to refuse it.
             return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xD800", 1, nullptr, 0,
                                        nullptr, nullptr);
         },
         ERROR_NO_UNICODE_TRANSLATION},
        {[&] { return WideCharToMultiByte(CP_UTF8, 0, u"x", 1, nullptr, 0, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {[&] { return WideCharToMultiByte(932, 0x8000, u"x", 1, nullptr, 0, nullptr, nullptr); },
         ERROR_INVALID_FLAGS},
        {[&] {
             // The hiragana needs two bytes in 932 and only one is offered. The wide buffer merely
             // lends its memory here.
             return WideCharToMultiByte(932, 0, u"\u3042", 1, reinterpret_cast<char*>(w), 1,
                                        nullptr, nullptr);
         },
         ERROR_INSUFFICIENT_BUFFER},
    };
    for (size_t i = 0; i < sizeof fails / sizeof fails[0]; ++i) {
        // Clearing the error first makes sure that a code left by the previous row can't pass for
        // this one.
        SetLastError(0);
        EXPECT_EQ(fails[i].call(), 0) << i;
        EXPECT_EQ(GetLastError(), fails[i].error) << i;
    }
    // Without the strict flag, bad UTF-8 becomes U+FFFD.
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, w, 8), 2);
    EXPECT_EQ(w[1], u'\uFFFD');

    // Default character for what a code page cannot write.
    char buf[16];
    BOOL used = FALSE;
    // Page 1252 has no hiragana. With no default character given, "?" is written and the used flag
    // is set.
    ASSERT_EQ(WideCharToMultiByte(1252, WC_COMPOSITECHECK | WC_DEFAULTCHAR, u"a\u3042", 2, buf, 16,
                                  nullptr, &used),
              2);
    EXPECT_EQ(std::string(buf, 2), "a?");
    EXPECT_TRUE(used);
    // The flag is still true from the call above, so the false expected below shows that each call
    // sets it afresh. The given "*" is not needed, since 0xE9 exists in 1252.
    ASSERT_EQ(WideCharToMultiByte(1252, 0, u"a\u00E9", 2, buf, 16, "*", &used), 2);
    EXPECT_EQ(std::string(buf, 2), "a\xE9");
    EXPECT_FALSE(used);
    ASSERT_EQ(WideCharToMultiByte(28598, 0, u"\u05D0", 1, buf, 16, nullptr, nullptr), 1);
    EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0xE0);
    // ASCII keeps its single byte in these pages; a page the library didn't know would answer 0.
    for (UINT cp : {936u, 949u, 950u, 1250u, 1251u, 1253u, 1254u})
        EXPECT_EQ(WideCharToMultiByte(cp, 0, u"A", 1, buf, 16, nullptr, nullptr), 1) << cp;
}

TEST(CodePages, LeadBytes) {
    // The rows sit on the edges of the ranges: in 932, 0x9F and 0xE0 are lead bytes, while 0xA0
    // and 0xDF between them are not, and 0xFC is the last one.
    struct Case {
        UINT cp;
        BYTE b;
        BOOL lead;
    } cases[] = {
        {932, 0x81, TRUE},      {932, 0x9F, TRUE},   {932, 0xA0, FALSE},  {932, 0xDF, FALSE},
        {932, 0xE0, TRUE},      {932, 0xFC, TRUE},   {932, 0xFD, FALSE},  {932, 0x41, FALSE},
        {936, 0x81, TRUE},      {949, 0xFE, TRUE},   {950, 0x80, FALSE},  {1252, 0x81, FALSE},
        {CP_UTF8, 0xE3, FALSE}, {20932, 0x8E, TRUE}, {20932, 0xA1, TRUE}, {20932, 0x41, FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDBCSLeadByteEx(c.cp, c.b), c.lead) << c.cp << " " << int(c.b);
    // UTF-8 has sequences of its own but no lead bytes in the double-byte sense, so the answer is
    // false for it.
    EXPECT_FALSE(IsDBCSLeadByte(0x81));  // native UTF-8
    ASSERT_TRUE(winshim::setNativeCodePage(932));
    // These checks don't abort the test on failure, so the line that restores UTF-8 is still
    // reached. The other tests count on it for GetACP and CP_ACP.
    EXPECT_TRUE(IsDBCSLeadByte(0x81));
    EXPECT_EQ(GetACP(), 932u);
    ASSERT_TRUE(winshim::setNativeCodePage(CP_UTF8));
    EXPECT_FALSE(winshim::setNativeCodePage(4242));
}

}  // namespace
