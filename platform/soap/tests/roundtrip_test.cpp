// Values, structs and collections through XML and back, compared field by
// field through reflection; every text is checked by xmllint.
//
// Divisions, in order:
//   1. The fixture
//   2. Values, structs, unions and collections
//   3. Call, response and fault texts
//   4. Streams and the writer's refusals
//   5. Another copy of the bindings
//   6. The xmllint oracle and the documented wire text

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "madvise_recorder.h"
#include "support/testtypes.h"
#include "winshim/syscall.h"
#include "xmllint.h"

using namespace soaptest;

// ===========================================================================
// 1. The fixture
// ===========================================================================

namespace {

// A test builds a value, sends it through roundTrip or writes a text itself, and compares what
// comes back. The serializer and its proxy map are set up afresh before the test body. Texts
// handed to recordMessage are checked together in TearDown, so a test that calls the writer
// directly has to record its text if that text is to be checked too.
class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestTypes();
        ser = cipXMLSoapSerializer::getInstance();
        // The serializer gets the address of a member of the fixture. TearDown gives the
        // serializer back before the fixture's members are destroyed, so the map is still alive
        // while the test uses it.
        ser->setProxyMap(&map);
    }
    void TearDown() override {
        ser->free();
        // An empty string is the passing result. Values that compare equal are therefore not
        // enough: a test also fails when a recorded text does not pass the check.
        EXPECT_EQ(checkRecorded(), "");
    }
    // The text is recorded before it is read, so a text that makes the reader throw is still there
    // for the check in TearDown.
    xany roundTrip(const xany& v) {
        const std::string text = ser->writeObject(v);
        recordMessage(text);
        return ser->readObject(text);
    }
    cipXMLSoapSerializer* ser = nullptr;
    TestProxyMap map;
};

// Builds a double from its exact bit pattern, for values such as a marker's neighbour that no
// decimal literal names reliably. Copying the bytes avoids reading an integer through a double
// pointer, which the language does not allow.
double bitsToDouble(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// ===========================================================================
// 2. Values, structs, unions and collections
// ===========================================================================

TEST_F(RoundTrip, EveryBasicKindWithNullAndUninitialised) {
    // The list holds the edges of each kind: negative zero, the smallest subnormal (5e-324),
    // infinities, a NaN, an integer two above the null marker, and texts with markup, line ends,
    // control bytes and broken UTF-8. The text with a NUL is built with its length of 10, because
    // a plain C string would end after "nul".
    const std::vector<xany> values = {
        xany(),
        xany::null(),
        xany(std::int32_t{0}),
        xany(std::int32_t{-5}),
        xany(std::numeric_limits<std::int32_t>::max()),
        xany(XINT_NULL + 2),
        xany::fromInt2(77),
        xany::fromBool(1),
        xany::fromBool(0),
        xany(0.1),
        xany(-0.0),
        xany(5e-324),
        xany(std::numeric_limits<double>::infinity()),
        xany(-std::numeric_limits<double>::infinity()),
        xany(std::nan("")),
        xany(std::nextafter(9e125, 1e300)),  // the sentinels' neighbours stay reals
        xany(std::nextafter(1e126, 0.0)),
        xany(bitsToDouble(XREAL_UNINIT_BITS + 1)),
        xany(xstring("")),
        xany(xstring("plain text")),
        xany(xstring("<&>\"' ]]> entities")),
        xany(xstring("  lead and trail  ")),
        xany(xstring("line\r\nbreak\ttab\rcr")),
        xany(xstring("ctl \x01\x02 bytes")),
        xany(xstring(std::string("nul\0inside", 10))),
        xany(xstring("bad utf-8 \xff\xfe")),
        xany(xstring("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80")),
    };
    for (std::size_t i = 0; i < values.size(); ++i) {
        const xany back = roundTrip(values[i]);
        EXPECT_EQ(compareValues(values[i], back), "") << "case " << i;
        // Reals are compared by their bits as well. With == a NaN differs from itself, and -0.0
        // equals 0.0, so a lost sign would pass and a correctly returned NaN would fail.
        if (values[i].getKind() == xany::Real) {
            const double a = values[i].toReal(), b = back.toReal();
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "case " << i;
        }
    }
}

// The marker values are passed in as if they were ordinary reals, integers, booleans and strings.
// What comes back must answer isNull or isUninit, so the state survives although the caller never
// named it as such.
TEST_F(RoundTrip, SentinelsTravelAsNullAndUninitialised) {
    EXPECT_TRUE(roundTrip(xany(XREAL_NULL)).isNull());
    EXPECT_TRUE(roundTrip(xany(XREAL_UNINIT)).isUninit());
    EXPECT_TRUE(roundTrip(xany(XINT_UNINIT)).isUninit());
    EXPECT_TRUE(roundTrip(xany::fromBool(XBOOL_NULL)).isNull());
    EXPECT_TRUE(roundTrip(xany(xstring::uninit())).isUninit());
    // An uninitialised object reference has no value of its own to send, so it comes back as a
    // plain uninitialised value.
    EXPECT_TRUE(roundTrip(xany(xUninitObject())).isUninit());
    // The text "uninit" is a text, not the marker.
    const xany t = roundTrip(xany(xstring("uninit")));
    ASSERT_EQ(t.getKind(), xany::String);
    EXPECT_EQ(t.toXString(), xstring("uninit"));
}

// Builds a tree that uses the field kinds of Sample together. Above depth 0 a sample holds two
// trees of depth - 1 (Child and the first of Items) and two leaves (in Objects and in the nested
// sequence). That makes 1 sample for depth 0, then 5, 13 and 29 for depth 3, so the size more than
// doubles with each level.
xrchandle<Sample> makeSample(int depth) {
    xrchandle<Sample> s(new Sample());
    s->Text = xstring("sample " + std::to_string(depth));
    s->Flag = 1;
    s->Count = 100 + depth;
    // The divisor varies the fraction with the depth: 2.5, 1.25, 0.8333... and 0.625 for depths 0
    // to 3. The value at depth 2 has no finite decimal form, so the written digits must be enough
    // to restore the same double.
    s->Ratio = 2.5 / (depth + 1);
    s->Value = xany(xstring("any text"));
    // Depth 0 ends the recursion. The leaves keep Child, Items and Objects null, so null object
    // fields are covered along with filled ones.
    if (depth > 0)
        s->Child = makeSample(depth - 1);
    s->Numbers = xintsequence::create();
    s->Numbers->append(1);
    // The two markers stand between ordinary numbers, so an element that was skipped instead of
    // written would shift the -3 and show up in the comparison.
    s->Numbers->append(XINT_NULL);
    s->Numbers->append(XINT_UNINIT);
    s->Numbers->append(-3);
    s->Names = xstringsequence::create();
    s->Names->append(xstring("a"));
    // Null, uninitialised and empty are three different states of a string. Standing side by side
    // in one sequence, they show whether the text keeps them apart.
    s->Names->append(xstring());
    s->Names->append(xstring::uninit());
    s->Names->append(xstring(""));
    s->Anys = xanysequence::create();
    s->Anys->append(xany(std::int32_t{4}));
    s->Anys->append(xany::null());
    s->Anys->append(xany());
    s->Anys->append(xany(1.25));
    s->Table = xstringdictionary::create();
    s->Table->set("k1", xstring("v1"));
    s->Table->set("empty", xstring(""));
    // The key with a null value has to survive as an entry. It differs both from a missing key and
    // from the empty string stored under "empty".
    s->Table->set("null", xstring());
    if (depth > 0) {
        s->Items = SampleSeq::create();
        s->Items->append(makeSample(depth - 1));
        // A null handle is an element in its own right: the sequence has size 2, and the reader
        // must keep the gap at index 1.
        s->Items->append(xrchandle<Sample>());
        s->Objects = SampleDict::create();
        s->Objects->set("first", makeSample(0));
        s->Objects->set("none", xrchandle<Sample>());
        xrchandle<xanysequence> nested(xanysequence::create());
        // The temporary handle from makeSample(0) lives until the end of this statement, so its
        // raw pointer is valid while the value is made and appended.
        nested->append(xany(static_cast<xobject*>(makeSample(0).get())));
        s->Anys->append(xany(static_cast<xobject*>(nested.get())));
    }
    return s;
}

TEST_F(RoundTrip, NestedStructsSequencesAndDictionaries) {
    xrchandle<Sample> s = makeSample(3);
    const xany v(static_cast<xobject*>(s.get()));
    const xany back = roundTrip(v);
    ASSERT_EQ(back.getKind(), xany::Object);
    // The object read must be a new one. If the reader handed back the object that was written,
    // the comparison below would hold without proving anything.
    EXPECT_NE(back.toObject(), v.toObject());
    EXPECT_EQ(compareValues(v, back), "");
    Sample* b = Sample::cast(back.toObject());
    ASSERT_TRUE(b->Items);
    EXPECT_EQ(b->Items->size(), 2);
    EXPECT_TRUE(b->Items->get(1).isNull());
    // These checks ask for the two states by name, so they do not depend on how compareValues
    // treats null and uninitialised strings.
    EXPECT_TRUE(b->Names->get(1).isNull());
    EXPECT_TRUE(b->Names->get(2).isUninit());
}

TEST_F(RoundTrip, NullAndUninitialisedFields) {
    xrchandle<Sample> nulls(new Sample());  // every field null
    xrchandle<Sample> uninit(new Sample());
    uninit->Text = xstring::uninit();
    uninit->Flag = XBOOL_UNINIT;
    uninit->Count = XINT_UNINIT;
    uninit->Ratio = XREAL_UNINIT;
    uninit->Value = xany();
    // The loop uses raw pointers. The two handles above own the objects and outlive the loop.
    for (Sample* s : {nulls.get(), uninit.get()}) {
        const xany v(static_cast<xobject*>(s));
        const xany back = roundTrip(v);
        EXPECT_EQ(compareValues(v, back), "");
        Sample* b = Sample::cast(back.toObject());
        EXPECT_EQ(b->Text.state(), s->Text.state());
        EXPECT_EQ(b->Count, s->Count);
        EXPECT_EQ(b->Flag, s->Flag);
        // The bits are compared because the exact pattern is what marks a real as null or
        // uninitialised; a neighbouring pattern is an ordinary number.
        EXPECT_EQ(std::memcmp(&b->Ratio, &s->Ratio, sizeof(double)), 0);
    }
}

TEST_F(RoundTrip, UnionAndArray) {
    xrchandle<Shape> circle(new Shape());
    circle->Discr = 1;
    circle->Radius = 3.5;
    xrchandle<Shape> label(new Shape());
    label->Discr = 2;
    label->Label = xstring("tag");
    xrchandle<Matrix> m(new Matrix());
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            m->Cells[r][c] = r * 10 + c + 0.5;
    // The markers replace two cells in different rows, so a null or uninitialised element is
    // tested inside a fixed array, where no element can be left out.
    m->Cells[0][1] = XREAL_NULL;
    m->Cells[1][2] = XREAL_UNINIT;
    // Both forms of the union and the array go through the same path as plain objects. The handles
    // above keep the objects alive while the list holds raw pointers to them.
    for (xobject* o : {static_cast<xobject*>(circle.get()), static_cast<xobject*>(label.get()),
                       static_cast<xobject*>(m.get())}) {
        const xany v(o);
        const xany back = roundTrip(v);
        EXPECT_EQ(compareValues(v, back), "");
    }
    EXPECT_EQ(Shape::cast(roundTrip(xany(static_cast<xobject*>(label.get()))).toObject())->Discr,
              2);
    const xany mback = roundTrip(xany(static_cast<xobject*>(m.get())));
    Matrix* mb = Matrix::cast(mback.toObject());
    EXPECT_TRUE(xRealIsNull(mb->Cells[0][1]));
    EXPECT_TRUE(xRealIsUninit(mb->Cells[1][2]));
    EXPECT_EQ(mb->Cells[1][1], 11.5);
}

TEST_F(RoundTrip, UnionDiscriminatorOfEveryStateReadsBack) {
    // What the writer writes for a union, the reader reads back: a null or
    // uninitialised discriminator selects no member.
    for (int discr : {XINT_NULL, XINT_UNINIT, 0, 1, 2, 7}) {
        xrchandle<Shape> s(new Shape());
        s->Discr = discr;
        // Both members are filled whatever the discriminator is, so a member that comes back null
        // was left out on the way. With 1 the radius returns as 2.5 and the label as null, with 2
        // it is the other way round, and with 0, 7 or a marker both are null.
        s->Radius = 2.5;
        s->Label = xstring("tag");
        const xany back = roundTrip(xany(static_cast<xobject*>(s.get())));
        Shape* b = Shape::cast(back.toObject());
        EXPECT_EQ(b->Discr, discr);
        EXPECT_EQ(b->Radius, discr == 1 ? 2.5 : XREAL_NULL) << discr;
        EXPECT_EQ(b->Label, discr == 2 ? xstring("tag") : xstring()) << discr;
    }
}

TEST_F(RoundTrip, UnionKeepsOnlyTheSelectedMember) {
    const std::string head = ser->writeObject(xany(std::int32_t{0}));
    // Everything before the inner value element is taken from a text the writer made, so the
    // hand-written cases below have the same root element and namespace declarations as a real
    // message. The search does not stop at the root's own tag, because that tag has a prefix
    // before the name.
    const std::string root = head.substr(0, head.find("<value"));
    struct Case {
        const char* what;
        const char* content;
        int discr;
        double radius;
        const char* label;  // null: the label stays null
    };
    // The rows are texts the writer itself would not produce, such as both members present at
    // once. The second row puts the discriminator after the members, so the choice of member must
    // not depend on reading the discriminator first.
    const Case cases[] = {
        {"both members, the first selected",
         "<discr xsi:type=\"xsd:int\">1</discr><Radius>1.5</Radius><Label>x</Label>", 1, 1.5,
         nullptr},
        {"both members, the second selected, after them",
         "<Radius>1.5</Radius><Label>x</Label><discr>2</discr>", 2, XREAL_NULL, "x"},
        {"no discriminator", "<Radius>1.5</Radius><Label>x</Label>", XINT_NULL, XREAL_NULL,
         nullptr},
        {"null discriminator", "<discr xsi:nil=\"true\"/><Radius>1.5</Radius>", XINT_NULL,
         XREAL_NULL, nullptr},
        {"uninitialised discriminator", "<discr xsi:type=\"xsd:int\" mx:uninit=\"1\"/>",
         XINT_UNINIT, XREAL_NULL, nullptr},
        {"discriminator selecting no member", "<discr>3</discr><Radius>1.5</Radius>", 3, XREAL_NULL,
         nullptr},
    };
    for (const Case& c : cases) {
        // The two end tags close the value written here and the root element that the borrowed
        // start left open.
        const std::string text =
            root + "<value xsi:type=\"t:Shape\">" + c.content + "</value></mx:value>";
        const xany first = ser->readObject(text);
        Shape* s = Shape::cast(first.toObject());
        EXPECT_EQ(s->Discr, c.discr) << c.what;
        EXPECT_EQ(s->Radius, c.radius) << c.what;
        // A null label pointer stands for a null string, not for an empty one, so the expected
        // value has to be chosen before an xstring is built from it.
        EXPECT_EQ(s->Label, c.label ? xstring(c.label) : xstring()) << c.what;
        // And what was read is written back in a form read the same way.
        const xany again = roundTrip(first);
        EXPECT_EQ(compareValues(first, again), "") << c.what;
    }
}

// These collections are sent as the top-level object, not as fields of a struct, so the element
// type has to be found without a field description around it.
TEST_F(RoundTrip, StandardCollectionsOfEveryBasicKind) {
    xrchandle<xboolsequence> bools(xboolsequence::create());
    bools->append(1);
    bools->append(XBOOL_NULL);
    bools->append(XBOOL_UNINIT);
    xrchandle<xrealsequence> reals(xrealsequence::create());
    reals->append(1.5);
    reals->append(XREAL_NULL);
    reals->append(XREAL_UNINIT);
    xrchandle<xanydictionary> anys(xanydictionary::create());
    anys->set("i", xany(std::int32_t{3}));
    anys->set("n", xany::null());
    anys->set("u", xany());
    for (xobject* o : {static_cast<xobject*>(bools.get()), static_cast<xobject*>(reals.get()),
                       static_cast<xobject*>(anys.get())}) {
        const xany v(o);
        EXPECT_EQ(compareValues(v, roundTrip(v)), "");
    }
}

// ===========================================================================
// 3. Call, response and fault texts
// ===========================================================================

TEST_F(RoundTrip, CallAndResponseTexts) {
    // Names and values are two parallel sequences paired by position: "this" goes with the null
    // value and "count" with 7. An append to one without the other would shift the pairs that
    // follow.
    cipXMLSoapCall call;
    xrchandle<xstringsequence> names(xstringsequence::create());
    xrchandle<xanysequence> values(xanysequence::create());
    names->append(xstring("this"));
    values->append(xany::null());
    names->append(xstring("count"));
    values->append(xany(std::int32_t{7}));
    call.initialize(xstring("test-Greeter-echo"), cipGetRtti_int(), names, values, false);
    const std::string text = ser->writeSoapCall(call);
    recordMessage(text);
    cipXMLSoapCall back;
    ser->readSoapCall(text, back);
    EXPECT_EQ(back.getName(), xstring("test-Greeter-echo"));
    EXPECT_EQ(back.getParamCount(), 2);
    // The null parameter is counted and can be found by name, so a null argument is sent as a
    // parameter and not dropped.
    EXPECT_TRUE(back.getParamByName(xstring("this")).isNull());
    EXPECT_EQ(back.getParamByName(xstring("count")).toInt(), 7);

    cipXMLSoapResponse resp;
    resp.setName(xstring("test-Greeter-echoResponse"));
    resp.setKind(cipXMLSoapResponseVoid);
    const std::string voidText = ser->writeSoapResponse(resp);
    recordMessage(voidText);
    cipXMLSoapResponse r2;
    ser->readSoapResponse(voidText, r2);
    EXPECT_EQ(r2.getKind(), cipXMLSoapResponseVoid);
    EXPECT_EQ(r2.getName(), xstring("test-Greeter-echoResponse"));

    // The same response object is changed from void to value and keeps its name. The kind is given
    // here as the number 2 and must read back as cipXMLSoapResponseValue.
    resp.setKind(2);
    resp.setObject(xany(xstring("result")));
    const std::string valueText = ser->writeSoapResponse(resp);
    recordMessage(valueText);
    // The target still holds the void response read before. Reading into it again must replace the
    // old kind and bring in the new value.
    ser->readSoapResponse(valueText, r2);
    EXPECT_EQ(r2.getKind(), cipXMLSoapResponseValue);
    EXPECT_EQ(r2.getObject().toXString(), xstring("result"));

    cipXMLSoapResponse unset;
    // A response whose kind was not set is refused with an exception, so it does not go out as an
    // empty or void answer.
    EXPECT_RAISES(ser->writeSoapResponse(unset), cipXSerialization);
}

// The wire text of a string as the writer has always written it, byte by
// byte: peers read it, so a faster writer must write the same bytes. In
// element content "&", "<", ">" and CR are references; an attribute value
// also takes '"', LF and tab.
std::string escapedAsOnTheWire(std::string_view s, bool attribute) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            // An XML parser turns a literal CR, alone or before LF, into LF. Written as a
            // reference it survives, which is why it is replaced in element content as well as in
            // attributes.
            case '\r':
                out += "&#xD;";
                break;
            case '"':
                out += attribute ? "&quot;" : "\"";
                break;
            // In an attribute value a parser turns a literal LF or tab into a space, so there both
            // need references. In element content they are kept as they are and can be written
            // plainly.
            case '\n':
                out += attribute ? "&#xA;" : "\n";
                break;
            case '\t':
                out += attribute ? "&#x9;" : "\t";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A text XML cannot carry travels as base64, 4 bytes for each 3.
std::string base64AsOnTheWire(std::string_view s) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 3) {
        // The last group may hold one or two bytes instead of three; n is the number of bytes that
        // are really there.
        const std::size_t n = std::min<std::size_t>(3, s.size() - i);
        std::uint32_t v = 0;
        // Missing bytes count as zero, so the 24 bits are filled from the top whatever the size of
        // the group.
        for (std::size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(s[i + k]) : 0u);
        // A group of n bytes gives n + 1 digits and the rest are "=". For the single byte 0x01 the
        // bits are 0x010000, the first two six-bit parts are 0 and 16, and the result is "AQ==",
        // the marker that the test below looks for.
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// The text around `marker` in `text`: a message written with a plain value
// gives the bytes before and after the value.
std::pair<std::string, std::string> around(const std::string& text, const std::string& marker) {
    // A function that returns a value cannot use ASSERT, so a missing marker is reported with
    // EXPECT and an empty pair is returned, which keeps the positions below from being used with
    // npos.
    const std::size_t at = text.find(marker);
    EXPECT_NE(at, std::string::npos) << marker;
    if (at == std::string::npos)
        return {};
    return {text.substr(0, at), text.substr(at + marker.size())};
}

// Every string, short or long, is written as it always was: its special
// bytes at every place in a block of sixteen and at either end, texts of
// lengths around those blocks and past the length from which a text's room
// is taken before it is written; a text XML cannot carry (a control byte,
// the record format's 0x01 among them, or broken UTF-8) as base64, with no
// 0x01 left in the message; and a proxy's name as an attribute value.
TEST_F(RoundTrip, TextsAreWrittenByteForByteAsTheyAlwaysWere) {
    // The field carried says which form is expected: escaped text when true, base64 when false.
    // The first row ends in text that already looks like a reference; its ampersand must be
    // escaped again, or the reader would return something shorter.
    struct Row {
        const char* name;
        std::string special;
        bool carried;
    } rows[] = {
        {"entities", "&<>\"'&amp;", true},
        {"line ends and tabs", "a\r\nb\rc\n\td\r", true},
        {"UTF-8", "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80\xC2\xA0", true},
        {"every special byte twice", "&&<<>>\r\r\"\"\n\n\t\t", true},
        {"the record's 0x01", "a\x01z", false},
        {"other control bytes", "\x02\x1F\x7F\x0B", false},
        {"broken UTF-8", "\xC3\x28\xFF\xE6\x97", false},
    };
    const std::string plain = ser->writeObject(xany(xstring("P")));
    // The marker includes the closing ">" of the start tag and the "<" of the end tag, so the
    // comparisons below have to add these two characters back.
    const auto [head, tail] = around(plain, ">P<");
    // The base64 form gets its own surrounding text, taken from a message that holds one control
    // byte, so the test assumes nothing about how its start tag differs from that of a plain
    // string.
    const std::string coded = ser->writeObject(xany(xstring("\x01")));
    const auto [head64, tail64] = around(coded, ">AQ==<");
    for (const Row& row : rows) {
        // The length counts the filler before the special bytes are inserted. 15, 16 and 33 lie
        // around the ends of sixteen-byte blocks.
        for (const std::size_t length : {std::size_t{0}, std::size_t{15}, std::size_t{16},
                                         std::size_t{33}, std::size_t{70000}}) {
            for (const std::size_t place : {std::size_t{0}, std::size_t{1}, std::size_t{7},
                                            std::size_t{15}, std::size_t{16}, length}) {
                SCOPED_TRACE(std::string(row.name) + ", length " + std::to_string(length) +
                             ", at " + std::to_string(place));
                std::string s(length, 'a');
                // A place past the end is moved to the end, because insert throws for a larger
                // position. With length 15, place 16 becomes 15; with length 0, all places become
                // 0.
                s.insert(std::min(place, s.size()), row.special);
                const std::string text = ser->writeObject(xany(xstring(s)));
                if (row.carried) {
                    // The comparison is wrapped in EXPECT_TRUE so that a failure does not print
                    // two texts of 70000 bytes or more. The trace above already names the row,
                    // length and place.
                    EXPECT_TRUE(text == head + ">" + escapedAsOnTheWire(s, false) + "<" + tail);
                } else {
                    EXPECT_TRUE(text == head64 + ">" + base64AsOnTheWire(s) + "<" + tail64);
                    EXPECT_EQ(text.find('\x01'), std::string::npos);
                }
                EXPECT_TRUE(ser->readObject(text).toXString() == xstring(s));
            }
        }
    }
    for (const Row& row : rows) {
        if (!row.carried)
            continue;
        SCOPED_TRACE(std::string("proxy name, ") + row.name);
        // The special bytes stand in the middle of the name and at its end, with ordinary letters
        // between, so the escaping has to resume after a plain stretch.
        const std::string name = "Greeter#" + row.special + std::string(20, 'n') + row.special;
        const std::string text =
            ser->writeObject(xany(createProxy_Greeter("http://localhost/x", name.c_str()).get()));
        // A proxy with the plain name "R" gives the bytes around the attribute, in the same way as
        // the plain value did for strings above.
        const auto [refHead, refTail] =
            around(ser->writeObject(xany(createProxy_Greeter("http://localhost/x", "R").get())),
                   "mx:ref=\"R\"");
        EXPECT_EQ(text, refHead + "mx:ref=\"" + escapedAsOnTheWire(name, true) + "\"" + refTail);
    }
}

// A long text's room is taken before it is written, with its pages mapped
// in one call over exactly the pages it takes in the message; grown as it
// was written, the text so far would be copied each time its room doubled.
TEST_F(RoundTrip, ALongTextsRoomIsTakenOnceAndMappedInOneCall) {
    for (const std::size_t length : {std::size_t{100}, std::size_t{1} << 20}) {
        SCOPED_TRACE(length);
        std::string s(length, 'x');
        // An ampersand at every thousandth place makes the written text longer than the string.
        // For 1 MiB there are 1049 of them, each adding 4 bytes, so 1048576 becomes 1052772. Room
        // measured by the string's own length would be too small.
        for (std::size_t i = 0; i < s.size(); i += 1000)
            s[i] = '&';
        cipXMLSoapCall call;
        call.addParam(xstring("this"), xany::null());
        call.addParam(xstring("text"), xany(xstring(s)));
        call.setName(xstring("test-Greeter-echo"));
        std::string text;
        std::vector<MadviseCall> seen;
        {
            // The recorder lives for the writing alone, so memory calls made while the test builds
            // or searches its strings are not counted.
            MadviseRecorder advised;
            text = ser->writeSoapCall(call);
            seen = advised.calls();
        }
        const std::string escaped = escapedAsOnTheWire(s, false);
        const std::string open = "<text xsi:type=\"xsd:string\">";
        // The search is for the whole element, with its start tag, escaped text and end tag. This
        // checks the written bytes and also gives the position from which the addresses below are
        // worked out.
        const std::size_t at = text.find(open + escaped + "</text>");
        ASSERT_NE(at, std::string::npos);
        // The short text must cause no mapping call at all, and the address checks below have
        // nothing to look at.
        if (length < 1000) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        // Whole pages: those that hold the value's text and its end tag.
        const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        // The addresses can be compared because the returned string still owns the buffer the
        // writer filled. A copy on the way out would put the text elsewhere and fail the check.
        const auto first = reinterpret_cast<std::uintptr_t>(text.data() + at + open.size());
        const std::uintptr_t end = first + escaped.size() + std::strlen("</text>");
        ASSERT_EQ(seen.size(), 1u);
        // The start is rounded down and the end rounded up to whole pages; the mask works because
        // a page size is a power of two. With pages of 4096 bytes, a text from address 10000 to
        // 20000 gives a start of 8192, an end of 20480 and 12288 bytes.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen[0].start), first & ~(page - 1));
        EXPECT_EQ(seen[0].bytes, ((end + page - 1) & ~(page - 1)) - (first & ~(page - 1)));
    }
}

// What one serializer made of a call text: the text it writes back, or the
// description of its refusal.
std::string callOutcome(cipXMLSoapSerializer* ser, const std::string& text) {
    try {
        cipXMLSoapCall c;
        ser->readSoapCall(text, c);
        // The two prefixes keep a text and a refusal from comparing equal. Writing the call again
        // turns what was read into one string, so two serializers can be compared without walking
        // through their values.
        return "text:" + ser->writeSoapCall(c);
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        return "refused:" + std::string(e->getDescription().view());
    }
}

TEST_F(RoundTrip, DirectReadTakesCommonShapesAndLeavesTheRestToTheDocument) {
    // The writer's call of records, sequences and basic values is read
    // without the parser; a text it does not take is read through the
    // document, and the two reads agree on every text.
    xrchandle<Sample> sample(new Sample());
    // The text holds markup characters, quotes, a line end and a tab, so the direct read has to
    // replace references even in its basic case.
    sample->Text = xstring("a < b & \"c\"\n\tend");
    sample->Count = 3;
    sample->Ratio = 0.5;
    sample->Child = new Sample();
    sample->Numbers = xintsequence::create();
    sample->Numbers->append(1);
    sample->Anys = xanysequence::create();
    sample->Anys->append(xany(true));
    sample->Items = SampleSeq::create();
    sample->Items->append(xrchandle<Sample>());
    cipXMLSoapCall call;
    call.setName(xstring("op"));
    call.addParam(xstring("sample"), xany(static_cast<xobject*>(sample.get())));
    call.addParam(xstring("none"), xany::null());
    const std::string text = ser->writeSoapCall(call);
    recordMessage(text);

    // The object is registered before the cases run, because the one that refers to the receiver's
    // "Greeter#1" must find it in the map. The name "Nobody#1" is left out on purpose.
    map.putObject("Greeter#1",
                  static_cast<xobject*>(static_cast<Greeter*>(new GreeterImpl("Hello"))));
    // This second serializer has direct reading switched off and shares the map with the first. It
    // supplies the expected outcome for the texts below, so it has to see the same registered
    // objects.
    cipXMLSoapSerializer* document = cipXMLSoapSerializer::getInstance();
    cipXMLSoapConfig off = document->getConfig();
    off.setDirectRead(false);
    document->setConfig(off);
    document->setProxyMap(&map);

    // Returns a changed copy in which the first match of `from` is replaced; the original text
    // stays as it is for the next case. A pattern that is not found fails the test, as the case
    // would otherwise quietly test the unchanged text.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string t = text;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const std::string count = "<Count xsi:type=\"xsd:int\">3</Count>";
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Case {
        const char* what;
        std::string text;
        // Says whether the text is expected to be read without the parser. It says nothing about
        // success: the outcome itself is compared with that of the document read.
        bool direct;
    };
    const std::vector<Case> cases = {
        {"the writer's text", text, true},
        {"white space between elements", with(count, "\n  " + count + "\n  "), true},
        {"an unknown field", with(count, "<Extra><x/></Extra>" + count), true},
        {"a null field with content", with(count, "<Count xsi:nil=\"true\"><x/></Count>"), true},
        {"fields out of order",
         [&] {
             // The Count element is cut out and put back in front of Text, so the content is the
             // same and just the order of the fields changes.
             std::string t = with(count, "");
             return t.insert(t.find("<Text "), count);
         }(),
         true},
        {"a comment", with(count, "<!-- c -->" + count), false},
        {"a CDATA text", with(">3<", "><![CDATA[3]]><"), false},
        {"a reference the writer does not write", with(">3<", ">&#x33;<"), false},
        {"a namespace declaration inside", with("<Count ", "<Count xmlns:q=\"urn:q\" "), false},
        {"an undeclared prefix", with("<Count ", "<q:Count "), false},
        {"a marker attribute", with("<Count ", "<Count mx:uninit=\"1\" "), false},
        {"elements in a text", with(">3<", "><x/><"), false},
        {"an element after the call", with("</SOAP-ENV:Body>", "<op2/></SOAP-ENV:Body>"), false},
        {"a mismatched end tag", with("</Count>", "</Count2>"), false},
        {"an unknown wire type", with("xsi:type=\"t:Sample\"", "xsi:type=\"t:Nothing\""), false},
        {"a bad int", with(">3<", ">3x<"), false},
        {"an xsd type the writer does not write",
         with("<none xsi:nil=\"true\"/>", "<none xsi:type=\"xsd:long\">3</none>"), false},
        {"a reference to the receiver's object",
         with("<none xsi:nil=\"true\"/>", "<none mx:ref=\"Greeter#1\" mx:owner=\"receiver\"/>"),
         true},
        {"a reference to an unknown object",
         with("<none xsi:nil=\"true\"/>", "<none mx:ref=\"Nobody#1\" mx:owner=\"receiver\"/>"),
         false},
        {"a reference to the sender's object",
         with("<none xsi:nil=\"true\"/>",
              "<none xsi:type=\"t:Greeter\" mx:ref=\"G#2\" mx:owner=\"sender\"/>"),
         false},
        // Declarations of the same meaning as the writer's are taken; another
        // version or encoding, or one XML does not allow, is the document's.
        {"no declaration", with(decl + "\n", ""), true},
        {"a declaration without encoding", with(decl, "<?xml version=\"1.0\"?>"), true},
        {"a declaration in single quotes", with(decl, "<?xml version='1.0' encoding='UTF-8'?>"),
         true},
        {"an encoding in lower case", with(decl, "<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
         true},
        {"a standalone declaration",
         with(decl, "<?xml version=\"1.0\" encoding=\"Utf-8\" standalone=\"yes\"?>"), true},
        {"blanks in a declaration",
         with(decl, "<?xml \t version = '1.0'\n encoding\t=\"UTF-8\" standalone= \"no\" ?>"), true},
        {"version 1.1", with(decl, "<?xml version=\"1.1\"?>"), false},
        {"another encoding", with(decl, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"), false},
        {"UTF-16 named", with(decl, "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"), false},
        {"standalone neither yes nor no",
         with(decl, "<?xml version=\"1.0\" standalone=\"maybe\"?>"), false},
        {"a declaration without version", with(decl, "<?xml encoding=\"UTF-8\"?>"), false},
        {"a declaration out of order", with(decl, "<?xml encoding=\"UTF-8\" version=\"1.0\"?>"),
         false},
        {"a declaration without blanks", with(decl, "<?xml version=\"1.0\"encoding=\"UTF-8\"?>"),
         false},
        {"mixed quotes", with(decl, "<?xml version=\"1.0'?>"), false},
        {"an unknown pseudo-attribute", with(decl, "<?xml version=\"1.0\" other=\"x\"?>"), false},
        {"a declaration in capitals", with(decl, "<?XML version=\"1.0\"?>"), false},
        {"a blank before the declaration", with(decl, " " + decl), false},
        {"two declarations", with(decl, decl + decl), false},
    };
    for (const Case& c : cases) {
        // The parser's byte count has to be taken right before the direct read and compared before
        // the document read, since that one goes through the parser and moves the count.
        const std::size_t before = cipXMLSoapParserBytes();
        const std::string direct = callOutcome(ser, c.text);
        EXPECT_EQ(cipXMLSoapParserBytes() == before, c.direct) << c.what;
        // Refusals are compared too, with their descriptions, so a caller cannot tell from the
        // error which way a text was read.
        EXPECT_EQ(direct, callOutcome(document, c.text)) << c.what;
    }
    EXPECT_EQ(callOutcome(ser, text), "text:" + text);

    // Nesting beyond the limit is left to the document, which refuses it.
    cipXMLSoapConfig shallow = ser->getConfig();
    shallow.setMaxDepth(5);
    // Both serializers need the same limit. With the limit lowered on one side alone, the outcomes
    // would differ because of the settings and not because of the way of reading.
    ser->setConfig(shallow);
    off.setMaxDepth(5);
    document->setConfig(off);
    const std::string deep = callOutcome(ser, text);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for the prefix.
    EXPECT_EQ(deep.rfind("refused:", 0), 0u) << deep;
    EXPECT_EQ(deep, callOutcome(document, text));

    cipXMLSoapResponse response;
    response.setKind(cipXMLSoapResponseValue);
    response.setName(xstring("opResponse"));
    response.setObject(xany(static_cast<xobject*>(sample.get())));
    const std::string responseText = document->writeSoapResponse(response);
    // From here on the configuration named off has direct reading on. The depth limit must go back
    // to its default as well, or the nested response would be refused under the limit of 5 set
    // above.
    off.setDirectRead(true);
    off.setMaxDepth(cipXMLSoapConfig::kDefaultMaxDepth);
    document->setConfig(off);
    const std::size_t before = cipXMLSoapParserBytes();
    cipXMLSoapResponse back;
    document->readSoapResponse(responseText, back);
    EXPECT_EQ(cipXMLSoapParserBytes(), before);
    EXPECT_EQ(back.getKind(), cipXMLSoapResponseValue);
    // Writing back what was read gives the same bytes, which shows that the direct read lost
    // nothing the writer would have written.
    EXPECT_EQ(document->writeSoapResponse(back), responseText);
    document->free();
}

TEST_F(RoundTrip, FaultTextRebuildsTheException) {
    xrchandle<TestXFailure> ex(new TestXFailure("it broke", 42));
    cipXMLSoapResponse fault;
    fault.setKind(cipXMLSoapResponseFault);
    fault.setFaultCode(xstring("test::XFailure"));
    fault.setFaultString(xstring("test::XFailure"));
    fault.setObject(xany(static_cast<xobject*>(ex.get())));
    // The exception object travels as the value of the fault, next to the code and the text, so
    // the reader can build an exception of the same type again.
    const std::string text = ser->writeSoapResponse(fault);
    recordMessage(text);
    cipXMLSoapResponse back;
    ser->readSoapResponse(text, back);
    EXPECT_EQ(back.getKind(), cipXMLSoapResponseFault);
    EXPECT_EQ(back.getFaultCode(), xstring("test::XFailure"));
    TestXFailure* r = TestXFailure::softcast(back.getObject().toObject());
    // A soft cast gives null when the object has another type. The assertion stops the test there,
    // before the pointer is used.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getDescription(), xstring("it broke"));
    EXPECT_EQ(r->getCode(), 42);
}

// ===========================================================================
// 4. Streams and the writer's refusals
// ===========================================================================

TEST_F(RoundTrip, StreamsCarryTheSameText) {
    btkMemStream out;
    out.Open(btkGetByteSerializer());
    ser->writeObjectToXML(out, xany(std::int32_t{12}));
    // The bytes are recorded before the read, so the check gets the full text whatever the read
    // does to the stream. The same open stream is then read without being opened again.
    recordMessage(out.GetData());
    const xany v = ser->readObjectFromXML(out);
    EXPECT_EQ(v.toInt(), 12);
}

// A long sequence's text is written into room reserved at its first
// element; that room's pages are mapped a step (64 KiB) ahead of the
// writing, a call per step and never past the text by more than a step. A
// short text makes no call.
TEST_F(RoundTrip, ALongSequencesRoomIsMappedAheadInSteps) {
    constexpr std::size_t kStep = std::size_t{64} << 10;
    // The values of 5000 names alone take 168890 bytes, more than two steps of 65536, so the long
    // case must need several calls. Ten names stay far below one step.
    for (const int count : {10, 5000}) {
        xrchandle<xstringsequence> names(xstringsequence::create());
        for (int i = 0; i < count; ++i)
            names->append(xstring("a name of some length, number " + std::to_string(i)));
        const xany v(static_cast<xobject*>(names.get()));
        std::string text;
        std::vector<MadviseCall> seen;
        std::size_t mapped = 0;
        {
            // The writer's calls only (sequences map their own stores).
            MadviseRecorder advised;
            text = ser->writeObject(v);
            seen = advised.calls();
            mapped = advised.bytes();
        }
        EXPECT_EQ(compareValues(v, ser->readObject(text)), "");
        if (count == 10) {
            EXPECT_TRUE(seen.empty());
            continue;
        }
        // The bounds leave room for where the steps fall: at least half of the text is mapped, and
        // at most one step more than its size.
        EXPECT_GE(mapped, text.size() / 2);
        EXPECT_LE(mapped, text.size() + kStep);
        EXPECT_GE(seen.size(), 2u);
        // The upper bound allows one call for each half step, plus two for the ends. A text of
        // 400000 bytes may take at most 400000 / 32768 + 2 = 14 calls, so mapping page by page
        // would fail.
        EXPECT_LE(seen.size(), text.size() / (kStep / 2) + 2);
    }
}

TEST_F(RoundTrip, WriterRefusesBadNamesAndUnknownTypes) {
    cipXMLSoapCall call;
    // A parameter's name becomes an element name, and a blank cannot stand in one. The writer has
    // to refuse it, because the text would not be readable XML.
    call.addParam(xstring("bad name"), xany(std::int32_t{1}));
    call.setName(xstring("op"));
    EXPECT_RAISES(ser->writeSoapCall(call), cipXSerialization);
    // An object whose class has no wire descriptor.
    xrchandle<xintdictionary> unregistered(xintdictionary::create());
    EXPECT_RAISES(ser->writeObject(xany(static_cast<xobject*>(unregistered.get()))),
                  cipXSerialization);
    // A cycle is stopped by the depth limit, not the stack.
    xrchandle<Sample> a(new Sample());
    a->Child = a;
    try {
        ser->writeObject(xany(static_cast<xobject*>(a.get())));
        ADD_FAILURE() << "no exception";
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        // The description is checked because the other refusals in this test raise the same
        // exception type; the type alone would not show that the depth limit was the cause.
        EXPECT_NE(std::string(e->getDescription().view()).find("Nesting deeper"),
                  std::string::npos);
    }
    // The sample holds a handle to itself and would keep itself alive after the test. Clearing the
    // field breaks the cycle.
    a->Child = nullptr;
}

// ===========================================================================
// 5. Another copy of the bindings
// ===========================================================================

// A second copy of a class's bindings in the process (a host compiles its
// own) gives its objects a descriptor of the same name that carries no wire
// descriptor: they are written by the registered one, and read back as it.
class SampleOfAnotherCopy : public Sample {
public:
    // The descriptor is built on the first call and kept in a static, so later calls return the
    // same pointer. This matters because descriptors are compared by address below.
    static xrttiobject* copyRtti() {
        static xrttistruct* d = [] {
            auto* r = new xrttistruct();
            xrttiobject* bases[] = {cipGetRtti_object()};
            r->initializeRttiStruct(Sample::getClassRtti()->getName(), 1, 1, bases, 0, nullptr);
            return r;
        }();
        return d;
    }
    // Only the reported descriptor changes; the fields and their layout are those of Sample, so
    // the registered descriptor can be used to read them.
    xrttiobject* giveRtti() override { return copyRtti(); }
};

TEST_F(RoundTrip, AnObjectOfAnotherCopyOfTheBindingsIsWrittenByTheRegisteredDescriptor) {
    xrchandle<Sample> s(new SampleOfAnotherCopy());
    s->Text = xstring("from the host");
    s->Count = 7;
    // This is the condition for the test to mean anything: if both descriptors were the same
    // object, the lookup by name would not be exercised.
    ASSERT_NE(s->giveRtti(), Sample::getClassRtti());
    EXPECT_EQ(cipS11nRttiFindForClass(s->giveRtti()),
              cipS11nRttiFindForClass(Sample::getClassRtti()));
    const xany back = roundTrip(xany(static_cast<xobject*>(s.get())));
    Sample* read = Sample::cast(back.toObject());
    ASSERT_NE(read, nullptr);
    // The object comes back as an ordinary Sample with the registered descriptor; the other copy's
    // descriptor leaves no trace in the text.
    EXPECT_EQ(read->giveRtti(), Sample::getClassRtti());
    EXPECT_EQ(read->Text.str(), "from the host");
    EXPECT_EQ(read->Count, 7);
}

}  // namespace

// ===========================================================================
// 6. The xmllint oracle and the documented wire text
// ===========================================================================

namespace {
// Checks the checker itself, once with a well-formed text and once with a missing end tag. An
// oracle that accepted anything would let the other tests pass without testing their texts.
TEST(XmllintOracle, RejectsBrokenText) {
    EXPECT_EQ(xmllintCheck({"<a><b/></a>"}), "");
    EXPECT_NE(xmllintCheck({"<a><b></a>"}), "");
}

// This test does not use the fixture, so it registers the types and gives its serializer back
// itself. It pins the exact bytes of two parameters, which a round trip cannot do: a writer and a
// reader that changed together would still agree.
TEST(WireText, SampleCallLooksAsDocumented) {
    registerTestTypes();
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    cipXMLSoapCall call;
    call.setName(xstring("test-Greeter-greet"));
    call.addParam(xstring("who"), xany(xstring("a<b")));
    // An uninitialised integer is written as an empty element with the marker attribute, without a
    // type and without the number behind the marker.
    call.addParam(xstring("n"), xany(XINT_UNINIT));
    const std::string text = ser->writeSoapCall(call);
    // The text is a string of its own, so the serializer can be given back before the checks look
    // at it.
    ser->free();
    EXPECT_NE(text.find("<test-Greeter-greet><who xsi:type=\"xsd:string\">a&lt;b</who>"
                        "<n mx:uninit=\"1\"/></test-Greeter-greet>"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x01'), std::string::npos);
}
}  // namespace
