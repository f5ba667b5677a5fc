// Unicode and the core's own wide characters: the forward and reverse tables
// built once per process, the safe-mode runs that carry units the language
// cannot hold, the copies of unicode mode, the table loaders, and the text
// mode's copies.
//
// Divisions, in order:
//   1. Process-wide state and the build lock
//   2. Building the tables
//   3. Wide strings to Unicode
//   4. Unicode to wide strings
//   5. Settings and the text mode
//   6. Table loaders

#include "coretools/unitables.h"

#include "coretools/ctsort.h"
#include "coretools/lang.h"
#include "coretools/report.h"
#include "coretools/runmode.h"
#include "coretools/spg.h"
#include "coretools/text.h"
#include "coretools/textutil.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "btk/thread.h"

#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ===========================================================================
// 1. Process-wide state and the build lock
// ===========================================================================

struct ReversePair {
    wchar16 wc;   // the core's wide character
    wchar16 uni;  // its Unicode unit
};

// The two markers enclose a run of encoded units. Within it each unit takes three symbols, so
// 0x4E2D alone is written as =%%%IGC%=.
constexpr wchar16 kStartMarker[] = u"=%%%";
constexpr int kStartLen = 4;
constexpr wchar16 kEndMarker[] = u"%=";
constexpr int kEndLen = 2;
// A symbol's position is its value, 0 to 63. The order is part of the encoded form: changing it
// would make existing encoded texts decode to other units. Neither marker character occurs in it.
constexpr char kAlphabet[] = "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr signed char kNoSymbol = -1;

// Written under the build lock; published by gBuilt.
wchar16* gForward = nullptr;
// Sorted by wc, as the binary search in findReverse requires.
ReversePair* gReverse = nullptr;
int gReverseCount = 0;
// Position of the currency entry in gReverse. Sorting moves entries, so it must be looked up again
// after each sort.
int gCurrencyIndex = -1;
wchar16 gCurrency = 164;
// Indexed by character code, 128 entries: the symbol's value or kNoSymbol.
signed char* gSafe2Uni = nullptr;
// Set once the forward, reverse and symbol tables all exist; readers that see it true may use them
// without the lock.
std::atomic<bool> gBuilt{false};

std::atomic<int> gDisplayFlorin{0};
std::atomic<int> gTextMode{1};

// A local static is constructed at first use, so the lock is ready even for calls made while other
// globals are being initialized.
thrMutex& buildLock() {
    static thrMutex lock;
    return lock;
}

// Both trace run modes report conversions; the table dump is kept for the first one, which
// fullTraceMode tests.
bool traceMode() {
    const int mode = get_run_mode();
    return mode == UNI_TRACE_RUN_MODE || mode == UNI_TRACE_RUN_MODE_SHORT;
}

bool fullTraceMode() { return get_run_mode() == UNI_TRACE_RUN_MODE; }

void setUpLocked();

// Builds the tables at first use; threads that race here wait for the one
// that builds.
void ensureTables() {
    // The acquire load pairs with the release store in setUpLocked, so a thread that sees true
    // also sees the finished tables.
    if (gBuilt.load(std::memory_order_acquire))
        return;
    thrMutexLock hold(buildLock());
    // Asked again under the lock, since another thread may have finished the build while this one
    // waited.
    if (!gBuilt.load(std::memory_order_acquire))
        setUpLocked();
}

wchar16 currencyUnicode() { return gDisplayFlorin.load() ? UNI_CURRENCY : UNI_EURO; }

// Both values are 16 bits wide, so their difference fits an int without overflow.
int comparePairs(const void* a, const void* b) {
    return static_cast<int>(static_cast<const ReversePair*>(a)->wc) -
           static_cast<int>(static_cast<const ReversePair*>(b)->wc);
}

// The reverse entry of a wide character, or null.
const ReversePair* findReverse(wchar16 wc) {
    // With an empty table hi starts at -1 and the loop does not run, so the answer is null.
    int lo = 0;
    int hi = gReverseCount - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (gReverse[mid].wc == wc)
            return &gReverse[mid];
        if (gReverse[mid].wc < wc)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return nullptr;
}

// Trace text gathered into whole lines and printed in pieces below the
// console's 4 KB line buffer: one print per piece, not one per number.
class TraceText {
public:
    // Prints what is left, so a user of the class need not flush at the end.
    ~TraceText() { flush(); }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[128];
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the text would have needed, which can exceed the buffer;
        // the append is therefore cut to the 127 characters that were stored.
        const int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n > 0)
            mText.append(piece, static_cast<size_t>(
                                    n < static_cast<int>(sizeof piece) ? n : sizeof piece - 1));
    }
    // Ends a line; prints when the gathered lines near the buffer's size.
    void endLine() {
        mText.push_back('\n');
        if (mText.size() > 1500)
            flush();
    }
    void flush() {
        // Passed through "%s" so that a percent sign in the gathered text is not read as a format.
        if (!mText.empty())
            spg_printf("%s", mText.c_str());
        mText.clear();
    }

private:
    std::string mText;
};

// The count decides how many units are printed, so zero units in the middle show up as 0000.
void traceUnits(const char* what, const wchar16* s, long n) {
    TraceText t;
    t.add("%s:", what);
    for (long i = 0; i < n; ++i) {
        t.add(" %04x", static_cast<unsigned>(s[i]));
        if (i % 200 == 199)  // long texts: lines of 200 units
            t.endLine();
    }
    t.endLine();
}

// ===========================================================================
// 2. Building the tables
// ===========================================================================

// The forward entry of unit u: u itself when the language's narrow text
// carries it there and back unchanged.
wchar16 roundTrip(wchar16 u) {
    const wchar16 one[2] = {u, 0};
    char narrow[16] = {};
    // The narrow form must be convertible both ways and give back exactly one unit, u. Anything
    // else yields 0, which in the forward table means that the language lacks the unit.
    if (!wcs_to_utf8(narrow, one))
        return 0;
    wchar16 back[16] = {};
    if (!wcs_from_utf8(back, narrow))
        return 0;
    return back[0] == u && back[1] == 0 ? u : 0;
}

void fill_reverse_tbl() {
    // A second fill would replace the array while converters may be reading it without the lock,
    // so the existing table is kept.
    if (gReverse) {
        dbg_err_crash("fill_reverse_tbl", "wchr2uni_tbl already allocated!");
        return;
    }
    // The byte 0xA4 must be a character of its own in the language: a lone
    // byte that only begins one (EUC-JP) would take over the entry of some
    // other character (there, the half-width comma U+FF64).
    wchar16 currency[4] = {};
    char back[16] = {};
    if (wcs_from_utf8(currency, "\xA4") && currency[0] && !currency[1] &&
        wcs_to_utf8(back, currency) && std::strcmp(back, "\xA4") == 0) {
        // The unit that stands for the currency sign is taken from the language; if the test
        // fails, 164 is used.
        gCurrency = currency[0];
    } else {
        gCurrency = 164;
        dbg_err_order_debug("fill_reverse_tbl", "no wchar_t for florin (%x); using default",
                            static_cast<unsigned>(gCurrency));
    }
    int n = 0;
    for (int u = 0; u < UNI_FORWARD_SIZE; ++u)
        if (gForward[u])
            ++n;
    // The entry beyond the n counted ones leaves room for the currency pair that may be appended
    // below.
    gReverse =
        static_cast<ReversePair*>(getmem(sizeof(ReversePair) * (static_cast<size_t>(n) + 1)));
    if (!gReverse)
        return;
    int k = 0;
    for (int u = 0; u < UNI_FORWARD_SIZE; ++u)
        if (gForward[u])
            gReverse[k++] = {gForward[u], static_cast<wchar16>(u)};
    // The forward scan leaves the pairs in order of Unicode; the lookup needs them in order of
    // wide character.
    sort_elements(k, comparePairs, gReverse, sizeof(ReversePair));
    gReverseCount = k;
    gCurrencyIndex = -1;
    for (int i = 0; i < k; ++i)
        if (gReverse[i].wc == gCurrency)
            gCurrencyIndex = i;
    // No forward entry produced the currency character, so it gets a pair of its own in the spare
    // slot. The array is sorted again and the index found anew, as the pair does not stay at the
    // end.
    if (gCurrencyIndex < 0) {
        gReverse[k] = {gCurrency, 0};
        gReverseCount = k + 1;
        sort_elements(gReverseCount, comparePairs, gReverse, sizeof(ReversePair));
        for (int i = 0; i < gReverseCount; ++i)
            if (gReverse[i].wc == gCurrency)
                gCurrencyIndex = i;
    }
    // Whatever the forward table said, this entry follows the display setting, and
    // set__display_florin rewrites it when the setting changes.
    gReverse[gCurrencyIndex].uni = currencyUnicode();
}

// Prints both tables, then checks every reverse entry through its narrow form, and last lists the
// units that fail at least one of three conversion routes. Requires gForward and gReverse to
// exist.
void dumpTables() {
    TraceText t;
    t.add("\n\tFILLED UNICODE->WCHAR_T TABLE");
    t.endLine();
    for (int u = 0; u < UNI_FORWARD_SIZE; ++u) {
        if (gForward[u]) {
            t.add("%04x -> %04x", static_cast<unsigned>(u), static_cast<unsigned>(gForward[u]));
            t.endLine();
        }
    }
    t.add("\n\tWCHAR_T->UNICODE TABLE");
    t.endLine();
    for (int i = 0; i < gReverseCount; ++i) {
        t.add("%04x -> %04x", static_cast<unsigned>(gReverse[i].wc),
              static_cast<unsigned>(gReverse[i].uni));
        t.endLine();
    }
    // The bytes of the narrow form are printed next to the verdict, so a failing (XX) line shows
    // what the conversion produced.
    for (int i = 0; i < gReverseCount; ++i) {
        const wchar16 one[2] = {gReverse[i].wc, 0};
        char narrow[16] = {};
        wchar16 back[16] = {};
        const bool ok = wcs_to_utf8(narrow, one) && wcs_from_utf8(back, narrow) &&
                        back[0] == one[0] && !back[1];
        t.add("%04x:", static_cast<unsigned>(one[0]));
        for (int b = 0; narrow[b]; ++b)
            t.add(" %02x", static_cast<unsigned char>(narrow[b]));
        t.add(" %s", ok ? "(OK)" : "(XX)");
        t.endLine();
    }
    // Tries each unit as a single character, as a whole string and through roundTrip; units that
    // pass all three are not printed.
    for (int u = 1; u < UNI_FORWARD_SIZE; ++u) {
        const wchar16 one[2] = {static_cast<wchar16>(u), 0};
        char mb[16] = {};
        wchar16 back[16] = {};
        const int len = btk_wctomb(mb, one[0]);
        const bool single = len > 0 && btk_mbtowc(back, mb, len) == len && back[0] == one[0];
        char mbs[16] = {};
        wchar16 backs[16] = {};
        // The size_t value -1 marks a failed conversion; it must be excluded before the bytes in
        // mbs are converted back.
        const bool whole = btk_wcstombs(mbs, one, sizeof mbs) != static_cast<std::size_t>(-1) &&
                           btk_mbstowcs(backs, mbs, 15) == 1 && backs[0] == one[0];
        const bool utf8 = roundTrip(one[0]) != 0;
        if (!single || !whole || !utf8) {
            t.add("%04x: wctomb %s wcstombs %s utf8 %s", static_cast<unsigned>(u),
                  single ? "ok" : "XX", whole ? "ok" : "XX", utf8 ? "ok" : "XX");
            t.endLine();
        }
    }
}

// The caller must hold the build lock. The order matters: the reverse table is derived from the
// forward one, and gBuilt is stored after all three tables are in place.
void setUpLocked() {
    lang_get_current();
    // An existing forward table is kept, together with entries that the loaders have put into it.
    if (!gForward) {
        // 65,536 entries: U+FFFF has its own.
        gForward = static_cast<wchar16*>(getmem(sizeof(wchar16) * UNI_FORWARD_SIZE));
        if (!gForward)
            return;
        for (int u = 1; u < UNI_FORWARD_SIZE; ++u)
            gForward[u] = roundTrip(static_cast<wchar16>(u));
    }
    fill_reverse_tbl();
    if (gSafe2Uni) {
        dbg_err_crash("SetUpTables", "safe2uni already allocated!");
    } else {
        // 128 entries are enough because symbolValue turns away larger units before it indexes.
        auto* table = static_cast<signed char*>(getmem(128));
        if (table) {
            // Filling with kNoSymbol first makes each character outside the alphabet recognizable
            // as invalid.
            std::memset(table, kNoSymbol, 128);
            for (int i = 0; kAlphabet[i]; ++i)
                table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
            gSafe2Uni = table;
        }
    }
    // If an allocation failed, gBuilt stays false: the sized converters then return -1, and the
    // next call that needs the tables tries again.
    if (gForward && gReverse && gSafe2Uni)
        gBuilt.store(true, std::memory_order_release);
    if (fullTraceMode() && gReverse)
        dumpTables();
}

}  // namespace

// Runs the build without asking gBuilt, so a call after the tables exist is reported as a double
// allocation. Code that merely needs the tables goes through ensureTables.
void SetUpTables() {
    thrMutexLock hold(buildLock());
    setUpLocked();
}

// A 16-bit unit cannot index past the 65,536 entries. The result is 0 for a unit the language
// lacks, and also when the table could not be allocated.
wchar16 unicode_forward_entry(wchar16 unit) {
    ensureTables();
    return gForward ? gForward[unit] : 0;
}

// ===========================================================================
// 3. Wide strings to Unicode
// ===========================================================================

namespace {

// Stops at the first difference. The markers contain no zero unit, so a shorter s ends the
// comparison at its terminator and nothing beyond it is read.
bool startsWith(const wchar16* s, const wchar16* marker, int len) {
    for (int i = 0; i < len; ++i)
        if (s[i] != marker[i])
            return false;
    return true;
}

// A symbol's value, or -1 after reporting an invalid one.
int symbolValue(wchar16 c, int which) {
    // Must come before the lookup, as the table has 128 entries.
    if (c > 127) {
        dbg_err_crash("KdxsafeWstrToSizedUnicode_low", "invalid input(%d): %d", which,
                      static_cast<int>(c));
        return -1;
    }
    const int v = gSafe2Uni[c];
    // The first symbol of a group carries six bits and may be 0 to 63; the other two carry five
    // bits each, so 31, the letter U, is their highest.
    if (v < 0 || (which > 0 && v > 31)) {
        dbg_err_crash("KdxsafeWstrToSizedUnicode_low",
                      which > 0 ? "invalid input(1a): %d" : "invalid input(0): %d",
                      static_cast<int>(c));
        return -1;
    }
    return v;
}

}  // namespace

// Neither branch is given a size, so dst must have room for all of src and its terminator.
int KdxWstrToUnicode(const wchar16* src, wchar16* dst) {
    if (btkUnicodeIsEnabled())
        return KdxWstrToUnicode_cast(src, dst, UINT_MAX);
    return KdxWstrToUnicode_force(src, dst);
}

// Copies at most count units and returns how many. The terminator is written only if room is left:
// "abcd" with count 3 stores abc without one and returns 3.
int KdxWstrToUnicode_cast(const wchar16* src, wchar16* dst, unsigned count) {
    if (!src || !dst) {
        dbg_err_crash("KdxWstrToUnicode_cast", src ? "illegal NULL output" : "illegal NULL input");
        return -1;
    }
    unsigned i = 0;
    for (; i < count && src[i]; ++i)
        dst[i] = src[i];
    if (i < count)
        dst[i] = 0;
    return static_cast<int>(i);
}

// Copies unit for unit, except that the currency character becomes the euro sign while the florin
// display is off. Encoded runs are not decoded here.
int KdxWstrToUnicode_force(const wchar16* src, wchar16* dst) {
    if (!src || !dst) {
        dbg_err_crash("KdxWstrToUnicode_force", src ? "illegal NULL output" : "illegal NULL input");
        return -1;
    }
    // Needed although no table is read: the build also determines gCurrency.
    ensureTables();
    const bool florin = gDisplayFlorin.load() != 0;
    int i = 0;
    for (; src[i]; ++i)
        dst[i] = !florin && src[i] == gCurrency ? UNI_EURO : src[i];
    dst[i] = 0;
    return i;
}

// A negative count is treated as 0, in which case dst is left untouched.
int KdxWstrToSizedUnicode(const wchar16* src, wchar16* dst, int count) {
    if (btkUnicodeIsEnabled())
        return KdxWstrToUnicode_cast(src, dst, count < 0 ? 0u : static_cast<unsigned>(count));
    return KdxsafeWstrToSizedUnicode_low(src, 1, dst,
                                         count < 0 ? 0u : static_cast<unsigned>(count));
}

int KdxsafeWstrToSizedUnicode(const wchar16* src, wchar16* dst, int count) {
    return KdxsafeWstrToSizedUnicode_low(src, 1, dst,
                                         count < 0 ? 0u : static_cast<unsigned>(count));
}

// Returns the number of units consumed from src, not the number written, so a caller can see where
// the conversion stopped. An encoded run makes the two differ: =%%%IGC%= consumes 9 units and
// writes 1. A null argument or missing tables give -1.
int KdxsafeWstrToSizedUnicode_low(const wchar16* src, int safe_allowed, wchar16* dst,
                                  unsigned count) {
    static const char* const kName = "KdxsafeWstrToSizedUnicode_low";
    if (!src || !dst) {
        dbg_err_crash(kName, src ? "illegal NULL output" : "illegal NULL input");
        return -1;
    }
    ensureTables();
    if (!gBuilt.load())
        return -1;
    const bool trace = traceMode();
    unsigned written = 0;
    bool safe = false;
    long i = 0;
    // One unit is held back for the terminator: with count 4, at most three units are converted.
    while (src[i] && written + 1 < count) {
        if (startsWith(src + i, kStartMarker, kStartLen)) {
            // Runs do not nest; a second start marker ends the conversion at that point.
            if (safe) {
                dbg_err_crash(kName, "BEGIN_SAFEMODE_MARK found in '%ws' while in safemode", src);
                break;
            }
            // Where encoding is not expected the marker is reported, but the run is decoded all
            // the same.
            if (!safe_allowed)
                dbg_err_crash(kName,
                              "BEGIN_SAFEMODE_MARK found in allegedly unencoded widestring '%ws'",
                              src);
            i += kStartLen;
            if (!src[i]) {
                dbg_err_crash(kName, "no input after begin-encoding marker");
                break;
            }
            safe = true;
            continue;
        }
        // The percent sign is not in the alphabet, so an end marker cannot be mistaken for the
        // start of a group.
        if (safe && startsWith(src + i, kEndMarker, kEndLen)) {
            safe = false;
            i += kEndLen;
            continue;
        }
        if (safe) {
            // The terminator is checked one step at a time, so that src[i + 2] is not read when
            // the text already ends at src[i + 1].
            if (!src[i + 1]) {
                dbg_err_crash(kName, "input too short (1)");
                break;
            }
            if (!src[i + 2]) {
                dbg_err_crash(kName, "input too short(2)");
                break;
            }
            // A bad symbol makes the following ones -1 without looking at them, so each group
            // causes at most one report.
            const int a = symbolValue(src[i], 0);
            const int b = a < 0 ? -1 : symbolValue(src[i + 1], 1);
            const int c = b < 0 ? -1 : symbolValue(src[i + 2], 2);
            if (c < 0)
                break;
            // IGC has the values 19, 17 and 13: 19 * 1024 + 17 * 32 + 13 is 20013, or 0x4E2D. The
            // highest group, 63, 31 and 31, gives 65535, so the result fits a unit.
            dst[written++] = static_cast<wchar16>(a * 1024 + b * 32 + c);
            i += 3;
            continue;
        }
        // An unknown character ends the conversion. Outside the trace modes this is silent, and
        // the returned position is the caller's sign of it.
        const ReversePair* pair = findReverse(src[i]);
        if (!pair) {
            if (trace)
                dbg_err_crash(kName, "no Unicode for wchar 0x%x", static_cast<unsigned>(src[i]));
            break;
        }
        dst[written++] = pair->uni;
        ++i;
    }
    if (count > 0)
        dst[written] = 0;
    // Reported only if src itself ended inside the run; stopping there because dst is full is not
    // an error.
    if (safe && !src[i])
        dbg_err_crash(kName, "string ended in encoded mode");
    if (trace) {
        traceUnits("in", src, i);
        traceUnits("out", dst, written);
    }
    return static_cast<int>(i);
}

// ===========================================================================
// 4. Unicode to wide strings
// ===========================================================================

int KdxUnicodeToWstr(int count, const wchar16* src, wchar16* dst) {
    // Rejected before the cast below, where a negative count would become a huge one.
    if (count < 0) {
        dbg_err_crash("KdxUnicodeToWstr", "illegal in_len");
        return -1;
    }
    if (btkUnicodeIsEnabled())
        return KdxUnicodeToWstr_cast(src, static_cast<unsigned>(count), dst, UINT_MAX);
    if (!src || !dst) {
        dbg_err_crash("KdxUnicodeToWstr", src ? "illegal NULL output" : "illegal NULL input");
        return -1;
    }
    int i = 0;
    // Stops at count or at a zero unit, whichever comes first. The units are copied as they are,
    // so dst needs room for count + 1.
    for (; i < count && src[i]; ++i)
        dst[i] = src[i];
    dst[i] = 0;
    return i;
}

// Ends at src_count, dst_count or a zero unit. As in the other direction, a completely filled dst
// gets no terminator.
int KdxUnicodeToWstr_cast(const wchar16* src, unsigned src_count, wchar16* dst,
                          unsigned dst_count) {
    if (!src || !dst) {
        dbg_err_crash("KdxUnicodeToWstr_cast", src ? "illegal NULL output" : "illegal NULL input");
        return -1;
    }
    unsigned i = 0;
    for (; i < src_count && i < dst_count && src[i]; ++i)
        dst[i] = src[i];
    if (i < dst_count)
        dst[i] = 0;
    return static_cast<int>(i);
}

// Negative sizes become 0. The two branches answer differently when dst is too small: the cast
// returns the units copied, the encoding one the length that would have been needed.
int KdxUnicodeToSizedWstr(const wchar16* src, int count, wchar16* dst, int n) {
    const unsigned c = count < 0 ? 0u : static_cast<unsigned>(count);
    const unsigned room = n < 0 ? 0u : static_cast<unsigned>(n);
    if (btkUnicodeIsEnabled())
        return KdxUnicodeToWstr_cast(src, c, dst, room);
    return KdxsafeUnicodeToSizedWstr_low(src, c, 1, dst, room);
}

int KdxsafeUnicodeToSizedWstr(const wchar16* src, int count, wchar16* dst, int n) {
    return KdxsafeUnicodeToSizedWstr_low(src, count < 0 ? 0u : static_cast<unsigned>(count), 1, dst,
                                         n < 0 ? 0u : static_cast<unsigned>(n));
}

// Returns the full length of the converted text without its terminator, even when dst is smaller,
// so a result of n or more means it was cut. With n 4 and a length of 6, three units and a
// terminator are stored and 6 is returned. Zero units within count are converted and do not end
// the text.
int KdxsafeUnicodeToSizedWstr_low(const wchar16* src, unsigned count, int safe_allowed,
                                  wchar16* dst, unsigned n) {
    static const char* const kName = "KdxsafeUnicodeToSizedWstr_low";
    if (!src || !dst) {
        dbg_err_crash(kName, src ? "illegal NULL output" : "illegal NULL input");
        return -1;
    }
    ensureTables();
    if (!gBuilt.load())
        return -1;
    const bool trace = traceMode();
    // Units land only below the last unit of room, which the terminator keeps.
    unsigned len = 0;
    auto put = [&](wchar16 c) {
        if (len + 1 < n)
            dst[len] = c;
        // Counts whether or not the unit was stored; this is what makes the needed length come out
        // right.
        ++len;
    };
    bool safe = false;
    for (unsigned i = 0; i < count; ++i) {
        const wchar16 u = src[i];
        const wchar16 entry = gForward[u];
        if (entry || u == 0) {
            // An open run has to be closed before a plain unit, which the reader would otherwise
            // take for a symbol.
            if (safe) {
                put(kEndMarker[0]);
                put(kEndMarker[1]);
                safe = false;
            }
            put(entry);
            continue;
        }
        // Without encoding, the first unit the language lacks ends the conversion, and the result
        // covers what came before it.
        if (!safe_allowed) {
            dbg_err_order_debug(kName, "received out-of-locale Unicode %x",
                                static_cast<unsigned>(u));
            break;
        }
        // Neighbouring unknown units share one pair of markers: two of them take 4 + 3 + 3 + 2 =
        // 12 units.
        if (!safe) {
            for (int k = 0; k < kStartLen; ++k)
                put(kStartMarker[k]);
            safe = true;
        }
        if (trace)
            spg_printf("UNICODE -- unknown symbol 0x%x\n", static_cast<unsigned>(u));
        // Six bits, then five and five, the split that KdxsafeWstrToSizedUnicode_low undoes:
        // 0x4E2D is 19, 17 and 13, which gives I, G and C.
        put(static_cast<wchar16>(kAlphabet[u / 1024]));
        put(static_cast<wchar16>(kAlphabet[(u >> 5) & 31]));
        put(static_cast<wchar16>(kAlphabet[u & 31]));
    }
    if (safe) {
        put(kEndMarker[0]);
        put(kEndMarker[1]);
    }
    // A text that was cut gets its terminator in the last unit; n of 0 leaves dst untouched.
    if (n > 0)
        dst[len < n ? len : n - 1] = 0;
    if (trace) {
        traceUnits("in", src, count);
        traceUnits("out", dst, len < n ? len : (n ? n - 1 : 0));
    }
    return static_cast<int>(len);
}

// ===========================================================================
// 5. Settings and the text mode
// ===========================================================================

int set__display_florin(int flag) {
    // Any nonzero flag is stored and returned as 1.
    const int f = flag ? 1 : 0;
    // The lock keeps this change apart from a running build. Before the tables exist storing the
    // flag is enough, as fill_reverse_tbl reads it when it makes the currency entry.
    thrMutexLock hold(buildLock());
    gDisplayFlorin.store(f);
    if (gReverse && gCurrencyIndex >= 0)
        gReverse[gCurrencyIndex].uni = currencyUnicode();
    return f;
}

// For units from 0xF000 to 0xF7FF whose low byte is 0x40 to 0xFC, the result is the unit less 64:
// 0xF040 gives 0xF000 and 0xF7FC gives 0xF7BC. Other units give 0.
int unicode_user_area_offset(int unit) {
    const int low = unit & 0xFF;
    if (unit >= 0xF000 && unit <= 0xF7FF && low >= 0x40 && low <= 0xFC)
        return unit - 64;
    return 0;
}

// Returns the mode it replaces, so a caller can put it back afterwards.
int text_mode_set(int mode) { return gTextMode.exchange(mode); }

int text_mode_get() { return gTextMode.load(); }

// Mode 3 is a plain copy that keeps its escapes; the other modes go through kdx_split_last_field.
// For a\|b|c, mode 0 gives a|b, mode 1 gives c and mode 3 the text as it stands. In mode 2 a text
// without a separator gives null, so null does not prove a failed allocation.
wchar16* text_dup_in_mode(const wchar16* s, int mode) {
    if (!s)
        return nullptr;
    wchar16* copy = wcs_dup(s);
    if (!copy || mode == 3)
        return copy;
    return kdx_split_last_field(copy, mode);
}

wchar16* text_dup_current_mode(const wchar16* s) { return text_dup_in_mode(s, text_mode_get()); }

// ===========================================================================
// 6. Table loaders
// ===========================================================================

namespace {

// The caller must hold the build lock. The later of two records for the same unit wins, and a
// trace mode reports the change. Only the forward table is written; the reverse table keeps the
// pairs it was built with.
void setEntry(int unicode, wchar16 wc) {
    const wchar16 old = gForward[unicode];
    if (old && old != wc && traceMode())
        spg_printf("UNICODE: for 0x%x value 0x%x overwrites by 0x%x\n",
                   static_cast<unsigned>(unicode), static_cast<unsigned>(old),
                   static_cast<unsigned>(wc));
    gForward[unicode] = wc;
}

// Unit 0 is refused, so a loader cannot replace the terminator's entry.
bool validUnicode(int unicode) { return unicode > 0 && unicode < UNI_FORWARD_SIZE; }

// The base library's character conversion of exactly `len` bytes.
bool setFromBytes(int unicode, const char* bytes, int len) {
    wchar16 wc = 0;
    // All len bytes must form one character; a shorter match or a zero result counts as a failure
    // and leaves the entry alone.
    if (!validUnicode(unicode) || len <= 0 || btk_mbtowc(&wc, bytes, len) != len || !wc)
        return false;
    setEntry(unicode, wc);
    return true;
}

// EUC codes go through the core's own narrow conversion (EUC-JP for
// Japanese), whose units are the core's wide characters; the base library's
// narrow form for Japanese is Shift_JIS here. Exactly one unit must come out.
bool setFromEucCode(int unicode, int code) {
    // Starts zeroed so that the bytes written into it are followed by a terminator for
    // wcs_from_utf8.
    char bytes[4] = {};
    if (!validUnicode(unicode) || euc_wc_to_bytes(bytes, static_cast<wchar16>(code)) <= 0)
        return false;
    wchar16 wide[8] = {};
    if (!wcs_from_utf8(wide, bytes) || !wide[0] || wide[1])
        return false;
    setEntry(unicode, wide[0]);
    return true;
}

// The common loop of the loaders: fill converts one record and says whether it made an entry.
// Returns the number of entries made, or -1 without records or without a forward table; failed
// records do not stop the loop.
template <typename Fill>
int load(const unicode_tbl_rec* recs, int n, Fill fill, bool shortReport) {
    if (!recs)
        return -1;
    // Has to come before the lock is taken, because ensureTables takes the same lock for a first
    // build.
    ensureTables();
    if (!gForward)
        return -1;
    thrMutexLock hold(buildLock());
    int read = 0;
    int failed = 0;
    // The last of the n records is not loaded: n of 5 reads records 0 to 3, and n of 1 or less
    // reads none.
    for (int i = 0; i + 1 < n; ++i) {
        if (fill(i, recs[i]))
            ++read;
        else
            ++failed;
    }
    if (traceMode())
        spg_printf(shortReport ? "\t(read %d codes, failed %d)\n"
                               : "\t [Read %d codes, Failed %d codes]\n",
                   read, failed);
    return read;
}

}  // namespace

int unicode_parse_jis_tbl(const unicode_tbl_rec* recs, int n) {
    return load(
        recs, n,
        [](int, const unicode_tbl_rec& r) {
            int code = 0;
            // The flag in col0 selects JIS X 0212, with the code in the low 16 bits. Any other
            // nonzero col0 is used as a JIS code, and only a zero col0 falls back to the Shift_JIS
            // code in col1.
            if (r.col0 & UNI_JISX0212_FLAG) {
                code = jisx0212_to_euc_wc(r.col0 & 0xFFFF);
            } else if (r.col0) {
                code = jis_to_euc_wc(r.col0);
            } else {
                unsigned char b1 = static_cast<unsigned char>(r.col1 >> 8);
                unsigned char b2 = static_cast<unsigned char>(r.col1);
                // Converts the two bytes in place; they are then joined again with the first as
                // the high byte. Shift_JIS 0x889F, for example, becomes JIS 0x3021.
                sjis_to_jis(&b1, &b2);
                code = jis_to_euc_wc((b1 << 8) | b2);
            }
            return setFromEucCode(r.col2, code);
        },
        true);
}

// col0 already holds the EUC code, so its low 16 bits are used directly.
int unicode_parse_euc_tbl(const unicode_tbl_rec* recs, int n) {
    return load(
        recs, n,
        [](int, const unicode_tbl_rec& r) { return setFromEucCode(r.col2, r.col0 & 0xFFFF); },
        true);
}

int unicode_parse_euc_offset_tbl(const unicode_tbl_rec* recs, int n) {
    return load(
        recs, n,
        [](int, const unicode_tbl_rec& r) {
            // The offset comes off before the cut to 16 bits: a col0 of 40000 gives the code 7360.
            return setFromEucCode(r.col2, (r.col0 - 32640) & 0xFFFF);
        },
        true);
}

int unicode_parse_single_byte_tbl(const unicode_tbl_rec* recs, int n) {
    return load(
        recs, n,
        [](int, const unicode_tbl_rec& r) {
            // The second element is the terminator that wcs_from_utf8 needs. A zero byte would
            // make the text empty and is refused below, as is a byte that does not yield exactly
            // one unit.
            const char one[2] = {static_cast<char>(r.col0 & 0xFF), 0};
            wchar16 wide[4] = {};
            if (!validUnicode(r.col2) || !one[0] || !wcs_from_utf8(wide, one) || !wide[0] ||
                wide[1])
                return false;
            setEntry(r.col2, wide[0]);
            return true;
        },
        false);
}

int unicode_parse_chinese_tw_tbl(const unicode_tbl_rec* recs, int n) {
    return load(
        recs, n,
        [](int i, const unicode_tbl_rec& r) {
            // The high byte goes first: 0xA440 becomes 0xA4, 0x40. The conversion must use both
            // bytes.
            const char bytes[3] = {static_cast<char>((r.col0 >> 8) & 0xFF),
                                   static_cast<char>(r.col0 & 0xFF), 0};
            if (setFromBytes(r.col2, bytes, 2))
                return true;
            // Each failed record is reported with its index, in any run mode, and the load goes on
            // with the next one.
            dbg_err_crash("unicode_parse_chinese_tw_tbl", "Unable to convert char-#[%d] [%X] \n", i,
                          static_cast<unsigned>(r.col0));
            return false;
        },
        false);
}
