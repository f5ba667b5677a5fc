#pragma once
// Object model: the tagged value `xany` and its conversions.
//
// Kinds (the tag): 0 uninitialised, 1 null, 2 int, 3 bool, 4 real, 5 string,
// 6 a second int kind, 7 object. A string value holds its own copy of the
// text; an object value holds one counted reference to the object.
//
// Plain value to xany (the marker values stand for uninitialised and null):
//   int      0x80000001 -> uninitialised, 0x80000000 -> null, else int
//   bool     byte 0x81 -> uninitialised, 0x80 -> null, else bool with the byte
//   real     bit pattern of 9e125 -> uninitialised, of 1e126 -> null, else
//            real (NaN and the sentinels' neighbours stay real)
//   C text   pointer 1 (and nullptr) -> null, pointer 2 -> uninitialised,
//            else string with a copy
//   xstring  null -> null, uninitialised -> uninitialised, else string (a
//            copy, or an rvalue's text taken over)
//   object   nullptr -> null, marker 22 -> uninitialised, else object with
//            a new reference
//
// xany to plain value (toInt, toBool, toObject, toXString, toReal):
//   target   kind 0        kind 1        accepted kind         other kinds
//   int      0x80000001    0x80000000    2 or 6: the value     "Can not convert xany to xint."
//   bool     0x81          0x80          3: the byte           "Can not convert xany to xbool."
//   object   marker 22     nullptr       7: the object         "Can not convert xany to xobject."
//   text     "uninit"      null xstring  5: a copy             "Can not convert xany to xrstring."
//   real     9e125         1e126         4: the value          "Can not convert xany to xreal."
// A value of another kind raises cipXTypeMismatch whose description is the
// text of the table (its type name "xint", "xbool", "xobject", "xrstring",
// "xreal" and the offending value): these values arrive from the peer and
// from host data, so a wrong kind must never stop the host's process. The
// texts are the object model's own, kept verbatim ("Can not" included).
// toObject answers a borrowed pointer: the xany keeps its reference.
//
// The kind tests (acceptsInt, ...) answer true for kinds 0 and 1 and the
// target's own kinds. `validate(desc, flag)` raises cipXTypeMismatch unless
// the value is uninitialised, null or of the descriptor's kinds (int: 2 and
// 6; bool: 3; real: 4; string: 5; any class: 7; any: everything); the flag
// is recorded only.

#include <cstdint>
#include <utility>

#include "xobject/xobject.h"
#include "xobject/xstring.h"

class xrtti;
class xrttiobject;

// Marker values of the plain types.
constexpr std::int32_t XINT_NULL = INT32_MIN;        // 0x80000000
constexpr std::int32_t XINT_UNINIT = INT32_MIN + 1;  // 0x80000001
constexpr unsigned char XBOOL_NULL = 0x80;
constexpr unsigned char XBOOL_UNINIT = 0x81;
constexpr double XREAL_NULL = 1e126;    // bits 0x5A17A2ECC414A03F
constexpr double XREAL_UNINIT = 9e125;  // bits 0x5A1545D516DF5D06
constexpr std::uint64_t XREAL_NULL_BITS = 0x5A17A2ECC414A03FULL;
constexpr std::uint64_t XREAL_UNINIT_BITS = 0x5A1545D516DF5D06ULL;

// The text that an uninitialised value reads as.
constexpr const char* XANY_UNINIT_TEXT = "uninit";

class xany {
public:
    enum Kind : unsigned char {
        Uninit = 0,
        Null = 1,
        Int = 2,
        Bool = 3,
        Real = 4,
        String = 5,
        Int2 = 6,
        Object = 7,
    };

    // Uninitialised.
    xany() noexcept {}
    xany(const xany& o);
    xany(xany&& o) noexcept;
    ~xany();
    xany& operator=(const xany& o);
    xany& operator=(xany&& o) noexcept;

    explicit xany(std::int32_t v) { *this = v; }
    explicit xany(double v) { *this = v; }
    explicit xany(const char* text) { *this = text; }
    explicit xany(xobject* obj) { *this = obj; }
    // A copy of the text (null text: null kind); an rvalue's text is taken
    // over, not copied.
    xany(const xstring& text) { *this = text; }
    xany(xstring&& text) { *this = std::move(text); }

    static xany null();
    static xany uninit() { return xany(); }
    static xany fromBool(unsigned char b);
    static xany fromInt2(std::int32_t v);

    xany& operator=(std::int32_t v);
    xany& operator=(double v);
    xany& operator=(const char* text);
    xany& operator=(const xstring& text);
    xany& operator=(xstring&& text);
    xany& operator=(xobject* obj);
    xany& operator=(std::nullptr_t);
    // bool byte with its markers 0x80 / 0x81.
    xany& setBool(unsigned char b);
    xany& operator=(bool b) { return setBool(b ? 1 : 0); }
    // The second int kind (6), same markers as int.
    xany& setInt2(std::int32_t v);
    // Back to uninitialised.
    void clear() noexcept;

    Kind getKind() const noexcept { return mKind; }
    bool isUninit() const noexcept { return mKind == Uninit; }
    bool isNull() const noexcept { return mKind == Null; }

    // Kind tests: kinds 0 and 1 plus the target's kinds.
    bool acceptsInt() const noexcept { return mKind <= Null || mKind == Int || mKind == Int2; }
    bool acceptsInt2() const noexcept { return mKind <= Null || mKind == Int2; }
    bool acceptsBool() const noexcept { return mKind <= Null || mKind == Bool; }
    bool acceptsReal() const noexcept { return mKind <= Null || mKind == Real; }
    bool acceptsString() const noexcept { return mKind <= Null || mKind == String; }
    bool acceptsObject() const noexcept { return mKind <= Null || mKind == Object; }

    // Conversions of the table above; a wrong kind raises cipXTypeMismatch.
    std::int32_t toInt() const;
    unsigned char toBool() const;
    xobject* toObject() const;
    xstring toXString() const&;
    xstring toXString() &&;  // a string value is moved out, not copied
    double toReal() const;
    // A string value's text where it lies, for as long as the value holds it
    // unchanged (toXString copies it, a dear copy for a long text); nullptr
    // for the other kinds.
    const xstring* peekString() const noexcept { return mKind == String ? mV.s : nullptr; }

    // The descriptor of the value: the object's class for objects, the basic
    // descriptor of the kind otherwise (any for uninitialised and null).
    xrtti* getRtti() const;
    // Raises cipXTypeMismatch when the kind does not fit desc (see above).
    void validate(const xrtti* desc, unsigned char flag) const;
    unsigned char lastValidateFlag() const noexcept { return mValidateFlag; }

    // Same kind and value (objects by identity, reals by bit pattern).
    friend bool operator==(const xany& a, const xany& b) noexcept;

private:
    void release() noexcept;

    Kind mKind = Uninit;
    mutable unsigned char mValidateFlag = 0;
    // A string value's text lives in a block of its own, so that every value
    // (a sequence holds thousands) takes 16 bytes rather than an xstring's
    // room beside the union.
    union {
        std::int32_t i;
        unsigned char b;
        double r;
        xobject* o;
        xstring* s;  // kind String only, owned
    } mV{};
};

// The adapter's text reading of a value: a string gives its text, null the
// null string, uninitialised the uninitialised-string marker (not the text
// "uninit" that toXString gives); any other kind raises cipXTypeMismatch
// with "Can not convert xany to xrstring.".
xstring xanyToXrstring_clnt(const xany& value);

// True for the two reserved real values (by bit pattern).
bool xRealIsNull(double v) noexcept;
bool xRealIsUninit(double v) noexcept;
