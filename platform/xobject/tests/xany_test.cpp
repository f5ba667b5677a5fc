// The tagged value: assignment rules, the conversion table, the real
// sentinels by bit pattern, validate.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "xobject/xobjectlib.h"

namespace {

// Copies the double's bytes through memcpy, which is the well-defined way to read them as an
// integer. Comparing the results is exact where == on doubles is not: a NaN equals itself here,
// and 0.0 and -0.0 differ.
std::uint64_t bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Counts its own destruction through the caller's int, so that int must outlive the probe; the
// tests declare it before whatever holds the object. With xobject as a virtual base, the xobject
// address inside a Probe need not be the Probe's own address.
class Probe : public virtual xobject {
public:
    explicit Probe(int* freed) : mFreed(freed) {}
    ~Probe() override { ++*mFreed; }

private:
    int* mFreed;
};

// Builds one value of each kind; `obj` is held by the object value.
xany makeKind(xany::Kind k, xobject* obj) {
    // Int and Int2 get different numbers, 42 and 43, so a conversion that mixed the two up would
    // show in the result.
    switch (k) {
        case xany::Uninit:
            return xany();
        case xany::Null:
            return xany::null();
        case xany::Int:
            return xany(std::int32_t{42});
        case xany::Bool:
            return xany::fromBool(1);
        case xany::Real:
            return xany(2.5);
        case xany::String:
            return xany("text");
        case xany::Int2:
            return xany::fromInt2(43);
        case xany::Object:
            return xany(obj);
    }
    // Reached only for a kind that has no case above.
    return xany();
}

enum class Target { Int, Bool, Object, Text, Real };

struct Row {
    xany::Kind kind;
    Target target;
    // When set, the exact description the raised exception must carry.
    const char* error;  // null: converts
};

// Every kind against every target. Errors carry the texts of the table.
const Row kRows[] = {
    {xany::Uninit, Target::Int, nullptr},
    {xany::Null, Target::Int, nullptr},
    {xany::Int, Target::Int, nullptr},
    {xany::Int2, Target::Int, nullptr},
    {xany::Bool, Target::Int, "Can not convert xany to xint."},
    {xany::Real, Target::Int, "Can not convert xany to xint."},
    {xany::String, Target::Int, "Can not convert xany to xint."},
    {xany::Object, Target::Int, "Can not convert xany to xint."},
    {xany::Uninit, Target::Bool, nullptr},
    {xany::Null, Target::Bool, nullptr},
    {xany::Bool, Target::Bool, nullptr},
    {xany::Int, Target::Bool, "Can not convert xany to xbool."},
    {xany::Int2, Target::Bool, "Can not convert xany to xbool."},
    {xany::Real, Target::Bool, "Can not convert xany to xbool."},
    {xany::String, Target::Bool, "Can not convert xany to xbool."},
    {xany::Object, Target::Bool, "Can not convert xany to xbool."},
    {xany::Uninit, Target::Object, nullptr},
    {xany::Null, Target::Object, nullptr},
    {xany::Object, Target::Object, nullptr},
    {xany::Int, Target::Object, "Can not convert xany to xobject."},
    {xany::Int2, Target::Object, "Can not convert xany to xobject."},
    {xany::Bool, Target::Object, "Can not convert xany to xobject."},
    {xany::Real, Target::Object, "Can not convert xany to xobject."},
    {xany::String, Target::Object, "Can not convert xany to xobject."},
    {xany::Uninit, Target::Text, nullptr},
    {xany::Null, Target::Text, nullptr},
    {xany::String, Target::Text, nullptr},
    {xany::Int, Target::Text, "Can not convert xany to xrstring."},
    {xany::Int2, Target::Text, "Can not convert xany to xrstring."},
    {xany::Bool, Target::Text, "Can not convert xany to xrstring."},
    {xany::Real, Target::Text, "Can not convert xany to xrstring."},
    {xany::Object, Target::Text, "Can not convert xany to xrstring."},
    {xany::Uninit, Target::Real, nullptr},
    {xany::Null, Target::Real, nullptr},
    {xany::Real, Target::Real, nullptr},
    {xany::Int, Target::Real, "Can not convert xany to xreal."},
    {xany::String, Target::Real, "Can not convert xany to xreal."},
};

TEST(XanyConversion, EveryKindAgainstEveryTarget) {
    int freed = 0;
    {
        // This handle keeps the probe alive for the whole loop, so an object value built for a row
        // only adds a reference of its own and drops it when the row ends.
        xrchandle<Probe> obj(new Probe(&freed));
        for (const Row& row : kRows) {
            SCOPED_TRACE(testing::Message()
                         << "kind " << int(row.kind) << " target " << int(row.target));
            const xany v = makeKind(row.kind, obj.get());
            // An assertion, not an expectation: with the wrong kind built, the conversion checks
            // below would mean nothing.
            ASSERT_EQ(v.getKind(), row.kind);
            if (row.error) {
                bool raised = false;
                try {
                    // Only the raise matters on this path, so the results are discarded.
                    switch (row.target) {
                        case Target::Int:
                            (void)v.toInt();
                            break;
                        case Target::Bool:
                            (void)v.toBool();
                            break;
                        case Target::Object:
                            (void)v.toObject();
                            break;
                        case Target::Text:
                            (void)v.toXString();
                            break;
                        case Target::Real:
                            (void)v.toReal();
                            break;
                    }
                } catch (cipXTypeMismatch* raw) {
                    // The library throws a pointer to the exception, so the handler catches a
                    // pointer and passes it to xcaught before reading anything from it.
                    xcaught<cipXTypeMismatch> e(raw);
                    raised = true;
                    EXPECT_EQ(e->getDescription(), row.error);
                    EXPECT_EQ(e->getCipObject(), v);  // the offending value travels with it
                }
                // Without this check a conversion that quietly returned a value would pass, since
                // the expectations in the handler would never run.
                EXPECT_TRUE(raised);
                continue;
            }
            switch (row.target) {
                case Target::Int:
                    // Null and uninitialised read back as the two lowest 32-bit integers:
                    // 0x80000000 is -2147483648 and 0x80000001 is -2147483647.
                    EXPECT_EQ(v.toInt(), row.kind == xany::Uninit ? std::int32_t(0x80000001)
                                         : row.kind == xany::Null ? std::int32_t(0x80000000)
                                         : row.kind == xany::Int  ? 42
                                                                  : 43);
                    break;
                case Target::Bool:
                    // The result is compared as a number, not as a truth value: 0x81 is 129 and
                    // 0x80 is 128, which a C++ bool could not hold. A real true reads back as 1.
                    EXPECT_EQ(v.toBool(), row.kind == xany::Uninit ? 0x81
                                          : row.kind == xany::Null ? 0x80
                                                                   : 1);
                    break;
                case Target::Object:
                    // The uninitialised result is the number 22 in pointer form, not an address,
                    // so it is compared as an integer and must not be dereferenced. For a real
                    // object the expected address is taken after the cast to xobject*, because the
                    // virtual base may sit elsewhere in the Probe.
                    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.toObject()),
                              row.kind == xany::Uninit ? 22u
                              : row.kind == xany::Null ? 0u
                                                       : reinterpret_cast<std::uintptr_t>(
                                                             static_cast<xobject*>(obj.get())));
                    break;
                case Target::Text:
                    // Uninitialised gives readable text while null gives a null string, so null is
                    // tested with isNull() and not against any text.
                    if (row.kind == xany::Uninit)
                        EXPECT_EQ(v.toXString(), "uninit");
                    else if (row.kind == xany::Null)
                        EXPECT_TRUE(v.toXString().isNull());
                    else
                        EXPECT_EQ(v.toXString(), "text");
                    break;
                case Target::Real:
                    EXPECT_EQ(bits(v.toReal()), row.kind == xany::Uninit ? XREAL_UNINIT_BITS
                                                : row.kind == xany::Null ? XREAL_NULL_BITS
                                                                         : bits(2.5));
                    break;
            }
        }
        // Only the handle's reference may be left. For the object rows that raise, this also
        // covers any reference the exception held through the value it carried.
        EXPECT_EQ(obj->getRefCount(), 1);  // every value released its reference
    }
    // Exactly one destruction once the handle is gone: 0 would mean a leaked reference, 2 a double
    // release.
    EXPECT_EQ(freed, 1);
}

TEST(XanyAssignment, PlainMarkersGiveNullAndUninit) {
    struct Case {
        const char* what;
        xany value;
        xany::Kind kind;
    };
    // These four are default-built and then assigned, so they exercise assignment where most of
    // the table uses constructors. The text pointers 1 and 2 are markers to be recognised by
    // address; reading through them would be invalid.
    xany fromNullText;
    fromNullText = reinterpret_cast<const char*>(1);
    xany fromUninitText;
    fromUninitText = reinterpret_cast<const char*>(2);
    xany fromMarker22;
    fromMarker22 = xUninitObject();
    xany fromNullObject;
    // The cast selects the object form, since a bare nullptr would fit a text pointer as well.
    fromNullObject = static_cast<xobject*>(nullptr);
    // The two marker integers cannot be stored as ordinary ints, whereas -7 shows that other
    // negatives can. Empty text stays a String and is distinct from a default xstring, which is
    // null. The named values are copied into the table, so their kinds must also survive copying.
    const Case cases[] = {
        {"int null", xany(std::int32_t(0x80000000)), xany::Null},
        {"int uninit", xany(std::int32_t(0x80000001)), xany::Uninit},
        {"int value", xany(std::int32_t(-7)), xany::Int},
        {"bool null", xany::fromBool(0x80), xany::Null},
        {"bool uninit", xany::fromBool(0x81), xany::Uninit},
        {"bool zero", xany::fromBool(0), xany::Bool},
        {"text 1", fromNullText, xany::Null},
        {"text 2", fromUninitText, xany::Uninit},
        {"empty text", xany(""), xany::String},
        {"null xstring", xany(xstring()), xany::Null},
        {"object 22", fromMarker22, xany::Uninit},
        {"object null", fromNullObject, xany::Null},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value.getKind(), c.kind) << c.what;
    // Read back, the null int gives the marker again.
    EXPECT_EQ(xany(std::int32_t(0x80000000)).toInt(), std::int32_t(0x80000000));
    EXPECT_EQ(xany().toInt(), std::int32_t(0x80000001));
    EXPECT_EQ(xany().toXString(), "uninit");
    EXPECT_EQ(xany("").toXString(), "");
}

TEST(XanyReal, SentinelsByBitPatternAndNeighboursStayReal) {
    // Pins the bit patterns the compiler gives these two literals, because the kind checks below
    // depend on them.
    EXPECT_EQ(bits(9e125), 0x5A1545D516DF5D06ULL);
    EXPECT_EQ(bits(1e126), 0x5A17A2ECC414A03FULL);
    EXPECT_EQ(xany(9e125).getKind(), xany::Uninit);
    EXPECT_EQ(xany(1e126).getKind(), xany::Null);
    // One representable step either side of each sentinel must still be an ordinary real, so
    // recognition by tolerance or range would fail here. The negatives differ from the sentinels
    // only in the sign bit.
    const double neighbours[] = {
        std::nextafter(9e125, 0.0),
        std::nextafter(9e125, 1e300),
        std::nextafter(1e126, 0.0),
        std::nextafter(1e126, 1e300),
        -9e125,
        -1e126,
        std::nan(""),
        0.0,
    };
    for (double d : neighbours) {
        const xany v(d);
        EXPECT_EQ(v.getKind(), xany::Real) << d;
        // Compared as bits because the NaN entry would fail an ordinary equality test even when
        // preserved.
        EXPECT_EQ(bits(v.toReal()), bits(d));
    }
}

TEST(XanyObject, HoldsItsOwnReference) {
    int freed = 0;
    // A plain pointer that owns nothing: it is usable only while a or b holds the object, and the
    // last of them to let go deletes it.
    auto* p = new Probe(&freed);
    {
        xany a;
        a = p;
        EXPECT_EQ(p->getRefCount(), 1);
        xany b(a);
        EXPECT_EQ(p->getRefCount(), 2);
        // The count must stay at 2, one each for a and b: 3 would mean the old reference was not
        // released, 1 that the new one was not taken.
        a = p;  // the same object again
        EXPECT_EQ(p->getRefCount(), 2);
        a = std::int32_t{1};
        EXPECT_EQ(p->getRefCount(), 1);
        const xany& same = b;
        // b is now the only holder, so an assignment that released the old reference before taking
        // the new one would delete the object, and the next line would read freed memory.
        b = same;  // self-assignment
        EXPECT_EQ(p->getRefCount(), 1);
    }
    EXPECT_EQ(freed, 1);
}

// A string given as an rvalue is taken over, not copied (a long text read
// from a message goes into its value once); an lvalue is copied; null and
// uninitialised give their kinds either way, and a value's own text may be
// given back to it.
TEST(XanyString, AnRvaluesTextIsTakenOverAndAnLvaluesCopied) {
    // Whether text was taken over or copied is judged by its buffer address. The text is long
    // because a short std::string may be stored inside the string object itself, where even a move
    // changes the address.
    xstring moved(std::string(1000, 'm'));
    const char* const text = moved.view().data();
    xany a(std::move(moved));
    // peekString() gives null when the value holds no text, so this must stop the test before the
    // pointer is used.
    ASSERT_NE(a.peekString(), nullptr);
    EXPECT_EQ(a.peekString()->view().data(), text);
    EXPECT_EQ(a.toXString(), xstring(std::string(1000, 'm')));

    const xstring kept(std::string(1000, 'k'));
    xany b;
    b = kept;
    EXPECT_NE(b.peekString()->view().data(), kept.view().data());
    EXPECT_EQ(b.toXString(), kept);
    xstring again(std::string(1000, 'n'));
    const char* const againText = again.view().data();
    // b already holds the copied text here, so this also covers replacing one text by another that
    // is moved in.
    b = std::move(again);
    EXPECT_EQ(b.peekString()->view().data(), againText);

    // Iterates by value so that each string can be moved from. The expected kind is read from the
    // string after the move, so a null string must still report null once it has been moved from.
    for (xstring special : {xstring::null(), xstring::uninit()}) {
        // Starts with real text so the assignment has something to drop; the null peekString()
        // below shows that none of it remains reachable.
        xany c(xstring("was text"));
        c = std::move(special);
        EXPECT_EQ(c.getKind(), special.isNull() ? xany::Null : xany::Uninit);
        EXPECT_EQ(c.peekString(), nullptr);
    }
    xany self(xstring(std::string(100, 's')));
    // The source lies inside the destination, so discarding the old text before taking the new
    // would lose it. The cast is needed because peekString() gives const access.
    self = std::move(const_cast<xstring&>(*self.peekString()));
    EXPECT_EQ(self.toXString(), xstring(std::string(100, 's')));
}

TEST(XanyValidate, AcceptsItsKindsAndRaisesOnOthers) {
    struct Case {
        xrtti* desc;
        xany::Kind kind;
        bool ok;
    };
    int freed = 0;
    xrchandle<Probe> obj(new Probe(&freed));
    // Null and uninitialised pass under the string and bool descriptors. The object held is a
    // Probe, yet it is accepted for the cipXException descriptor, so validate does not reject an
    // object for being of an unrelated class.
    const Case cases[] = {
        {cipGetRtti_int(), xany::Int, true},
        {cipGetRtti_int(), xany::Int2, true},
        {cipGetRtti_int(), xany::String, false},
        {cipGetRtti_bool(), xany::Bool, true},
        {cipGetRtti_bool(), xany::Int, false},
        {cipGetRtti_string(), xany::String, true},
        {cipGetRtti_string(), xany::Object, false},
        {cipGetRtti_real(), xany::Real, true},
        {cipGetRtti_object(), xany::Object, true},
        {cipGetRtti_object(), xany::Int, false},
        {cipXException::getClassRtti(), xany::Object, true},
        {cipGetRtti_any(), xany::Real, true},
        {cipGetRtti_any(), xany::Object, true},
        {cipGetRtti_string(), xany::Uninit, true},
        {cipGetRtti_bool(), xany::Null, true},
    };
    for (const Case& c : cases) {
        const xany v = makeKind(c.kind, obj.get());
        bool raised = false;
        try {
            v.validate(c.desc, 1);
        } catch (cipXTypeMismatch* raw) {
            xcaught<cipXTypeMismatch> e(raw);
            raised = true;
            EXPECT_EQ(e->getTypeName(), c.desc->getName());
        }
        // Checks both directions: a String under the int descriptor must raise, an Int2 under it
        // must not.
        EXPECT_EQ(raised, !c.ok) << c.desc->getName() << " kind " << int(c.kind);
        // Checked for the rejected rows too, so validate has to record its flag before it raises,
        // and has to do so on a const value.
        EXPECT_EQ(v.lastValidateFlag(), 1);
    }
}

}  // namespace

// The adapter's text reading differs from toXString only for uninitialised
// values: the marker instead of the text "uninit".
TEST(XanyConversion, AdapterTextReading) {
    EXPECT_EQ(xanyToXrstring_clnt(xany("a.prt")), "a.prt");
    EXPECT_TRUE(xanyToXrstring_clnt(xany::null()).isNull());
    const xstring uninit = xanyToXrstring_clnt(xany());
    EXPECT_TRUE(uninit.isUninit());
    // The pointer is a marker, not readable text. As an integer it can also be printed safely on
    // failure, whereas gtest would try to print a char pointer as a string.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(uninit.c_str()), XUNINIT_TEXT_MARKER);
    // Numbers and bools are not formatted as text; they raise with the same description that
    // toXString gives.
    for (const xany& v : {xany(std::int32_t(5)), xany(2.5), xany::fromBool(1)}) {
        bool raised = false;
        try {
            (void)xanyToXrstring_clnt(v);
        } catch (cipXTypeMismatch* raw) {
            xcaught<cipXTypeMismatch> e(raw);
            raised = true;
            EXPECT_EQ(e->getDescription(), "Can not convert xany to xrstring.");
        }
        EXPECT_TRUE(raised);
    }
}

// A large text handed on by value is moved, not copied: into a value, out of
// one, into a sequence and through the sequence's growth its bytes stay
// where they were written; a value read by const reference is still copied.
TEST(XanyText, AMovedTextKeepsItsBufferThroughValuesAndSequences) {
    const std::string pattern(200000, 't');
    // The braces matter: with parentheses this line would declare a function taking a parameter
    // named pattern. The inner copy leaves pattern intact for the later comparisons.
    xstring text{std::string(pattern)};
    // This one address is followed through value, out, again, the sequence element and finally
    // moved.
    const char* bytes = text.view().data();

    xany value(std::move(text));
    EXPECT_EQ(value.getKind(), xany::String);
    // Called on an rvalue, toXString gives up the value's buffer; the call on the lvalue further
    // down has to copy.
    xstring out = std::move(value).toXString();
    EXPECT_EQ(out.view().data(), bytes);
    EXPECT_TRUE(out.view() == pattern);

    xany again;
    again = std::move(out);
    const xstring copied = again.toXString();  // an lvalue: copied, left as it was
    EXPECT_NE(copied.view().data(), bytes);
    EXPECT_TRUE(again.toXString().view() == pattern);

    xrchandle<xanysequence> seq(xanysequence::create());
    seq->append(std::move(again));
    // If growth copied its elements, the text would end up in a new buffer and the address check
    // at the end would fail.
    for (int i = 0; i < 100; ++i)
        seq->append(xany(static_cast<std::int32_t>(i)));  // grows the store several times
    EXPECT_EQ(seq->length(), 101);
    EXPECT_TRUE(seq->get(0).toXString().view() == pattern);  // get answers a copy
    // The element itself, in the store's block, still holds the first buffer.
    xany& element = reinterpret_cast<xany*>(seq->BaseBlock())[0];
    // Takes the text out of the sequence's own element, so element 0 must not be expected to hold
    // it afterwards.
    const xstring moved = std::move(element).toXString();
    EXPECT_EQ(moved.view().data(), bytes);
    EXPECT_TRUE(moved.view() == pattern);
}
