// xany: the tagged value and its conversions.
//
// Divisions, in order:
//   1. helpers and the real markers
//   2. copying, moving, releasing
//   3. making and setting values
//   4. reading, with conversions
//   5. descriptor and validation
//   6. comparison
#include "xobject/xany.h"

#include <cstring>

#include "xobject/xexception.h"
#include "xobject/xrtti.h"

// ---------------------------------------------------------------------------
// 1. helpers and the real markers
// ---------------------------------------------------------------------------

namespace {

std::uint64_t bitsOf(double v) noexcept {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// A wrong kind: raised as an object-model exception (never an abort: these
// values come from the peer and from host data). The callers' texts are the
// object model's own, kept verbatim ("Can not" as it writes it).
[[noreturn]] void conversionError(const char* text, const char* typeName, const xany& v) {
    // Passes the whole value along with the text and target type name. It does not return, so the
    // default branches of the readers below need no result after calling it.
    cipXTypeMismatch::ThrowWithText(text, typeName, v);
}

}  // namespace

// Only the one exact pattern counts as null; another NaN is an ordinary real to this test and to
// the one below.
bool xRealIsNull(double v) noexcept { return bitsOf(v) == XREAL_NULL_BITS; }
bool xRealIsUninit(double v) noexcept { return bitsOf(v) == XREAL_UNINIT_BITS; }

// ---------------------------------------------------------------------------
// 2. copying, moving, releasing
// ---------------------------------------------------------------------------

xany::xany(const xany& o) : mKind(o.mKind), mV(o.mV) {
    // The initialiser list has copied the raw union, so at this point both values hold the same
    // pointer. An object gets one more reference; a string is duplicated, because each value
    // deletes its own block.
    if (mKind == Object)
        xrcattach(mV.o);
    else if (mKind == String)
        mV.s = new xstring(*o.mV.s);
}

xany::xany(xany&& o) noexcept : mKind(o.mKind), mV(o.mV) {
    // The pointer changes owner without touching the reference count. The source must stop being
    // Object or String, or its destructor would release the same thing a second time.
    o.mKind = Uninit;
    o.mV.o = nullptr;
}

xany::~xany() { release(); }

xany& xany::operator=(const xany& o) {
    if (this == &o)
        return *this;
    // Strings need a new block of their own. If allocating it throws, this value still holds what
    // it had before.
    if (o.mKind == String) {
        xstring* copy = new xstring(*o.mV.s);  // before release: o may be ours
        release();
        mKind = String;
        mV.s = copy;
        return *this;
    }
    if (o.mKind == Object)
        xrcattach(o.mV.o);  // before release: o may be held by us
    release();
    mKind = o.mKind;
    mV = o.mV;
    return *this;
}

xany& xany::operator=(xany&& o) noexcept {
    if (this == &o)
        return *this;
    release();
    mKind = o.mKind;
    mV = o.mV;
    // As in the move constructor, the source gives up ownership here so that only one of the two
    // releases the content.
    o.mKind = Uninit;
    o.mV.o = nullptr;
    return *this;
}

// Frees what Object and String own and leaves those two as Uninit. Other kinds keep their tag and
// payload, so a caller that wants a defined state must set both afterwards.
void xany::release() noexcept {
    if (mKind == Object) {
        xobject* o = mV.o;
        // The fields are reset before the reference is dropped: the object's destruction may run
        // code that reaches this value again, and it then finds Uninit instead of a dying pointer.
        mKind = Uninit;
        mV.o = nullptr;
        xrcrelease(o);
    } else if (mKind == String) {
        xstring* s = mV.s;
        mKind = Uninit;
        mV.o = nullptr;
        delete s;
    }
}

void xany::clear() noexcept {
    release();
    // Needed for the plain kinds, which release() leaves as they are: an Int 5 would otherwise
    // still read as 5.
    mKind = Uninit;
    mV.o = nullptr;
}

// ---------------------------------------------------------------------------
// 3. making and setting values
// ---------------------------------------------------------------------------

xany xany::null() {
    xany a;
    a.mKind = Null;
    return a;
}

xany xany::fromBool(unsigned char b) {
    xany a;
    a.setBool(b);
    return a;
}

xany xany::fromInt2(std::int32_t v) {
    xany a;
    a.setInt2(v);
    return a;
}

// The two reserved integers become kinds instead of payloads, so an Int never stores them. toInt()
// maps the kinds back to the same integers, which keeps a round trip exact.
xany& xany::operator=(std::int32_t v) {
    release();
    mV.o = nullptr;
    if (v == XINT_UNINIT) {
        mKind = Uninit;
    } else if (v == XINT_NULL) {
        mKind = Null;
    } else {
        mKind = Int;
        mV.i = v;
    }
    return *this;
}

xany& xany::setInt2(std::int32_t v) {
    *this = v;
    // Only a real number is relabelled. When the assignment has turned a reserved integer into
    // Uninit or Null, that kind stays.
    if (mKind == Int)
        mKind = Int2;
    return *this;
}

// Follows the same scheme as the integer assignment: the reserved bytes select Uninit or Null, and
// toBool() turns them back.
xany& xany::setBool(unsigned char b) {
    release();
    mV.o = nullptr;
    if (b == XBOOL_UNINIT) {
        mKind = Uninit;
    } else if (b == XBOOL_NULL) {
        mKind = Null;
    } else {
        mKind = Bool;
        mV.b = b;
    }
    return *this;
}

xany& xany::operator=(double v) {
    release();
    mV.o = nullptr;
    // Both tests compare bits, so a NaN with any other pattern is stored as a Real and comes back
    // unchanged.
    if (xRealIsUninit(v)) {
        mKind = Uninit;
    } else if (xRealIsNull(v)) {
        mKind = Null;
    } else {
        mKind = Real;
        mV.r = v;
    }
    return *this;
}

// The temporary binds to the rvalue overload below, which moves the text into its block instead of
// copying it again.
xany& xany::operator=(const char* text) { return *this = xstring(text); }

xany& xany::operator=(xstring&& text) {
    // Taken over: a long text read from a message is not copied again.
    if (!text.isText())
        return *this = static_cast<const xstring&>(text);
    // The text is moved out before the old content is released, so it may be the string this value
    // already holds.
    auto* block = new xstring(std::move(text));
    release();
    mKind = String;
    mV.s = block;
    return *this;
}

xany& xany::operator=(const xstring& text) {
    // The copy first: text may be our own, and a failed allocation leaves
    // the value as it was.
    xstring* block = text.isText() ? new xstring(text) : nullptr;
    // Read before release(), which would destroy text if it is our own string. The switch
    // afterwards must not touch text again.
    const xstring::State state = text.state();
    release();
    mV.o = nullptr;
    switch (state) {
        case xstring::State::Null:
            mKind = Null;
            break;
        case xstring::State::Uninit:
            mKind = Uninit;
            break;
        case xstring::State::Text:
            mV.s = block;
            mKind = String;
            break;
    }
    return *this;
}

xany& xany::operator=(xobject* obj) {
    // Tested first, because null and the remaining markers all become Null in the next branch.
    // Markers are not addresses of objects and must never reach xrcattach.
    if (reinterpret_cast<std::uintptr_t>(obj) == XUNINIT_OBJECT_MARKER) {
        release();
        mKind = Uninit;
        mV.o = nullptr;
    } else if (xIsNullOrMarker(obj)) {
        release();
        mKind = Null;
        mV.o = nullptr;
    } else {
        xrcattach(obj);  // before release: obj may be the one we hold
        release();
        mKind = Object;
        mV.o = obj;
    }
    return *this;
}

xany& xany::operator=(std::nullptr_t) {
    release();
    mKind = Null;
    mV.o = nullptr;
    return *this;
}

// ---------------------------------------------------------------------------
// 4. reading, with conversions
// ---------------------------------------------------------------------------

std::int32_t xany::toInt() const {
    // Readers do not convert between kinds: a Bool or a Real 3.0 raises the mismatch here. Int and
    // Int2 differ in tag only and read alike.
    switch (mKind) {
        case Uninit:
            return XINT_UNINIT;
        case Null:
            return XINT_NULL;
        case Int:
        case Int2:
            return mV.i;
        default:
            conversionError("Can not convert xany to xint.", "xint", *this);
    }
}

unsigned char xany::toBool() const {
    switch (mKind) {
        case Uninit:
            return XBOOL_UNINIT;
        case Null:
            return XBOOL_NULL;
        case Bool:
            return mV.b;
        default:
            conversionError("Can not convert xany to xbool.", "xbool", *this);
    }
}

xobject* xany::toObject() const {
    // The pointer is returned without a new reference, so a caller that keeps it longer than this
    // value must attach it. For Uninit the result is a marker that must not be dereferenced.
    switch (mKind) {
        case Uninit:
            return xUninitObject();
        case Null:
            return nullptr;
        case Object:
            return mV.o;
        default:
            conversionError("Can not convert xany to xobject.", "xobject", *this);
    }
}

xstring xany::toXString() const& {
    // Uninit yields a string built from XANY_UNINIT_TEXT, not an uninitialised string. Callers
    // that need the state itself use xanyToXrstring_clnt.
    switch (mKind) {
        case Uninit:
            return xstring(XANY_UNINIT_TEXT);
        case Null:
            return xstring();
        case String:
            return *mV.s;
        default:
            conversionError("Can not convert xany to xrstring.", "xrstring", *this);
    }
}

xstring xany::toXString() && {
    // Takes the text out without a copy. The kind stays String over a moved-from string, so
    // afterwards the value should only be assigned or destroyed.
    if (mKind == String)
        return std::move(*mV.s);
    return static_cast<const xany&>(*this).toXString();
}

xstring xanyToXrstring_clnt(const xany& value) {
    // Intercepts the one state that toXString() would turn into text; Null, strings and mismatches
    // behave as they do there.
    if (value.isUninit())
        return xstring::uninit();
    return value.toXString();
}

double xany::toReal() const {
    // An Int is not widened: a value holding the integer 3 raises the mismatch instead of
    // returning 3.0.
    switch (mKind) {
        case Uninit:
            return XREAL_UNINIT;
        case Null:
            return XREAL_NULL;
        case Real:
            return mV.r;
        default:
            conversionError("Can not convert xany to xreal.", "xreal", *this);
    }
}

// ---------------------------------------------------------------------------
// 5. descriptor and validation
// ---------------------------------------------------------------------------

xrtti* xany::getRtti() const {
    switch (mKind) {
        case Int:
        case Int2:
            return cipGetRtti_int();
        case Bool:
            return cipGetRtti_bool();
        case Real:
            return cipGetRtti_real();
        case String:
            return cipGetRtti_string();
        case Object:
            // Gives the descriptor of the object's actual class. The call relies on Object never
            // holding null or a marker, which the assignment from a pointer ensures.
            return mV.o->giveRtti();
        default:
            return cipGetRtti_any();
    }
}

void xany::validate(const xrtti* desc, unsigned char flag) const {
    // Stored before the check, so the flag stays on the value even when the check raises a
    // mismatch.
    mValidateFlag = flag;
    // Uninit and Null fit every descriptor, including a null one.
    if (mKind == Uninit || mKind == Null)
        return;
    bool ok = false;
    // Basic types demand the matching kind without conversion: an Int fails against Real. Only
    // Int2 is accepted as an equal of Int.
    if (const xrttibasic* b = xrttibasic::cast(desc)) {
        switch (b->getBasicType()) {
            case xbasictype::Any:
                ok = true;
                break;
            case xbasictype::Int:
                ok = mKind == Int || mKind == Int2;
                break;
            case xbasictype::Bool:
                ok = mKind == Bool;
                break;
            case xbasictype::Real:
                ok = mKind == Real;
                break;
            case xbasictype::String:
                ok = mKind == String;
                break;
        }
    } else if (desc) {
        // Only the kind is checked; the object's class is not compared with the descriptor.
        ok = mKind == Object;  // any class descriptor
    }
    if (!ok)
        cipXTypeMismatch::Throw(desc ? desc->getName() : "null", *this);
}

// ---------------------------------------------------------------------------
// 6. comparison
// ---------------------------------------------------------------------------

bool operator==(const xany& a, const xany& b) noexcept {
    // Kinds must match before payloads count, so 5 stored as Int differs from 5 stored as Int2,
    // and Uninit differs from Null.
    if (a.mKind != b.mKind)
        return false;
    switch (a.mKind) {
        case xany::Int:
        case xany::Int2:
            return a.mV.i == b.mV.i;
        case xany::Bool:
            return a.mV.b == b.mV.b;
        case xany::Real:
            // Compared by bits: a NaN equals a copy of itself, while 0.0 and -0.0 are different.
            return bitsOf(a.mV.r) == bitsOf(b.mV.r);
        case xany::String:
            return *a.mV.s == *b.mV.s;
        case xany::Object:
            // Objects are equal by identity; their contents are not looked at.
            return a.mV.o == b.mV.o;
        default:
            // Uninit and Null carry no payload, so equal kinds are enough.
            return true;
    }
}
