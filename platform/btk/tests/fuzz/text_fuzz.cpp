// Fuzz entry for the UTF-8 decoder and the stream converters. The first
// byte picks the encoding, the second the piece and target sizes; the rest
// is the input. Any disagreement between the piecewise and the one-shot
// conversion, a round trip that changes valid text, or an offset outside
// the bytes given traps.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "btk/text.h"
#include "btk/uconv.h"

namespace {

constexpr int kEncodings[] = {BTK_ENC_UTF8,  BTK_ENC_EUC_JP, BTK_ENC_SHIFT_JIS, BTK_ENC_UTF16LE,
                              BTK_ENC_CP949, BTK_ENC_CP1252, BTK_ENC_UNICODE};

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

std::u16string convert(int enc, const std::string& in, std::size_t piece, std::size_t room,
                       bool checkOffsets) {
    btkUConv* c = btkUConv_Create(enc, 26);
    check(c != nullptr);
    std::u16string out;
    std::vector<char16_t> units(room);
    std::vector<int32_t> offsets(room);
    for (std::size_t at = 0; at < in.size() || at == 0; at += piece) {
        const std::size_t n = in.size() - at < piece ? in.size() - at : piece;
        const char* s = in.data() + at;
        const char* end = s + n;
        const bool last = at + n >= in.size();
        int st;
        do {
            char16_t* t = units.data();
            const char* before = s;
            st = btkUConv_ToPivotWithOffsets(c, &t, units.data() + room, &s, end, offsets.data(),
                                             last);
            check(st == 0 || st == BTK_E_BUFFER_OVERFLOW);
            check(s >= before && s <= end);
            for (char16_t* u = units.data(); u < t; ++u) {
                out += *u;
                const int32_t off = offsets[static_cast<std::size_t>(u - units.data())];
                if (checkOffsets)
                    check(off >= -8 &&
                          static_cast<std::size_t>(before - in.data()) + off < in.size() + 1);
            }
        } while (st == BTK_E_BUFFER_OVERFLOW);
        if (in.empty())
            break;
    }
    btkUConv_Dispose(c);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int enc = kEncodings[data[0] % (sizeof kEncodings / sizeof kEncodings[0])];
    const std::size_t piece = 1 + data[1] % 8;
    const std::size_t room = 2 + (data[1] >> 3) % 8;
    const std::string in(reinterpret_cast<const char*>(data) + 2, size - 2);

    // The string converter: valid text survives a round trip exactly; the
    // substituting form never fails.
    std::u16string wide(in.size() + 1, u'\0');
    int written = 0;
    const int st = btkStrUtf8ToUtf16(wide.data(), static_cast<int>(wide.size()), &written,
                                     in.data(), static_cast<int>(in.size()));
    if (st == 0) {
        std::string back(in.size() + 1, '\0');
        int n = 0;
        check(btkStrUtf16ToUtf8(back.data(), static_cast<int>(back.size()), &n, wide.data(),
                                written) == 0);
        check(back.compare(0, static_cast<std::size_t>(n), in) == 0 &&
              static_cast<std::size_t>(n) == in.size());
    }
    check(btkStrUtf8ToUtf16Ex(wide.data(), static_cast<int>(wide.size()), &written, in.data(),
                              static_cast<int>(in.size()), BTK_STR_SUBSTITUTE) == 0);
    // Into a room of two units: the text when it fits with its terminator,
    // else a refusal with the empty text; a terminated text either way.
    char16_t small[2] = {u'x', u'x'};
    const int shortStatus =
        btkStrUtf8ToUtf16(small, 2, nullptr, in.data(), static_cast<int>(in.size()));
    check(shortStatus == BTK_E_OK || shortStatus == BTK_E_ILLEGAL_CHAR ||
          shortStatus == BTK_E_BUFFER_OVERFLOW);
    check(small[0] == 0 || small[1] == 0);

    // The stream converter: in pieces and small targets as in one call.
    const std::u16string whole = convert(enc, in, in.size() + 1, in.size() * 2 + 8, false);
    check(convert(enc, in, piece, room, true) == whole);

    // And back, into small targets.
    btkUConv* c = btkUConv_Create(enc, 26);
    const char16_t* s = whole.data();
    int r;
    do {
        char out[6];
        char* t = out;
        r = btkUConv_FromPivot(c, &t, out + 1 + piece % 5, &s, whole.data() + whole.size(), 1);
        check(r == 0 || r == BTK_E_BUFFER_OVERFLOW);
    } while (r == BTK_E_BUFFER_OVERFLOW);
    btkUConv_Dispose(c);
    return 0;
}
