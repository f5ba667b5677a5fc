// What no line carries (linecheck.h): the predicate, and the check of a
// structure before its first line, which walks the members the line writer
// (ugc_write_structure in structio.cpp, ugc_write_compact_array in
// compactarray.cpp) writes, in its order, and measures each text's line as
// the writer will put it.
//
// Divisions, in order:
//   1. The predicate
//   2. Texts: facts and bytes
//   3. The walk before the first line
//   4. Entry points

#include "linecheck.h"

#include "structwalk.h"
#include "ugcinternal.h"

#include "btk/xar.h"
#include "coretools/report.h"
#include "coretools/ugcarray.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcstruct.h"
#include "coretools/ugcvalue.h"

// The vector scans read whole aligned blocks, past a text's end within its
// page; the thread sanitizer, which has no way to be told so, sees the
// scalar one.
#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define UGC_VECTOR_WIDE_SCAN 1
#include <immintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>

// ===========================================================================
// 1. The predicate
// ===========================================================================

namespace coretools::ugcwalk {

const char* textContentRefusal(const TextFacts& facts, bool item) {
    if (facts.lineFeed)
        return "a text with a line feed";
    if (facts.finalReturn)
        return "a text ending in a carriage return";
    if (item && facts.comma)
        return "a text of a fixed-length text array with \",\"";
    if (item && facts.innerStar)
        return "a text of a fixed-length text array with \"*\" past its start";
    return nullptr;
}

const char* textLengthRefusal(long long bytes, long long other, bool item) {
    if (item && bytes > UGC_ARRAY_VALUE_MAX)
        return "a text of a fixed-length text array longer than 259 bytes";
    if (bytes + other > kLineBytes)
        return "a text whose line passes 1,023 bytes";
    return nullptr;
}

const char* charRefusal(char c, bool inArray, bool endsLine) {
    if (c == '\n')
        return "a character that is a line feed";
    if (c == '\r' && endsLine)
        return "a carriage return ending a line";
    if (c == ',' && inArray)
        return "a character of an array that is \",\"";
    return nullptr;
}

// ===========================================================================
// 2. Texts: facts and bytes
// ===========================================================================

namespace {

// The facts of a row's item: "," and a "*" past the first unit.
template <class Unit>
void itemFacts(const Unit* text, size_t units, TextFacts* f) {
    for (size_t i = 0; i < units; ++i) {
        f->comma |= text[i] == Unit(',');
        f->innerStar |= text[i] == Unit('*') && i > 0;
    }
    f->innerStar = f->innerStar && text[0] != Unit('*');
}

bool highSurrogate(unsigned u) { return u >= 0xD800 && u < 0xDC00; }
bool lowSurrogate(unsigned u) { return u >= 0xDC00 && u < 0xE000; }

// UTF-8 bytes of wide units; a lone surrogate is written as U+FFFD, 3
// bytes.
long long utf8Bytes(const wchar16* w, size_t units) {
    long long bytes = 0;
    for (size_t i = 0; i < units; ++i) {
        const unsigned u = w[i];
        if (u < 0x80) {
            bytes += 1;
        } else if (u < 0x800) {
            bytes += 2;
        } else if (highSurrogate(u) && i + 1 < units && lowSurrogate(w[i + 1])) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

}  // namespace

TextFacts textFacts(const char* text, size_t units, bool item) {
    TextFacts f;
    f.lineFeed = units > 0 && std::memchr(text, '\n', units) != nullptr;
    f.finalReturn = units > 0 && text[units - 1] == '\r';
    if (item && units > 0) {
        f.comma = std::memchr(text, ',', units) != nullptr;
        f.innerStar = text[0] != '*' && units > 1 && std::memchr(text + 1, '*', units - 1);
    }
    return f;
}

TextFacts textFacts(const wchar16* text, size_t units, bool item) {
    TextFacts f;
    for (size_t i = 0; i < units; ++i)
        f.lineFeed |= text[i] == u'\n';
    f.finalReturn = units > 0 && text[units - 1] == u'\r';
    if (item && units > 0)
        itemFacts(text, units, &f);
    return f;
}

namespace {

// Adds to scan the facts of a block of text at `block` (a bit for each of
// its bytes: the zero units, the line feeds); true when it holds the zero
// unit (the units then counted from w).
inline bool endsIn(uint32_t zeros, uint32_t feeds, const unsigned char* block, const wchar16* w,
                   WideScan* scan) {
    if (!zeros) {
        scan->lineFeed |= feeds != 0;
        return false;
    }
    const unsigned end = static_cast<unsigned>(__builtin_ctz(zeros));
    scan->lineFeed |= (feeds & ((uint32_t{1} << end) - 1)) != 0;
    scan->units = static_cast<size_t>(block + end - reinterpret_cast<const unsigned char*>(w)) / 2;
    return true;
}

// Unit by unit, each copied out: the text may lie at an odd address (a
// packed record's).
WideScan scanOdd(const wchar16* w) {
    WideScan scan;
    const auto* bytes = reinterpret_cast<const unsigned char*>(w);
    for (size_t n = 0;; ++n) {
        wchar16 unit;
        std::memcpy(&unit, bytes + 2 * n, sizeof unit);
        if (!unit) {
            scan.units = n;
            return scan;
        }
        scan.lineFeed |= unit == u'\n';
    }
}

#if defined(UGC_VECTOR_WIDE_SCAN)

// Both scans read whole blocks: the first from the text's start when it
// ends in the same page, then aligned ones (an aligned block never crosses
// a page, so reading past the zero unit within it is safe; the sanitizer is
// told not to look), the bytes already seen masked off; past a boundary of
// four blocks, four at a time while none holds a zero unit or a line feed.

__attribute__((no_sanitize_address)) WideScan scanSse2(const wchar16* w) {
    WideScan scan;
    const auto at = reinterpret_cast<uintptr_t>(w);
    if (at & 1)
        return scanOdd(w);  // an odd address: unit by unit
    const __m128i zero = _mm_setzero_si128();
    const __m128i feed = _mm_set1_epi16('\n');
    auto bits = [&](__m128i v, uint32_t* zeros, uint32_t* feeds) {
        *zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)));
        *feeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(v, feed)));
    };
    uint32_t zeros = 0;
    uint32_t feeds = 0;
    uintptr_t from = at;  // the first byte not yet seen
    if ((at & 4095) <= 4096 - 32) {
        const auto* start = reinterpret_cast<const unsigned char*>(w);
        uint32_t z1 = 0;
        uint32_t f1 = 0;
        bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(start)), &zeros, &feeds);
        bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(start + 16)), &z1, &f1);
        if (endsIn(zeros | z1 << 16, feeds | f1 << 16, start, w, &scan))
            return scan;
        from = at + 32;
    }
    const auto* block = reinterpret_cast<const unsigned char*>(from & ~uintptr_t{15});
    uint32_t keep = 0xFFFFu & ~((1u << (from & 15)) - 1);
    for (; reinterpret_cast<uintptr_t>(block) & 63; block += 16, keep = 0xFFFFu) {
        bits(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), &zeros, &feeds);
        if (endsIn(zeros & keep, feeds & keep, block, w, &scan))
            return scan;
    }
    for (;; block += 64) {
        const auto* b = reinterpret_cast<const __m128i*>(block);
        const __m128i v0 = _mm_load_si128(b);
        const __m128i v1 = _mm_load_si128(b + 1);
        const __m128i v2 = _mm_load_si128(b + 2);
        const __m128i v3 = _mm_load_si128(b + 3);
        const __m128i any = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v0, zero), _mm_cmpeq_epi16(v1, zero)),
                         _mm_or_si128(_mm_cmpeq_epi16(v2, zero), _mm_cmpeq_epi16(v3, zero))),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v0, feed), _mm_cmpeq_epi16(v1, feed)),
                         _mm_or_si128(_mm_cmpeq_epi16(v2, feed), _mm_cmpeq_epi16(v3, feed))));
        if (!_mm_movemask_epi8(any))
            continue;
        for (int k = 0; k < 4; ++k) {
            bits(_mm_load_si128(b + k), &zeros, &feeds);
            if (endsIn(zeros, feeds, block + 16 * k, w, &scan))
                return scan;
        }
    }
}

__attribute__((target("avx2"), always_inline)) inline void bits256(const void* at, bool aligned,
                                                                   uint32_t* zeros,
                                                                   uint32_t* feeds) {
    const __m256i v = aligned ? _mm256_load_si256(static_cast<const __m256i*>(at))
                              : _mm256_loadu_si256(static_cast<const __m256i*>(at));
    *zeros =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_setzero_si256())));
    *feeds =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(v, _mm256_set1_epi16('\n'))));
}

__attribute__((target("avx2"), no_sanitize_address)) WideScan scanAvx2(const wchar16* w) {
    WideScan scan;
    const auto at = reinterpret_cast<uintptr_t>(w);
    if (at & 1)
        return scanOdd(w);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i feed = _mm256_set1_epi16('\n');
    uint32_t zeros = 0;
    uint32_t feeds = 0;
    uintptr_t from = at;
    if ((at & 4095) <= 4096 - 32) {
        const auto* start = reinterpret_cast<const unsigned char*>(w);
        bits256(start, false, &zeros, &feeds);
        if (endsIn(zeros, feeds, start, w, &scan))
            return scan;
        from = at + 32;
    }
    const auto* block = reinterpret_cast<const unsigned char*>(from & ~uintptr_t{31});
    uint32_t keep = ~((uint32_t{1} << (from & 31)) - 1);
    for (; reinterpret_cast<uintptr_t>(block) & 127; block += 32, keep = ~uint32_t{0}) {
        bits256(block, true, &zeros, &feeds);
        if (endsIn(zeros & keep, feeds & keep, block, w, &scan))
            return scan;
    }
    for (;; block += 128) {
        const auto* b = reinterpret_cast<const __m256i*>(block);
        const __m256i v0 = _mm256_load_si256(b);
        const __m256i v1 = _mm256_load_si256(b + 1);
        const __m256i v2 = _mm256_load_si256(b + 2);
        const __m256i v3 = _mm256_load_si256(b + 3);
        const __m256i any = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi16(v0, zero), _mm256_cmpeq_epi16(v1, zero)),
                _mm256_or_si256(_mm256_cmpeq_epi16(v2, zero), _mm256_cmpeq_epi16(v3, zero))),
            _mm256_or_si256(
                _mm256_or_si256(_mm256_cmpeq_epi16(v0, feed), _mm256_cmpeq_epi16(v1, feed)),
                _mm256_or_si256(_mm256_cmpeq_epi16(v2, feed), _mm256_cmpeq_epi16(v3, feed))));
        if (!_mm256_movemask_epi8(any))
            continue;
        for (int k = 0; k < 4; ++k) {
            bits256(b + k, true, &zeros, &feeds);
            if (endsIn(zeros, feeds, block + 32 * k, w, &scan))
                return scan;
        }
    }
}

#endif  // UGC_VECTOR_WIDE_SCAN

bool wideAscii(const wchar16* text, size_t units) {
    unsigned high = 0;
    for (size_t i = 0; i < units; ++i)
        high |= text[i];
    return high < 0x80;
}

}  // namespace

WideScanFn wideScanner() {
#if defined(UGC_VECTOR_WIDE_SCAN)
    static const WideScanFn scan = __builtin_cpu_supports("avx2") ? scanAvx2 : scanSse2;
    return scan;
#else
    return scanOdd;
#endif
}

WideScan scanWide(const wchar16* w) { return wideScanner()(w); }

int wideScanners(WideScanFn out[3]) {
    int n = 0;
    out[n++] = scanOdd;
#if defined(UGC_VECTOR_WIDE_SCAN)
    out[n++] = scanSse2;
    if (__builtin_cpu_supports("avx2"))
        out[n++] = scanAvx2;
#endif
    return n;
}

long long textFileBytes(ugc_file* h, const char* text, size_t units) {
    if (!h || !h->xcode_on)
        return static_cast<long long>(units);
    std::string converted;
    ugc_transcode_whole(h->conv_file, h->conv_native, text, static_cast<int>(units), &converted);
    return static_cast<long long>(converted.size());
}

long long textFileBytes(ugc_file* h, const wchar16* text, size_t units) {
    const long long utf8 = utf8Bytes(text, units);
    if (utf8 == 0)
        return 0;
    if (!h || !h->xcode_on)
        return utf8;
    // As the field writer converts it, through UTF-8, each lone surrogate
    // as U+FFFD: the file's encoding writes what it writes for a character
    // it lacks (its converter's substitute) where it has no U+FFFD. A text
    // past the room of that conversion is past any line.
    if (utf8 >= UGC_CONV_SCRATCH_SIZE)
        return utf8;
    const std::u16string copy(text, units);
    char narrow[UGC_CONV_SCRATCH_SIZE];
    ugc_conv_wcs_to_file(h, narrow, reinterpret_cast<const wchar16*>(copy.c_str()));
    return static_cast<long long>(std::strlen(narrow));
}

bool lineGuardOn(const ugc_file* h) {
    if (!h || h->data_format == 4)
        return false;
    return h->line_guard == 1 || (h->line_guard == 3 && (h->flags & UGC_WRITING_STRUCT));
}

bool lineGuardStopped(const ugc_file* h) {
    if (!h || h->data_format == 4)
        return false;
    return h->line_guard == 2 || (h->line_guard == 4 && (h->flags & UGC_WRITING_STRUCT));
}

// ===========================================================================
// 3. The walk before the first line
// ===========================================================================

namespace {

int decimalDigits(long long v) {
    int n = v < 0 ? 2 : 1;
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
    while (u >= 10) {
        u /= 10;
        ++n;
    }
    return n;
}

// A field number as far as the walk can tell it before the write: between
// low and high.
struct FieldNumber {
    long long low = 0;
    long long high = 0;
};

// One structure's walk. Its verdict: the first value refused (why), or
// none; unsure when it left a value to the guard (a pre-write hook may
// change it, its line's field number was not known closely enough, or the
// nodes nested past the depth limit).
class LineWalk {
public:
    explicit LineWalk(ugc_file* h)
        : mH(h), mNumbered(h->data_format == 1), mLow(h->decl_count), mHigh(h->decl_count) {}

    // The node at level and the list it links, as ugc_write_structure
    // writes it.
    void structure(int level, dd_entry* entry, void* object, void* parent, int depth);

    const char* why() const { return mWhy; }
    const std::string& where() const { return mWhere; }
    bool unsure() const { return mUnsure; }

private:
    // The writer's order of lines, each taking its field's number at its
    // first line (fieldnames.cpp): a top-level node of numbered lines
    // begins a new generation, where every field takes a new one.
    void newGeneration() {
        mFresh = true;
        mNumbers.clear();
        mPrefixed.clear();
        for (Recent& r : mRecent)
            r.field = nullptr;
    }
    // The number of field's line; prefix: the polymorphic name before it;
    // maybe: the line may be left out.
    FieldNumber number(const dd_entry* field, const std::string& prefix = {}, bool maybe = false);
    FieldNumber taken(bool maybe, bool cachedBefore) {
        FieldNumber n{mLow + 1, mHigh + 1};
        if (cachedBefore)
            n.low = 1;  // its number of an earlier write, unknown here
        if (!maybe && !cachedBefore)
            ++mLow;
        mHigh = std::min<long long>(mHigh + 1, INT_MAX);
        return n;
    }

    // The node a list's link leads to, written after this one.
    struct Next {
        dd_entry* entry = nullptr;
        void* object = nullptr;
        int level = 0;
    };
    void member(int level, dd_entry* entry, dd_entry* raw, dd_entry* m, void* object,
                const MemberWalk& walk, int depth, Next& next);
    void rows(int level, dd_entry* m, void* object, const int* dims);
    // The hot loops, kept out of line so that their own values stay in
    // registers.
    [[gnu::noinline]] void pointerTexts(dd_entry* m, char* first, long long count, int level,
                                        const FieldNumber& n);
    [[gnu::noinline]] void heldTexts(dd_entry* m, char* first, ptrdiff_t step, long long count,
                                     const long long other[2]);
    // A typed value's line: a text's or a character's; others carry any
    // value. other: the line's bytes besides the value.
    void value(dd_entry* m, const void* place, const long long other[2], bool inArray, bool item);
    void narrowText(const char* text, size_t units, const long long other[2], dd_entry* m,
                    bool item);
    void wideText(const wchar16* text, size_t units, bool lineFeed, const long long other[2],
                  dd_entry* m, bool item);
    void length(const void* text, bool wide, size_t units, long long most, const long long other[2],
                dd_entry* m, bool item);
    void refuse(const char* why, const dd_entry* m) {
        if (mHooked > 0) {
            mUnsure = true;  // a pre-write hook may change it: the guard judges it
            return;
        }
        mWhy = why;
        mWhere = m && m->name ? m->name : "";
    }
    // The line's bytes besides its value: level, blanks, name or number, LF.
    void otherBytes(int level, const dd_entry* field, const FieldNumber& n,
                    long long out[2]) const {
        const long long head = decimalDigits(level) + 3;
        if (mNumbered) {
            out[0] = head + decimalDigits(n.low);
            out[1] = head + decimalDigits(n.high);
        } else {
            out[0] = out[1] = head + (field->name ? std::strlen(field->name) : 0);
        }
    }

    ugc_file* mH;
    bool mNumbered;
    bool mFresh = false;
    long long mLow;   // the numbers given so far, at least
    long long mHigh;  // ... and at most
    std::unordered_map<const dd_entry*, FieldNumber> mNumbers;
    std::unordered_map<std::string, FieldNumber> mPrefixed;
    // The fields asked last, by their address: most asks are repeats.
    struct Recent {
        const dd_entry* field = nullptr;
        FieldNumber number;
    };
    Recent mRecent[64];
    int mHooked = 0;  // nodes with a pre-write hook being walked
    bool mUnsure = false;
    const char* mWhy = nullptr;
    std::string mWhere;
};

FieldNumber LineWalk::number(const dd_entry* field, const std::string& prefix, bool maybe) {
    if (!mNumbered)
        return {};
    if (prefix.empty()) {
        Recent& recent = mRecent[(reinterpret_cast<uintptr_t>(field) / sizeof(dd_entry)) % 64];
        if (recent.field == field)
            return recent.number;
        FieldNumber n;
        int given = 0;
        if (!mFresh && ugc_field_number_given(mH, field, &given)) {
            n = {given, given};
        } else {
            auto found = mNumbers.find(field);
            if (found != mNumbers.end()) {
                n = found->second;
            } else {
                n = taken(maybe, false);
                mNumbers.emplace(field, n);
            }
        }
        recent = {field, n};
        return n;
    }
    const std::string key = prefix + '\n' + (field->name ? field->name : "");
    auto found = mPrefixed.find(key);
    if (found != mPrefixed.end())
        return found->second;
    // A prefixed field keeps its number across the writes of a generation
    // in a table this walk cannot read.
    const FieldNumber n = taken(maybe, !mFresh);
    mPrefixed.emplace(key, n);
    return n;
}

void LineWalk::structure(int level, dd_entry* entry, void* object, void* parent, int depth) {
    if (depth > UGC_STRUCT_DEPTH_LIMIT) {
        mUnsure = true;
        mHigh = INT_MAX;  // the numbers after it unknown
        return;
    }
    while (entry && !mWhy) {
        entry = ugc_dd_resolve_alias(entry);
        if (!entry)
            return;
        if (mNumbered && level == 0)
            newGeneration();
        if (entry->flags & DD_NO_DATA)
            return;
        std::string prefix;
        if (entry->flags & DD_POLYMORPHIC) {
            prefix = entry->name ? entry->name : "";
            entry = concreteOf(mH, entry, object, parent);
            mH->name_prefix[0] = '\0';
            if (!entry)
                return;
        }
        ugc_dd_prepare(entry, mH);
        const FieldNumber own = number(entry, prefix);
        if (isTyped(entry) && (entry->flags & DD_POLYMORPHIC) && object) {
            // The value line of a typed concrete entry, its name prefixed.
            dd_entry named = *entry;
            const std::string full = prefix + (entry->name ? entry->name : "");
            named.name = full.c_str();
            long long other[2];
            otherBytes(level, &named, own, other);
            value(&named, object, other, false, false);
        }
        if (!isTyped(entry) && (entry->flags & DD_POINTER) && !object)
            return;
        const bool hooked = entry->pre_write != nullptr;
        mHooked += hooked;
        mUnsure = mUnsure || hooked;
        const MemberWalk walk(entry);
        Next next;
        walk.forEach(object, [&](dd_entry* raw, dd_entry* m) {
            if (!mWhy)
                member(level, entry, raw, m, object, walk, depth, next);
        });
        mHooked -= hooked;
        if (hooked && mNumbered)
            mHigh = INT_MAX;  // the hook may change what is written
        if (!next.entry)
            return;
        entry = next.entry;
        object = next.object;
        level = next.level;
    }
}

void LineWalk::member(int level, dd_entry* entry, dd_entry* raw, dd_entry* m, void* object,
                      const MemberWalk& walk, int depth, Next& next) {
    int dims[4] = {1, 0, 0, 0};
    int elementLevel = level + 1;
    long long count = 1;
    FieldNumber n;
    bool numbered = false;
    if (isArray(m)) {
        const int given = writeDims(mH, entry, m, object, dims);
        // An allocated array with no storage is left out, as the writer
        // leaves it.
        if (given < 1 || dims[0] < 1 || storageMissing(mH, m, object))
            return;
        n = number(m, {}, false);
        numbered = true;
        elementLevel = level + 2;
        // Every element of every dimension (the count a row's elements).
        for (int k = 0; k < given; ++k)
            count *= dims[k];
        if (count > INT_MAX)
            count = INT_MAX;
    }
    if (m->flags & DD_NO_DATA)
        return;
    if (walk.isLength(raw, object))
        return;
    const uint32_t type = m->flags & DD_TYPE_MASK;
    const bool judged = type == DD_STRING || type == DD_WSTRING || type == DD_CHAR;
    if (isTyped(m) && isArray(m) && !isPointerText(m) && (dims[0] > 1 || dims[1])) {
        if (judged)
            rows(level + 2, m, object, dims);
        return;
    }
    if (isTyped(m) && !judged) {
        // Its number taken at its first line; its values carried.
        if (numbered)
            return;
        if (MemberWalk::elementPlace(mH, m, object, 0))
            number(m);
        return;
    }
    // Pointers of an array of texts but a chunked one lie one after another.
    char* first = nullptr;
    if (isPointerText(m) && isArray(m) && !(m->flags & DD_CHUNKED)) {
        first = static_cast<char*>(ugc_element_address(mH, m, object, 0, nullptr, nullptr, 0));
        if (!first)
            return;
    }
    long long other[2] = {0, 0};
    if (first) {
        pointerTexts(m, first, count, elementLevel, numbered ? n : number(m));
        return;
    }
    for (long long i = 0; i < count && !mWhy; ++i) {
        void* place = first ? first + static_cast<ptrdiff_t>(sizeof(void*)) * i
                            : MemberWalk::elementPlace(mH, m, object, static_cast<int>(i));
        if (!place)
            continue;
        if (isTyped(m)) {
            if (!numbered || i == 0) {
                if (!numbered)
                    n = number(m);
                numbered = true;
                otherBytes(elementLevel, m, n, other);
            }
            value(m, place, other, isArray(m), false);
            continue;
        }
        void* pointed = (m->flags & DD_POINTER) ? loadPointer(place) : place;
        if (walk.links(m)) {
            next = {m, pointed, elementLevel - 1};  // the last link wins, as in the writer
            continue;
        }
        structure(elementLevel, m, pointed, object, depth + 1);
    }
}

// The elements of a typed array written as rows, in the row writer's order
// (compactarray.cpp): each fixed-length text on a line of its own at level,
// characters as items.
void LineWalk::rows(int level, dd_entry* m, void* object, const int* dims) {
    const bool strings = isFixedString(m);
    int n = 0;
    while (n < 4 && dims[n] > 0)
        ++n;
    const int elementDims = strings ? n - 1 : n;
    if (elementDims <= 0)
        return;
    const int rowAt = std::min(elementDims - 1, 3);
    long long other[2];
    otherBytes(level, m, number(m), other);
    int idx[5] = {0, 0, 0, 0, 0};
    if (strings && !(m->flags & DD_CHUNKED)) {
        // Texts but a chunked array's lie a text's room apart, row after row.
        long long count = 1;
        for (int k = 0; k < elementDims; ++k)
            count *= dims[k];
        auto* first = static_cast<char*>(ugc_element_address(mH, m, object, 0, dims, idx, n));
        if (!first)
            return;
        idx[rowAt] = 1;
        auto* second = static_cast<char*>(ugc_element_address(mH, m, object, 0, dims, idx, n));
        heldTexts(m, first, count > 1 ? second - first : 0, count, other);
        return;
    }
    // Walks the outer dimensions to rowAt, then each row's elements.
    auto walkDim = [&](auto& self, int k) -> void {
        if (k > 3)
            return;
        if (k < rowAt) {
            for (int i = 0; i < dims[k] && !mWhy; ++i) {
                idx[k] = i;
                self(self, k + 1);
            }
            return;
        }
        for (int j = 0; j < dims[k] && !mWhy; ++j) {
            idx[k] = j;
            if (strings)
                idx[k + 1] = 0;
            const int count = strings ? k + 2 : k + 1;
            void* at = nullptr;
            if (m->flags & DD_CHUNKED) {
                const int rows = strings && count > 1 ? count - 1 : count;
                at = ugc_element_address(mH, m, object, ugc_linear_index(dims, idx, rows), nullptr,
                                         nullptr, 0);
            } else {
                at = ugc_element_address(mH, m, object, 0, dims, idx, count);
            }
            if (!at)
                continue;
            if (strings) {
                value(m, at, other, true, true);
            } else if (const char* why =
                           charRefusal(*static_cast<const char*>(at), true, j + 1 == dims[k])) {
                refuse(why, m);
            }
        }
    };
    walkDim(walkDim, 0);
}

void LineWalk::value(dd_entry* m, const void* place, const long long other[2], bool inArray,
                     bool item) {
    const uint32_t type = m->flags & DD_TYPE_MASK;
    if (type == DD_CHAR) {
        if (const char* why = charRefusal(*static_cast<const char*>(place), inArray, true))
            refuse(why, m);
        return;
    }
    const bool pointer = (m->flags & DD_POINTER) != 0;
    const void* at = pointer ? loadPointer(place) : place;
    if (!at) {
        narrowText("NULL", 4, other, m, item);
        return;
    }
    // A held text's room: its units (the last dimension of an array's).
    size_t room = SIZE_MAX;
    if (!pointer) {
        int units = m->dims[0];
        for (int k = 1; isArray(m) && k < 4 && m->dims[k]; ++k)
            units = m->dims[k];
        room = units > 0 ? static_cast<size_t>(units) : SIZE_MAX;
    }
    if (type == DD_WSTRING) {
        const auto* w = static_cast<const wchar16*>(at);
        if (room == SIZE_MAX) {
            const WideScan scan = scanWide(w);
            wideText(w, scan.units, scan.lineFeed, other, m, item);
            return;
        }
        size_t units = 0;
        bool lineFeed = false;
        for (; units < room && w[units]; ++units)
            lineFeed |= w[units] == u'\n';
        wideText(w, units, lineFeed, other, m, item);
        return;
    }
    const auto* text = static_cast<const char*>(at);
    const size_t units = room == SIZE_MAX ? std::strlen(text) : strnlen(text, room);
    if (!pointer && units == 0)
        narrowText("NULL", 4, other, m, item);
    else
        narrowText(text, units, other, m, item);
}

// Bytes a held text's scan stops at: its end, and what the predicate asks
// of (line feed, carriage return, ",", "*").
struct StopBytes {
    bool at[256] = {};
    constexpr StopBytes() {
        for (const char c : {'\0', '\n', '\r', ',', '*'})
            at[static_cast<unsigned char>(c)] = true;
    }
};
constexpr StopBytes kStops;

// The texts of an array of fixed-length texts, count of them `step` bytes
// apart from first, each a row's item on a line of its own: those that
// plainly fit passed at once, the others judged by value.
void LineWalk::heldTexts(dd_entry* m, char* first, ptrdiff_t step, long long count,
                         const long long other[2]) {
    int units = 0;
    for (int k = 0; k < 4 && m->dims[k]; ++k)
        units = m->dims[k];
    if (units <= 0)
        return;
    const bool wide = (m->flags & DD_TYPE_MASK) == DD_WSTRING;
    const long long room = std::min<long long>(kLineBytes - other[1], UGC_ARRAY_VALUE_MAX);
    const int perUnit = wide || mH->xcode_on ? 3 : 1;
    for (long long i = 0; i < count && !mWhy; ++i) {
        char* at = first + step * i;
        long long n = 0;
        bool stopped = false;
        if (wide) {
            const auto* w = reinterpret_cast<const wchar16*>(at);
            const wchar16* p = w;
            const wchar16* end = w + units;
            while (p < end && !(*p < 0x100 && kStops.at[*p]))
                ++p;
            stopped = p < end && *p;
            n = p - w;
        } else {
            const auto* t = reinterpret_cast<const unsigned char*>(at);
            const unsigned char* p = t;
            const unsigned char* end = t + units;
            while (p < end && !kStops.at[*p])
                ++p;
            stopped = p < end && *p;
            n = p - t;
        }
        if (!stopped && std::max<long long>(n * perUnit, 4) <= room)
            continue;
        value(m, at, other, true, true);
    }
}

// The texts of an array of pointer texts, one a line at level: those that
// plainly fit a line passed at once, the others judged by value.
void LineWalk::pointerTexts(dd_entry* m, char* first, long long count, int level,
                            const FieldNumber& n) {
    long long other[2];
    otherBytes(level, m, n, other);
    const long long room = kLineBytes - other[1];  // a text's bytes that surely fit
    const bool wide = (m->flags & DD_TYPE_MASK) == DD_WSTRING;
    const WideScanFn scanWide = wideScanner();
    const int perUnit = mH->xcode_on ? 3 : 1;
    for (long long i = 0; i < count && !mWhy; ++i) {
        char* place = first + static_cast<ptrdiff_t>(sizeof(void*)) * i;
        const void* text = loadPointer(place);
        if (!text) {
            if (room < 4)
                value(m, place, other, true, false);  // "NULL", where one is written
            continue;
        }
        if (wide) {
            const auto* w = static_cast<const wchar16*>(text);
            const WideScan scan = scanWide(w);
            if (!scan.lineFeed && static_cast<long long>(scan.units) * 3 <= room &&
                (scan.units == 0 || w[scan.units - 1] != u'\r'))
                continue;
            wideText(w, scan.units, scan.lineFeed, other, m, false);
            continue;
        }
        const auto* t = static_cast<const char*>(text);
        const size_t units = std::strlen(t);
        if (static_cast<long long>(units) * perUnit <= room &&
            (units == 0 || (t[units - 1] != '\r' && !std::memchr(t, '\n', units))))
            continue;
        narrowText(t, units, other, m, false);
    }
}

void LineWalk::narrowText(const char* text, size_t units, const long long other[2], dd_entry* m,
                          bool item) {
    if (const char* why = textContentRefusal(textFacts(text, units, item), item)) {
        refuse(why, m);
        return;
    }
    // A narrow text transcoded into the file's encoding takes at most 3
    // bytes a byte.
    length(text, false, units, static_cast<long long>(units) * (mH->xcode_on ? 3 : 1), other, m,
           item);
}

void LineWalk::wideText(const wchar16* text, size_t units, bool lineFeed, const long long other[2],
                        dd_entry* m, bool item) {
    TextFacts facts;
    facts.lineFeed = lineFeed;
    facts.finalReturn = units > 0 && text[units - 1] == u'\r';
    if (item && units > 0)
        itemFacts(text, units, &facts);
    if (const char* why = textContentRefusal(facts, item)) {
        refuse(why, m);
        return;
    }
    // A unit takes at most 3 bytes in the file, an ASCII one a byte.
    const bool ascii = !mH->xcode_on && static_cast<long long>(units) * 3 > kLineBytes - other[1] &&
                       wideAscii(text, units);
    length(text, true, units, static_cast<long long>(units) * (ascii ? 1 : 3), other, m, item);
}

// (c)'s length and (d): cheap bounds first, the exact bytes only for a
// text whose most bytes might not fit.
void LineWalk::length(const void* text, bool wide, size_t units, long long most,
                      const long long other[2], dd_entry* m, bool item) {
    if (!textLengthRefusal(most, other[1], item))
        return;
    const long long bytes = wide ? textFileBytes(mH, static_cast<const wchar16*>(text), units)
                                 : textFileBytes(mH, static_cast<const char*>(text), units);
    const char* low = textLengthRefusal(bytes, other[0], item);
    const char* high = textLengthRefusal(bytes, other[1], item);
    if (low && high)
        refuse(low, m);
    else if (low || high)
        mUnsure = true;  // refused with some field numbers only: the guard judges the line
}

}  // namespace

// ===========================================================================
// 4. Entry points
// ===========================================================================

int refuseUnwritableLines(ugc_file* h, int level, dd_entry* entry, void* structure, void* parent) {
    if (!h || h->data_format == 4 || (h->flags & UGC_BINARY))
        return 0;
    const bool tag = h->line_guard == 1 || h->line_guard == 2;
    if (h->line_guard == 2)
        return 0;  // a refused tag writes nothing more
    if (h->mod_value_hook) {
        // The hook may change any value: the guard judges them as written.
        if (!tag)
            h->line_guard = 3;
        return 0;
    }
    char prefix[UGC_NAME_PREFIX_SIZE];
    std::memcpy(prefix, h->name_prefix, sizeof prefix);
    LineWalk walk(h);
    walk.structure(level, entry, structure, parent, 0);
    std::memcpy(h->name_prefix, prefix, sizeof prefix);
    // A plain file's guard is on for the write only where the walk left a
    // value to it; a tag's is on throughout.
    if (!tag)
        h->line_guard = walk.unsure() ? 3 : 0;
    if (!walk.why())
        return 0;
    dbg_err_info("ugc_writestruct", "%s cannot be written as a line: member %s", walk.why(),
                 walk.where().c_str());
    if (tag)
        h->line_guard = 2;  // the tag's write fails, the file as it was
    else
        ++h->lines_refused;
    return UGC_E_INVALID;
}

int lineWriteResult(const ugc_file* h, int result) {
    if (h && h->data_format != 4 && (h->line_guard == 2 || h->line_guard == 4))
        return UGC_E_INVALID;
    return result;
}

}  // namespace coretools::ugcwalk
