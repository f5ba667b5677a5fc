// Stream converters (btk/uconv.h): ICU for every encoding but EUC-JP, which
// is converted here from tables built off the Windows-services converter so
// that both give the same bytes.
//
// Divisions, in order:
//   1. the codec interface
//   2. ICU codecs
//   3. the EUC-JP codec
//   4. the converter and its calls
#include "btk/uconv.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include "winshim/codepage.h"

#include <cstring>
#include <memory>

#include "btk/text.h"
#include "encoding.h"

namespace {

// ---------------------------------------------------------------------------
// 1. the codec interface
// ---------------------------------------------------------------------------

class Codec {
public:
    virtual ~Codec() = default;
    virtual std::unique_ptr<Codec> clone() const = 0;
    virtual void reset() = 0;
    // Both pending counts are of input taken in but not yet converted: bytes in this direction,
    // UTF-16 units in the other.
    virtual int toPending() const = 0;
    virtual int fromPending() const = 0;
    // Both conversion calls move *source and *target past what was read and written, so a caller
    // can go on from there after an overflow. With flush set no more input follows, and an
    // unfinished character at the end is treated as bad instead of being held for the next call.
    virtual int toU(char16_t** target, const char16_t* targetLimit, const unsigned char** source,
                    const unsigned char* sourceLimit, int32_t* offsets, bool flush) = 0;
    virtual int fromU(unsigned char** target, const unsigned char* targetLimit,
                      const char16_t** source, const char16_t* sourceLimit, bool flush) = 0;
};

// Overflow is picked out first because it asks the caller for more room, not for a repair of the
// input. ICU's warnings count as success here, and an error without a case of its own becomes
// BTK_E_ILLEGAL_ARGUMENT.
int statusOf(UErrorCode e) {
    if (e == U_BUFFER_OVERFLOW_ERROR)
        return BTK_E_BUFFER_OVERFLOW;
    if (U_SUCCESS(e))
        return BTK_E_OK;
    if (e == U_TRUNCATED_CHAR_FOUND)
        return BTK_E_TRUNCATED_CHAR;
    if (e == U_INVALID_CHAR_FOUND)
        return BTK_E_INVALID_CHAR;
    if (e == U_ILLEGAL_CHAR_FOUND)
        return BTK_E_ILLEGAL_CHAR;
    return BTK_E_ILLEGAL_ARGUMENT;
}

// ---------------------------------------------------------------------------
// 2. ICU codecs
// ---------------------------------------------------------------------------

class IcuCodec final : public Codec {
public:
    // Takes ownership of the converter, which the destructor closes; two codecs must therefore
    // never be given the same UConverter.
    IcuCodec(UConverter* c, bool offsetsFromHeld, bool fix932)
        : mConv(c), mOffsetsFromHeld(offsetsFromHeld), mFix932(fix932) {}
    ~IcuCodec() override { ucnv_close(mConv); }

    static std::unique_ptr<Codec> open(const char* name, int substitute) {
        UErrorCode e = U_ZERO_ERROR;
        UConverter* c = ucnv_open(name, &e);
        if (U_FAILURE(e) || !c)
            return nullptr;
        const bool fix932 = std::strcmp(name, "windows-932") == 0;
        // A negative substitute means strict: both directions stop at the first character they
        // cannot convert. With 1..255 that byte replaces what the encoding lacks, while 0 or a
        // value from 256 up leaves ICU's own substitute in place.
        if (substitute < 0) {
            UErrorCode ignored = U_ZERO_ERROR;
            ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &ignored);
            ucnv_setFromUCallBack(c, stopOnEveryUnit, nullptr, nullptr, nullptr, &ignored);
        } else {
            UErrorCode ignored = U_ZERO_ERROR;
            if (fix932)
                ucnv_setToUCallBack(c, cp932ToUSubstitute, nullptr, nullptr, nullptr, &ignored);
            if (substitute > 0 && substitute < 256) {
                const unsigned char byte = static_cast<unsigned char>(substitute);
                // fromU passes its output bytes through cp932Byte, the substitute among them, so
                // the byte is first turned into ICU's numbering for 932.
                const char sub = static_cast<char>(fix932 ? winshim::cp932IcuByte(byte) : byte);
                ucnv_setSubstChars(c, &sub, 1, &ignored);  // multi-byte-unit encodings keep theirs
            }
        }
        return std::make_unique<IcuCodec>(c, std::strcmp(name, "UTF-8") == 0, fix932);
    }
    std::unique_ptr<Codec> clone() const override {
        UErrorCode e = U_ZERO_ERROR;
        // ucnv_clone copies the conversion state as well as the settings, so a clone made in the
        // middle of a character goes on from the same point.
        UConverter* c = ucnv_clone(mConv, &e);
        if (U_FAILURE(e) || !c)
            return nullptr;
        return std::make_unique<IcuCodec>(c, mOffsetsFromHeld, mFix932);
    }
    void reset() override { ucnv_reset(mConv); }
    int toPending() const override {
        UErrorCode e = U_ZERO_ERROR;
        int n = ucnv_toUCountPending(mConv, &e);
        return U_SUCCESS(e) && n > 0 ? n : 0;
    }
    int fromPending() const override {
        UErrorCode e = U_ZERO_ERROR;
        int n = ucnv_fromUCountPending(mConv, &e);
        return U_SUCCESS(e) && n > 0 ? n : 0;
    }
    int toU(char16_t** target, const char16_t* targetLimit, const unsigned char** source,
            const unsigned char* sourceLimit, int32_t* offsets, bool flush) override {
        // The count has to be read before ucnv_toUnicode runs, since that call uses up the held
        // bytes or replaces them with new ones.
        const int held = toPending();
        char16_t* start = *target;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_toUnicode(mConv, reinterpret_cast<UChar**>(target),
                       reinterpret_cast<const UChar*>(targetLimit),
                       reinterpret_cast<const char**>(source),
                       reinterpret_cast<const char*>(sourceLimit), offsets, flush, &e);
        // The first character out is the one begun in an earlier call (ICU
        // holds at most one): it starts `held` bytes back. ICU's UTF-8
        // converter counts that call's offsets from the held bytes; the others
        // give the held character -1.
        if (offsets && held > 0) {
            // With 2 bytes held, the UTF-8 converter's offsets 0 and 3 become -2 and 1. For the
            // other converters a leading -1 becomes -2, and the loop ends at the first offset that
            // is not negative, because those are already counted from this call's source.
            for (int32_t i = 0; i < *target - start; ++i) {
                if (mOffsetsFromHeld)
                    offsets[i] = offsets[i] < 0 ? -held : offsets[i] - held;
                else if (offsets[i] < 0)
                    offsets[i] = -held;
                else
                    break;
            }
        }
        // Runs over just the units this call wrote, and before the status is looked at, so output
        // that precedes an error or an overflow is corrected as well.
        if (mFix932)
            for (char16_t* u = start; u < *target; ++u)
                *u = winshim::cp932Unit(*u);
        return statusOf(e);
    }
    int fromU(unsigned char** target, const unsigned char* targetLimit, const char16_t** source,
              const char16_t* sourceLimit, bool flush) override {
        unsigned char* start = *target;
        UErrorCode e = U_ZERO_ERROR;
        ucnv_fromUnicode(mConv, reinterpret_cast<char**>(target),
                         reinterpret_cast<const char*>(targetLimit),
                         reinterpret_cast<const UChar**>(source),
                         reinterpret_cast<const UChar*>(sourceLimit), nullptr, flush, &e);
        if (mFix932)
            for (unsigned char* b = start; b < *target; ++b)
                *b = winshim::cp932Byte(*b);
        return statusOf(e);
    }

private:
    // ICU's own stop lets a default-ignorable code point the encoding lacks
    // (U+200B, U+FEFF, the variation selectors, ...) pass as if it were not
    // there: a strict conversion stops at it like at any other.
    static void stopOnEveryUnit(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t,
                                UChar32, UConverterCallbackReason, UErrorCode*) {}

    // ICU's substitute for bytes that cannot be read, handed over so that the
    // 932 fix-up keeps it (U+001A for one byte, else U+FFFD).
    static void cp932ToUSubstitute(const void*, UConverterToUnicodeArgs* args, const char*,
                                   int32_t length, UConverterCallbackReason reason,
                                   UErrorCode* err) {
        // Reasons above UCNV_IRREGULAR are reset, close and clone notices, not unreadable input;
        // writing a substitute for them would add characters to the text.
        if (reason > UCNV_IRREGULAR)
            return;
        *err = U_ZERO_ERROR;
        const UChar unit = length == 1 ? winshim::cp932IcuUnit(0x1A) : 0xFFFD;
        ucnv_cbToUWriteUChars(args, &unit, 1, 0, err);
    }

    UConverter* mConv;
    bool mOffsetsFromHeld;
    bool mFix932;  // ICU's "windows-932" swaps three control codes
};

// ---------------------------------------------------------------------------
// 3. the EUC-JP codec
// ---------------------------------------------------------------------------

class EucJpCodec final : public Codec {
public:
    // The substitute has to be one ASCII byte, 1..127, since fromU writes it as a whole character;
    // 0 or a value from 128 up falls back to 0x1A. A negative value selects strict conversion, in
    // which the substitute is not used.
    explicit EucJpCodec(int substitute)
        : mTables(btk::enc::eucJp()),
          mSubst(substitute > 0 && substitute < 128 ? static_cast<unsigned char>(substitute)
                                                    : 0x1A),
          mStrict(substitute < 0) {}

    // The copy takes the held bytes, the waiting surrogates and the overflow with it, so the clone
    // continues the stream from the same point; the tables are shared, not copied.
    std::unique_ptr<Codec> clone() const override { return std::make_unique<EucJpCodec>(*this); }
    void reset() override {
        // Drops unfinished input and undelivered output of both directions; the substitute and the
        // strict setting stay.
        mHeldLen = 0;
        mLead = 0;
        mTrail = 0;
        mOverflowLen = 0;
    }
    // Counts unread input alone. Output still owed, in mTrail or mOverflow, shows up in neither
    // count, so a zero here does not mean that everything has been delivered.
    int toPending() const override { return mHeldLen; }
    int fromPending() const override { return mLead ? 1 : 0; }

    // Works in rounds: a fast loop takes plain two-byte codes and ASCII, then the slow part below
    // decodes one character of whatever kind stopped it, and the round starts again. Bytes held
    // from an earlier call go through the slow part first. State is changed only once a character
    // is accepted, so a stop on an error or a full target leaves that character to be met again.
    int toU(char16_t** target, const char16_t* targetLimit, const unsigned char** source,
            const unsigned char* sourceLimit, int32_t* offsets, bool flush) override {
        const unsigned char* s = *source;
        const unsigned char* const s0 = s;
        char16_t* t = *target;
        char16_t* const t0 = t;
        int status = BTK_E_OK;
        if (mTrail) {
            // The owed second surrogate goes out before any source is read; otherwise it would be
            // parted from its first half.
            if (t == targetLimit)
                return BTK_E_BUFFER_OVERFLOW;
            if (offsets)
                offsets[0] = -1;  // its character began in the earlier call
            *t++ = mTrail;
            mTrail = 0;
        }
        const char32_t* const two = mTables.two.data();
        for (;;) {
            // The common case first: ASCII and mapped two-byte codes.
            while (mHeldLen == 0 && sourceLimit - s >= 2 && t < targetLimit) {
                const unsigned char b = s[0];
                if (b < 0x80) {
                    if (offsets)
                        offsets[t - t0] = static_cast<int32_t>(s - s0);
                    *t++ = b;
                    ++s;
                    continue;
                }
                // Leads outside 0xA1..0xFE, such as 0x8E and 0x8F, and bad second bytes are left
                // to decodeEucJp.
                if (b < 0xA1 || b > 0xFE || s[1] < 0xA1 || s[1] > 0xFE)
                    break;
                // The table is 94 rows of 94 cells: bytes A4 A2 give row 3 and cell 1, index 3 *
                // 94 + 1 = 283. An empty cell, or a code point that needs two units, leaves the
                // fast loop.
                const char32_t v = two[(b - 0xA1) * 94 + (s[1] - 0xA1)];
                if (v == 0 || v >= 0x10000)
                    break;
                if (offsets)
                    offsets[t - t0] = static_cast<int32_t>(s - s0);
                *t++ = static_cast<char16_t>(v);
                s += 2;
            }
            char32_t cp;
            std::size_t used;
            int32_t offset;
            std::size_t fromSource;  // bytes of this character taken from the source
            if (mHeldLen > 0) {
                // Joins the held bytes with new ones so that the decoder sees the character in one
                // piece. No source byte counts as read yet; s moves only when the result is known.
                unsigned char buf[3];
                std::memcpy(buf, mHeld, static_cast<std::size_t>(mHeldLen));
                std::size_t k = static_cast<std::size_t>(mHeldLen);
                while (k < 3 && s + (k - static_cast<std::size_t>(mHeldLen)) < sourceLimit) {
                    buf[k] = s[k - static_cast<std::size_t>(mHeldLen)];
                    ++k;
                }
                // The buffer may be filled to 3 bytes while source remains, and its end is then
                // not the end of the text. Passing flush on regardless would have the decoder
                // treat a character as cut off in the middle of the stream.
                const bool all = s + (k - static_cast<std::size_t>(mHeldLen)) == sourceLimit;
                used = btk::enc::decodeEucJp(buf, k, flush && all, cp);
                if (used == 0) {  // still incomplete: keep everything
                    std::memcpy(mHeld, buf, k);
                    mHeldLen = static_cast<int>(k);
                    s = sourceLimit;
                    break;
                }
                // Negative when the character began in an earlier call: with 1 byte held and s
                // still at the start, the offset is -1.
                offset = static_cast<int32_t>(s - s0) - mHeldLen;
                // The decoder may use fewer bytes than were held, for instance 1 of 2 when the
                // first is bad. Nothing is then taken from the source, and the other held byte is
                // moved down below for the next round. With 1 held and 3 used, 2 come from the
                // source.
                fromSource = used > static_cast<std::size_t>(mHeldLen)
                                 ? used - static_cast<std::size_t>(mHeldLen)
                                 : 0;
            } else {
                if (s == sourceLimit)
                    break;
                used =
                    btk::enc::decodeEucJp(s, static_cast<std::size_t>(sourceLimit - s), flush, cp);
                if (used == 0) {
                    // Zero means that the tail is the start of a character and more input may
                    // follow. It is moved to mHeld, which has room for 3 bytes, so the decoder
                    // must not answer zero for a longer tail.
                    mHeldLen = static_cast<int>(sourceLimit - s);
                    std::memcpy(mHeld, s, static_cast<std::size_t>(mHeldLen));
                    s = sourceLimit;
                    break;
                }
                offset = static_cast<int32_t>(s - s0);
                fromSource = used;
            }
            // U+FFFD is how the decoder reports bytes it cannot read. Strict conversion stops
            // before using them up, so calling again without a reset stops at the same place;
            // otherwise U+FFFD itself is written.
            if (mStrict && cp == 0xFFFD) {
                status = BTK_E_ILLEGAL_CHAR;
                break;
            }
            // Tested only after a character has been decoded, so a target that is exactly full
            // when the source ends gives BTK_E_OK and not an overflow.
            if (t == targetLimit) {
                status = BTK_E_BUFFER_OVERFLOW;
                break;
            }
            if (offsets)
                offsets[t - t0] = offset;
            // Splits into a surrogate pair: U+2000B less 0x10000 is 0x1000B, whose upper bits 0x40
            // give D840 and lower ten bits 0x0B give DC0B.
            if (cp >= 0x10000) {
                *t++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                const auto trail = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                if (t == targetLimit) {
                    // The character counts as read although half of it is still owed: the source
                    // moves on below, and the overflow status then ends the loop.
                    mTrail = trail;  // delivered first by the next call
                    status = BTK_E_BUFFER_OVERFLOW;
                } else {
                    if (offsets)
                        offsets[t - t0] = offset;
                    *t++ = trail;
                }
            } else {
                *t++ = static_cast<char16_t>(cp);
            }
            if (mHeldLen > 0) {
                if (used < static_cast<std::size_t>(mHeldLen)) {
                    std::memmove(mHeld, mHeld + used, static_cast<std::size_t>(mHeldLen) - used);
                    mHeldLen -= static_cast<int>(used);
                } else {
                    mHeldLen = 0;
                }
            }
            s += fromSource;
            if (status != BTK_E_OK)
                break;
        }
        *source = s;
        *target = t;
        return status;
    }

    // Mirrors toU: owed bytes go out first, a fast loop handles mapped BMP units, and the slow
    // part takes one character at a time, with surrogate pairs, unmapped characters and a nearly
    // full target. A pair may be split between two calls, its first half waiting in mLead.
    int fromU(unsigned char** target, const unsigned char* targetLimit, const char16_t** source,
              const char16_t* sourceLimit, bool flush) override {
        const char16_t* s = *source;
        unsigned char* t = *target;
        int status = BTK_E_OK;
        int done = 0;
        // As long as owed bytes remain, no source is read. The slow part can therefore count on an
        // empty mOverflow when it stores the end of a new character there.
        while (done < mOverflowLen && t < targetLimit)
            *t++ = mOverflow[done++];
        std::memmove(mOverflow, mOverflow + done, static_cast<std::size_t>(mOverflowLen - done));
        mOverflowLen -= done;
        if (mOverflowLen) {
            *target = t;
            return BTK_E_BUFFER_OVERFLOW;
        }
        const std::uint32_t* const bmp = mTables.bmp.data();
        for (;;) {
            // The common case first: mapped units of the BMP with room for them.
            while (!mLead && s < sourceLimit && targetLimit - t >= 3) {
                const char16_t u = *s;
                // Surrogates are forced to 0, the same as an unmapped unit, so that the slow part
                // can pair them or reject them.
                const std::uint32_t v = u >= 0xD800 && u <= 0xDFFF ? 0 : bmp[u];
                if (!v)
                    break;
                // An entry holds the length in its top byte and the code below it, right-aligned:
                // 0x0200A4A2 means 2 bytes, A4 A2.
                const int len = static_cast<int>(v >> 24);
                if (len == 1) {
                    *t++ = static_cast<unsigned char>(v);
                } else if (len == 2) {
                    t[0] = static_cast<unsigned char>(v >> 8);
                    t[1] = static_cast<unsigned char>(v);
                    t += 2;
                } else {
                    t[0] = static_cast<unsigned char>(v >> 16);
                    t[1] = static_cast<unsigned char>(v >> 8);
                    t[2] = static_cast<unsigned char>(v);
                    t += 3;
                }
                ++s;
            }
            char32_t cp;
            bool fromLead = false;
            std::size_t take = 0;  // units taken from the source
            if (mLead) {
                if (s < sourceLimit) {
                    if (*s >= 0xDC00 && *s <= 0xDFFF) {
                        // The reverse of the split in toU: D840 and DC0B give 0x10000 + (0x40 <<
                        // 10) + 0x0B = 0x2000B.
                        cp = 0x10000 + ((static_cast<char32_t>(mLead) - 0xD800) << 10) +
                             (*s - 0xDC00);
                        take = 1;
                    } else {
                        // The waiting lead has no partner. This value, beyond any code point,
                        // marks it, and take stays 0 so that the unit at s is read on its own in
                        // the next round.
                        cp = 0xFFFF'FFFF;  // lone surrogate
                    }
                } else if (flush) {
                    cp = 0xFFFF'FFFF;
                } else {
                    break;
                }
                fromLead = true;
            } else {
                if (s == sourceLimit)
                    break;
                const char16_t u = *s;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (s + 1 < sourceLimit) {
                        if (s[1] >= 0xDC00 && s[1] <= 0xDFFF) {
                            cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) +
                                 (s[1] - 0xDC00);
                            take = 2;
                        } else {
                            cp = 0xFFFF'FFFF;
                            take = 1;
                        }
                    } else if (!flush) {
                        // The lead counts as read and waits for its partner in the next call. The
                        // next round finds mLead set and the source empty, and ends with BTK_E_OK.
                        mLead = u;
                        ++s;
                        continue;
                    } else {
                        cp = 0xFFFF'FFFF;
                        take = 1;
                    }
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    cp = 0xFFFF'FFFF;
                    take = 1;
                } else {
                    cp = u;
                    take = 1;
                }
            }
            const std::uint32_t v = cp == 0xFFFF'FFFF ? 0 : mTables.encode(cp);
            // Strict conversion tells a broken pair, which is illegal, from a sound character that
            // EUC-JP lacks, which is invalid. Neither s nor mLead has changed yet, so the
            // offending unit is not skipped.
            if (!v && mStrict) {
                status = cp == 0xFFFF'FFFF ? BTK_E_ILLEGAL_CHAR : BTK_E_INVALID_CHAR;
                break;
            }
            const int len = v ? static_cast<int>(v >> 24) : 1;
            // With no room even for the first byte, the character is left unread. With some room
            // it is begun, and the loop below keeps its remaining bytes in mOverflow.
            if (t == targetLimit) {
                status = BTK_E_BUFFER_OVERFLOW;
                break;
            }
            for (int i = 0; i < len; ++i) {
                // Takes the bytes from the highest down: for a length of 3 the shifts are 16, 8
                // and 0. If one byte of room is left, the first goes to the target and the other
                // two to mOverflow.
                const auto byte = v ? static_cast<unsigned char>(v >> (8 * (len - 1 - i))) : mSubst;
                if (t < targetLimit)
                    *t++ = byte;
                else
                    mOverflow[mOverflowLen++] = byte;  // delivered first by the next call
            }
            if (fromLead)
                mLead = 0;
            s += take;
            // The character has been read, but its end is still owed, so the caller must come back
            // with more room even if the source is used up.
            if (mOverflowLen) {
                status = BTK_E_BUFFER_OVERFLOW;
                break;
            }
        }
        *source = s;
        *target = t;
        return status;
    }

private:
    // A reference shared with clones: the tables must outlive each codec made from them.
    const btk::enc::EucJpTables& mTables;
    unsigned char mSubst;
    bool mStrict;
    unsigned char mHeld[3] = {};
    int mHeldLen = 0;
    // First half of a pair whose second half has not arrived. Zero can stand for none because it
    // is not a surrogate.
    char16_t mLead = 0;
    char16_t mTrail = 0;  // second unit of a pair that did not fit
    unsigned char mOverflow[4] = {};
    int mOverflowLen = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// 4. the converter and its calls
// ---------------------------------------------------------------------------

struct btkUConv {
    int encoding;
    int substitute;
    // Holds the stream state of both directions between calls, without a lock, so two threads must
    // not use one converter at the same time; btkUConv_Clone gives a second one.
    std::unique_ptr<Codec> codec;
};

// Returns null for an encoding that is not in the table or that ICU cannot open. The caller owns
// the result and ends it with btkUConv_Dispose.
btkUConv* btkUConv_Create(int encoding, int substitute) {
    const btk::enc::Info* info = btk::enc::find(encoding);
    if (!info)
        return nullptr;
    std::unique_ptr<Codec> codec;
    if (encoding == BTK_ENC_EUC_JP)
        codec = std::make_unique<EucJpCodec>(substitute);
    else
        codec = IcuCodec::open(info->icuName, substitute);
    if (!codec)
        return nullptr;
    return new btkUConv{encoding, substitute, std::move(codec)};
}

btkUConv* btkUConv_Clone(const btkUConv* conv) {
    if (!conv)
        return nullptr;
    std::unique_ptr<Codec> codec = conv->codec->clone();
    if (!codec)
        return nullptr;
    return new btkUConv{conv->encoding, conv->substitute, std::move(codec)};
}

void btkUConv_Dispose(btkUConv* conv) { delete conv; }

void btkUConv_Reset(btkUConv* conv) {
    if (conv)
        conv->codec->reset();
}

int btkUConv_Encoding(const btkUConv* conv) { return conv ? conv->encoding : BTK_ENC_NONE; }

int btkUConv_ToPivotPending(const btkUConv* conv) { return conv ? conv->codec->toPending() : 0; }

int btkUConv_FromPivotPending(const btkUConv* conv) {
    return conv ? conv->codec->fromPending() : 0;
}

int btkUConv_ToPivotWithOffsets(btkUConv* conv, char16_t** target, const char16_t* targetLimit,
                                const char** source, const char* sourceLimit, int32_t* offsets,
                                int flush) {
    // A null start is accepted only together with a null limit, which makes an empty buffer; a
    // limit before its start is refused. The offsets array, if given, needs a place for each unit
    // the target can hold.
    if (!conv || !target || !source || (!*target && targetLimit) || *target > targetLimit ||
        (!*source && sourceLimit) || *source > sourceLimit)
        return BTK_E_ILLEGAL_ARGUMENT;
    auto** s = reinterpret_cast<const unsigned char**>(source);
    return conv->codec->toU(target, targetLimit, s,
                            reinterpret_cast<const unsigned char*>(sourceLimit), offsets,
                            flush != 0);
}

int btkUConv_ToPivot(btkUConv* conv, char16_t** target, const char16_t* targetLimit,
                     const char** source, const char* sourceLimit, int flush) {
    return btkUConv_ToPivotWithOffsets(conv, target, targetLimit, source, sourceLimit, nullptr,
                                       flush);
}

int btkUConv_FromPivot(btkUConv* conv, char** target, const char* targetLimit,
                       const char16_t** source, const char16_t* sourceLimit, int flush) {
    if (!conv || !target || !source || (!*target && targetLimit) || *target > targetLimit ||
        (!*source && sourceLimit) || *source > sourceLimit)
        return BTK_E_ILLEGAL_ARGUMENT;
    auto** t = reinterpret_cast<unsigned char**>(target);
    return conv->codec->fromU(t, reinterpret_cast<const unsigned char*>(targetLimit), source,
                              sourceLimit, flush != 0);
}

// Converts by way of a pivot buffer of UTF-16 owned by the caller. The units from *pivotSource to
// *pivotTarget are decoded but not yet written; each round writes these out, then refills the
// pivot from its start. After an overflow the caller passes the same pivot pointers with reset 0
// and more target room, and the leftover units go out first.
int btkUConv_TranscodeEx(btkUConv* to, btkUConv* from, char** target, const char* targetLimit,
                         const char** source, const char* sourceLimit, char16_t* pivotStart,
                         char16_t** pivotSource, char16_t** pivotTarget, const char16_t* pivotLimit,
                         int reset, int flush) {
    if (!to || !from || !pivotStart || !pivotSource || !pivotTarget || pivotLimit <= pivotStart)
        return BTK_E_ILLEGAL_ARGUMENT;
    if (reset) {
        to->codec->reset();
        from->codec->reset();
        *pivotSource = *pivotTarget = pivotStart;
    }
    if (*pivotSource < pivotStart || *pivotSource > *pivotTarget || *pivotTarget > pivotLimit)
        return BTK_E_ILLEGAL_ARGUMENT;
    for (;;) {
        if (*pivotSource < *pivotTarget) {
            const char16_t* ps = *pivotSource;
            // Flush is 0 here even for the last piece of text, because decoding may still add
            // units; a pair cut by the end of the pivot would otherwise be taken for a lone
            // surrogate. The call after the source is used up passes the real flush.
            int st = btkUConv_FromPivot(to, target, targetLimit, &ps, *pivotTarget, 0);
            *pivotSource = const_cast<char16_t*>(ps);
            if (st != BTK_E_OK)
                return st;
        }
        *pivotSource = *pivotTarget = pivotStart;
        int st = btkUConv_ToPivot(from, pivotTarget, pivotLimit, source, sourceLimit, flush);
        if (st != BTK_E_OK && st != BTK_E_BUFFER_OVERFLOW)
            return st;
        // Without this stop the loop would go round for ever, as an empty pivot that cannot take a
        // single unit makes no progress.
        if (st == BTK_E_BUFFER_OVERFLOW && *pivotTarget == pivotStart)
            return BTK_E_ILLEGAL_ARGUMENT;  // a pivot too small for one character
        if (st == BTK_E_OK) {               // the source is used up: write the rest and end
            const char16_t* ps = *pivotSource;
            st = btkUConv_FromPivot(to, target, targetLimit, &ps, *pivotTarget, flush);
            *pivotSource = const_cast<char16_t*>(ps);
            return st;
        }
    }
}

// Converts a whole text in one call: both converters are reset at the start and flushed at the
// end, so nothing carries over from earlier use. The result is ended with a null byte that is not
// counted in *written, also when the target was too small.
int btkUConv_Transcode(btkUConv* to, btkUConv* from, char* target, int capacity, int* written,
                       const char* source, int length) {
    if (written)
        *written = 0;
    if (!to || !from || !target || capacity <= 0 || (!source && length != 0))
        return BTK_E_ILLEGAL_ARGUMENT;
    // A negative length means that the source ends at its null byte. A null source passes the
    // check above only with length 0 and counts as empty text.
    const std::size_t n = length < 0 || length == BTK_LENGTH_TERMINATED
                              ? (source ? std::strlen(source) : 0)
                              : static_cast<std::size_t>(length);
    char16_t pivot[1024];
    char16_t* ps = pivot;
    char16_t* pt = pivot;
    char* t = target;
    const char* s = source;
    // One byte is kept back for the terminator: a capacity of 10 takes at most 9 bytes of text.
    // The pivot size does not limit the text, since a longer one goes through it in several
    // rounds.
    int st = btkUConv_TranscodeEx(to, from, &t, target + capacity - 1, &s, source + n, pivot, &ps,
                                  &pt, pivot + 1024, 1, 1);
    *t = '\0';
    if (written)
        *written = static_cast<int>(t - target);
    return st;
}
