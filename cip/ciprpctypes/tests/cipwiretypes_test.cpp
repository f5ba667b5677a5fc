// Every wire descriptor of the RPC layer and of the standard types through a
// round trip: written by the SOAP library's writer, checked well-formed by
// xmllint, read back and compared field by field.
//
// Divisions, in order: helpers (round trip, xmllint); the exception table
// and its round trips; the standard collections.

#include "ciprpctypes/cipwiretypes.h"
#include "ciprpctypes/ciprpctypes_i.h"

#include "cipsoap/soap.h"
#include "xobject/xcollections.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

namespace {

// Turns one object into wire text through the serialiser that `getInstance` hands out. The text is
// held in a local string before `free` is called, so the result does not depend on the serialiser
// afterwards.
std::string writeValue(xobject* obj) {
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    std::string text = s->writeObject(xany(obj));
    s->free();
    return text;
}

// The reverse of `writeValue`. An exception from `readObject` passes straight through to the
// caller, which `failureOf` relies on to inspect read failures.
xany readValue(const std::string& text) {
    cipXMLSoapSerializer* s = cipXMLSoapSerializer::getInstance();
    // Unlike the plain call in `writeValue`, the release sits in a destructor, because one test
    // feeds in text that makes `readObject` throw. It runs on that path too, and on the normal
    // path only after the return value has been built.
    struct Free {
        cipXMLSoapSerializer* s;
        ~Free() { s->free(); }
    } guard{s};
    return s->readObject(text);
}

// xmllint as the outside judge of well-formedness.
bool wellFormed(const std::string& text) {
    // The lone `-` makes xmllint read the document from its standard input, which is the pipe. Its
    // messages are discarded, so only the exit status reaches the caller.
    FILE* p = popen("xmllint --noout - 2>/dev/null", "w");
    if (p == nullptr)
        return false;
    fwrite(text.data(), 1, text.size(), p);
    // `pclose` flushes what is still buffered, closes the pipe so that xmllint sees the end of
    // input, and waits for it. Where xmllint is not installed the shell exits with a non-zero
    // status, so the text counts as malformed and the test fails instead of being skipped.
    return pclose(p) == 0;
}

// Positions of the field elements in the text, in the order given; -1 for a
// missing one.
std::vector<long> positionsOf(const std::string& text, const std::vector<std::string>& fields) {
    std::vector<long> out;
    for (const auto& f : fields) {
        // The character after the name is part of the search, so that a name does not match a
        // longer one it begins: `Func` must not be found in `<FuncX>`. The three forms tried are
        // an element with attributes, a bare one and an empty one such as `<Args/>`. Each search
        // answers the first hit in the whole text.
        auto at = text.find("<" + f + " ");
        if (at == std::string::npos)
            at = text.find("<" + f + ">");
        if (at == std::string::npos)
            at = text.find("<" + f + "/");
        out.push_back(at == std::string::npos ? -1 : static_cast<long>(at));
    }
    return out;
}

// Strictly rising positions, each present: {10, 40, 70} passes, while {10, 70, 40}, {10, -1, 40}
// and {10, 10} fail. An empty list passes, which the `XArgs` row needs because it has no fields.
bool inOrder(const std::vector<long>& positions) {
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] < 0)
            return false;
        if (i > 0 && positions[i] <= positions[i - 1])
            return false;
    }
    return true;
}

// Runs `body` and answers the class name of the exception it raised, or an empty string when it
// raised none. Both out parameters may be null, and they are written only when a type mismatch is
// found, so callers pass in empty strings. Only exceptions thrown as `cipXException*` are handled;
// others go on to the test framework.
std::string failureOf(const std::function<void()>& body, std::string* typeName = nullptr,
                      std::string* offending = nullptr) {
    try {
        body();
    } catch (cipXException* raw) {
        xcaught<cipXException> e(raw);
        // `cause` is a plain pointer reached through `e`, so it may be used only while `e` is in
        // scope.
        xobject* cause = xAsObject(e.get());
        // The SOAP library reports read failures as serialisation failures
        // that carry the cause as their source.
        if (auto* ser = cipXSerialization::softcast(cause))
            if (ser->getSource().get() != nullptr)
                cause = xAsObject(ser->getSource().get());
        // Tested after the unwrapping above, so a mismatch thrown directly and one carried as a
        // source fill the out parameters in the same way.
        if (auto* tm = cipXTypeMismatch::softcast(cause)) {
            if (typeName)
                *typeName = tm->getTypeName().str();
            if (offending)
                *offending = tm->getCipObject().toXString().str();
        }
        // This names the outer exception, not `cause`. For a wrapped read failure the result is
        // therefore the wrapper's class, while `typeName` and `offending` describe the mismatch
        // inside it.
        return e->getCipTypeName();
    }
    return "";
}

// One row per exception and call type: a value, its wire local name, its
// fields in written order, and the comparison of the value read back.
// ---------------------------------------------------------------------------
// Exceptions, one row each
// ---------------------------------------------------------------------------

struct ExceptionRow {
    // Serves twice: as the text that must occur in the output, and, from its last dot on, as the
    // name of the test case.
    const char* local;
    // A factory, not a finished object: the table is static and shared, and each test run makes
    // its own original.
    std::function<xobject*()> make;
    // Expected elements in written order. A field whose value is null or uninitialised is listed
    // too, so its element has to be in the text even then.
    std::vector<std::string> fields;
    // Most rows compare with the literals used in `make`. The original is passed for values the
    // exception's constructor works out by itself.
    std::function<void(xobject* original, xobject* read)> same;
};

template <class T>
T* as(xobject* o) {
    // A failed cast is recorded with EXPECT because ASSERT macros return without a value and so
    // cannot be used in a function that returns a pointer. The message names the class that
    // actually arrived.
    T* p = T::softcast(o);
    EXPECT_NE(p, nullptr) << "read back as another class: " << getCipTypeName(o);
    return p;
}

const std::vector<ExceptionRow>& exceptionRows() {
    // Built on the first call and kept, so both the name generator and the tests can use it
    // whenever they run. Tests address rows by index, so a new row also needs the upper bound of
    // the range in INSTANTIATE_TEST_SUITE_P raised.
    static const std::vector<ExceptionRow> rows = {
        {"XRpc",
         [] { return xAsObject(new cipXRpc_i(xstring("rpc failed"))); },
         {"Description"},
         [](xobject*, xobject* r) {
             EXPECT_EQ(as<cipXRpc>(r)->getDescription(), xstring("rpc failed"));
         }},
        {"XRpcCip",
         [] { return xAsObject(new cipXRpcCip_i(xstring("with cause"), xany(std::int32_t{42}))); },
         {"Description", "RootCause"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXRpcCip>(r);
             EXPECT_EQ(e->getDescription(), xstring("with cause"));
             EXPECT_EQ(e->getRootCause().toInt(), 42);
         }},
        {"com.zerith.cipjava.XException_i",
         [] { return xAsObject(new cipXException("plain")); },
         {"Description"},
         [](xobject*, xobject* r) {
             EXPECT_EQ(as<cipXException>(r)->getDescription(), xstring("plain"));
         }},
        {"com.zerith.cipjava.XArgs_i",
         [] { return xAsObject(new cipXArgs()); },
         {},
         [](xobject*, xobject* r) { as<cipXArgs>(r); }},
        {"com.zerith.cipjava.XFunc_i",
         [] { return xAsObject(new cipXFunc("f", new cipXArgs())); },
         {"Name", "Args"},
         [](xobject*, xobject* r) {
             auto* f = as<cipXFunc>(r);
             EXPECT_EQ(f->getName(), xstring("f"));
             EXPECT_NE(f->getArgs().get(), nullptr);
         }},
        {"com.zerith.cipjava.XExternFunc_i",
         [] { return xAsObject(new cipXExternFunc("extern", new cipXFunc("g", nullptr))); },
         {"Description", "Func"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXExternFunc>(r);
             EXPECT_EQ(e->getDescription(), xstring("extern"));
             // ASSERT leaves only this lambda, which is enough to keep the next line from
             // following a null `Func`.
             ASSERT_NE(e->getFunc().get(), nullptr);
             EXPECT_EQ(e->getFunc()->getName(), xstring("g"));
         }},
        {"com.zerith.cipjava.XNull_i",
         [] { return xAsObject(new cipXNull("nothing")); },
         {"Description"},
         [](xobject*, xobject* r) {
             EXPECT_EQ(as<cipXNull>(r)->getDescription(), xstring("nothing"));
         }},
        {"com.zerith.cipjava.XTypeMismatch_i",
         [] { return xAsObject(new cipXTypeMismatch("mismatch", "int", xany("abc"))); },
         {"Description", "TypeName", "CipObject"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXTypeMismatch>(r);
             EXPECT_EQ(e->getDescription(), xstring("mismatch"));
             EXPECT_EQ(e->getTypeName(), xstring("int"));
             EXPECT_EQ(e->getCipObject().toXString(), xstring("abc"));
         }},
        {"com.zerith.cipjava.XInvalidArrayIndex_i",
         [] { return xAsObject(new cipXInvalidArrayIndex(xany(std::int32_t{1}), 2, 9)); },
         {"Description", "CipObject", "Dimension", "Index"},
         [](xobject* o, xobject* r) {
             auto* e = as<cipXInvalidArrayIndex>(r);
             // The constructor takes no description here, so the expected text comes from the
             // original object.
             EXPECT_EQ(e->getDescription(), cipXInvalidArrayIndex::cast(o)->getDescription());
             EXPECT_EQ(e->getCipObject().toInt(), 1);
             // Dimension 2 and index 9 differ from each other and from the object's value 1, so
             // two fields swapped on the wire would show.
             EXPECT_EQ(e->getDimension(), 2);
             EXPECT_EQ(e->getIndex(), 9);
         }},
        {"com.zerith.cipjava.XInvalidSeqIndex_i",
         [] { return xAsObject(new cipXInvalidSeqIndex(xany("seq"), -3)); },
         {"Description", "CipObject", "Index"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXInvalidSeqIndex>(r);
             EXPECT_EQ(e->getCipObject().toXString(), xstring("seq"));
             EXPECT_EQ(e->getIndex(), -3);
         }},
        {"com.zerith.cipjava.XInvalidDictIndex_i",
         [] { return xAsObject(new cipXInvalidDictIndex(xany(), 11)); },
         {"Description", "CipObject", "Index"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXInvalidDictIndex>(r);
             // An uninitialised value must come back uninitialised, not as an empty string or a
             // zero, although its element is still expected in the text.
             EXPECT_TRUE(e->getCipObject().isUninit());
             EXPECT_EQ(e->getIndex(), 11);
         }},
        {"com.zerith.cipjava.XInvalidDictKey_i",
         [] { return xAsObject(new cipXInvalidDictKey(xany(std::int32_t{5}), "k&<")); },
         {"Description", "CipObject", "Key"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXInvalidDictKey>(r);
             EXPECT_EQ(e->getCipObject().toInt(), 5);
             // The key holds `&` and `<`, which must be escaped when written and restored when
             // read. Left raw, they would already fail the xmllint check.
             EXPECT_EQ(e->getKey(), xstring("k&<"));
         }},
        {"com.zerith.cipjava.XNegativeIndex_i",
         [] { return xAsObject(new cipXNegativeIndex(-7)); },
         {"Description", "Index"},
         [](xobject*, xobject* r) { EXPECT_EQ(as<cipXNegativeIndex>(r)->getIndex(), -7); }},
        {"com.zerith.cipjava.XNotInitialized_i",
         [] { return xAsObject(new cipXNotInitialized("later")); },
         {"Description"},
         [](xobject*, xobject* r) {
             EXPECT_EQ(as<cipXNotInitialized>(r)->getDescription(), xstring("later"));
         }},
        {"com.zerith.cipjava.XRefCountable_i",
         [] { return xAsObject(new cipXRefCountable("counted", xany(2.5))); },
         {"Description", "CipObject"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXRefCountable>(r);
             EXPECT_EQ(e->getDescription(), xstring("counted"));
             // Checks the kind: 2.5 has to return as a real, not as text.
             EXPECT_EQ(e->getCipObject().getKind(), xany::Real);
         }},
        {"com.zerith.cipjava.XNativeException_i",
         [] { return xAsObject(new cipXNativeException("native", "0xC0000005")); },
         {"Description", "StringRep"},
         [](xobject*, xobject* r) {
             EXPECT_EQ(as<cipXNativeException>(r)->getStringRep(), xstring("0xC0000005"));
         }},
        {"com.zerith.cipjava.XConnectionClosed_i",
         [] { return xAsObject(new cipXConnectionClosed("gone")); },
         {"Description"},
         [](xobject*, xobject* r) {
             EXPECT_EQ(as<cipXConnectionClosed>(r)->getDescription(), xstring("gone"));
         }},
        {"com.zerith.cipjava.XSerialization_i",
         [] { return xAsObject(new cipXSerialization("bad text", new cipXException("inner"))); },
         {"Description", "Source"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXSerialization>(r);
             EXPECT_EQ(e->getDescription(), xstring("bad text"));
             // Guards the dereference in the next line. The source is itself an exception, so this
             // row covers one exception nested in another.
             ASSERT_NE(e->getSource().get(), nullptr);
             EXPECT_EQ(e->getSource()->getDescription(), xstring("inner"));
         }},
        {"com.zerith.cipjava.XSoapFault_i",
         [] {
             return xAsObject(new cipXSoapFault("fault", "code", "string", xany(std::int32_t{3})));
         },
         {"Description", "Source", "FaultCode", "FaultString", "FaultDetail"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXSoapFault>(r);
             EXPECT_EQ(e->getFaultCode(), xstring("code"));
             EXPECT_EQ(e->getFaultString(), xstring("string"));
             EXPECT_EQ(e->getFaultDetail().toInt(), 3);
             // No source was given to the constructor, yet `Source` is among the expected fields:
             // the null is written as an element and must read back as null.
             EXPECT_EQ(e->getSource().get(), nullptr);
         }},
        {"com.zerith.cipjava.XSoapTransport_i",
         [] { return xAsObject(new cipXSoapTransport("transport")); },
         {"Description"},
         [](xobject*, xobject* r) {
             EXPECT_EQ(as<cipXSoapTransport>(r)->getDescription(), xstring("transport"));
         }},
        {"com.zerith.cipjava.XSoapHttpTransport_i",
         [] { return xAsObject(new cipXSoapHttpTransport("http", 503, "Service Unavailable")); },
         {"Description", "Status", "Reason"},
         [](xobject*, xobject* r) {
             auto* e = as<cipXSoapHttpTransport>(r);
             EXPECT_EQ(e->getStatus(), 503);
             EXPECT_EQ(e->getReason(), xstring("Service Unavailable"));
         }},
    };
    return rows;
}

// The parameter is an index into `exceptionRows()`, not a row.
class ExceptionRoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(ExceptionRoundTrip, WritesFieldsInOrderAndReadsBackTheSameType) {
    const ExceptionRow& row = exceptionRows()[GetParam()];
    xrchandle<xobject> original(row.make());
    const std::string text = writeValue(original.get());
    // Attaches the wire text to each failure reported below, including those raised inside the
    // row's `same` function.
    SCOPED_TRACE(text);
    EXPECT_TRUE(wellFormed(text));
    // Only a substring search: `XRpc` would also be found in `XRpcCip`. The comparison of class
    // names further down is what settles the type.
    EXPECT_NE(text.find(row.local), std::string::npos);
    EXPECT_TRUE(inOrder(positionsOf(text, row.fields)));
    xany read = readValue(text);
    // Fatal, since the lines below call `toObject` on the value.
    ASSERT_EQ(read.getKind(), xany::Object);
    // Requires the identical class name. The cast in `same` is weaker, as it would also accept a
    // class derived from the one asked for.
    EXPECT_STREQ(getCipTypeName(read.toObject()), getCipTypeName(original.get()));
    row.same(original.get(), read.toObject());
}

// The range excludes its end, so 0 to 21 runs rows 0 to 20, which are the 21 rows of the table.
INSTANTIATE_TEST_SUITE_P(EveryType, ExceptionRoundTrip, ::testing::Range<size_t>(0, 21),
                         [](const auto& info) {
                             std::string n = exceptionRows()[info.param].local;
                             // Test names may not contain dots, so the package prefix is cut:
                             // `com.zerith.cipjava.XNull_i` becomes `XNull_i`, while `XRpc` has no
                             // dot and stays whole.
                             auto dot = n.rfind('.');
                             return dot == std::string::npos ? n : n.substr(dot + 1);
                         });

// ---------------------------------------------------------------------------
// Standard collections
// ---------------------------------------------------------------------------

TEST(WireCollections, SequencesRoundTrip) {
    xrchandle<xintsequence> ints(xintsequence::create());
    for (int v : {1, 2, 3})
        ints->append(v);
    xrchandle<xboolsequence> bools(xboolsequence::create());
    for (unsigned char v : {1, 0, 1})
        bools->append(v);
    xrchandle<xrealsequence> reals(xrealsequence::create());
    // 0.1 has no exact binary form and -1e300 needs an exponent, so both show whether the written
    // digits are enough to restore the same double.
    for (double v : {0.1, -1e300, 2.5})
        reals->append(v);
    xrchandle<xstringsequence> strings(xstringsequence::create());
    // Covers an empty element and characters that need escaping.
    for (const char* v : {"a", "", "x<y&z"})
        strings->append(xstring(v));
    xrchandle<xanysequence> anys(xanysequence::create());
    anys->append(xany(std::int32_t{4}));
    anys->append(xany("four"));
    anys->append(xany(4.5));

    // The pointers are borrowed; the handles above keep the sequences alive through the loop.
    struct Case {
        xobject* obj;
        const char* local;
    } cases[] = {{ints.get(), "intseq_i"},
                 {bools.get(), "booleanseq_i"},
                 {reals.get(), "realseq_i"},
                 {strings.get(), "stringseq_i"},
                 {anys.get(), "anyseq_i"}};
    for (const Case& c : cases) {
        const std::string text = writeValue(c.obj);
        SCOPED_TRACE(text);
        EXPECT_TRUE(wellFormed(text));
        EXPECT_NE(text.find(c.local), std::string::npos);
        xany read = readValue(text);
        ASSERT_EQ(read.getKind(), xany::Object);
        EXPECT_STREQ(getCipTypeName(read.toObject()), getCipTypeName(c.obj));
    }
    // The loop compared only classes; from here on the items are checked. The value read is kept
    // in a named variable because `ri` is a plain pointer to the object it holds. The same pattern
    // is used for the other sequences.
    xany riAny = readValue(writeValue(ints.get()));
    auto* ri = xintsequence::cast(riAny.toObject());
    // Fatal, so that `get(2)` is not reached on a shorter sequence.
    ASSERT_EQ(ri->length(), 3);
    EXPECT_EQ(ri->get(0), 1);
    EXPECT_EQ(ri->get(2), 3);
    xany rbAny = readValue(writeValue(bools.get()));
    auto* rb = xboolsequence::cast(rbAny.toObject());
    EXPECT_EQ(rb->get(0), 1);
    EXPECT_EQ(rb->get(1), 0);
    xany rrAny = readValue(writeValue(reals.get()));
    auto* rr = xrealsequence::cast(rrAny.toObject());
    // Exact equality on purpose, with no tolerance: the text must give back the same double.
    EXPECT_EQ(rr->get(0), 0.1);
    EXPECT_EQ(rr->get(1), -1e300);
    xany rsAny = readValue(writeValue(strings.get()));
    auto* rs = xstringsequence::cast(rsAny.toObject());
    EXPECT_EQ(rs->get(1), xstring(""));
    EXPECT_EQ(rs->get(2), xstring("x<y&z"));
    xany raAny = readValue(writeValue(anys.get()));
    auto* ra = xanysequence::cast(raAny.toObject());
    EXPECT_EQ(ra->get(0).toInt(), 4);
    EXPECT_EQ(ra->get(1).toXString(), xstring("four"));
}

TEST(WireCollections, DictionariesRoundTripWithTheirEntryType) {
    xrchandle<xstringdictionary> strings(xstringdictionary::create());
    strings->set("name", xstring("value"));
    const std::string text = writeValue(strings.get());
    SCOPED_TRACE(text);
    EXPECT_TRUE(wellFormed(text));
    EXPECT_NE(text.find("com.zerith.Implementation.cipjava.stringdictEntry_i"), std::string::npos);
    // The search starts at the first `<entry`, so elements before it cannot stand in for the key
    // or the value. Without any entry, `find` answers `npos` and `substr` throws
    // `std::out_of_range`, which fails the test.
    EXPECT_TRUE(inOrder(positionsOf(text.substr(text.find("<entry")), {"key", "value"})));
    xany rsAny = readValue(text);
    auto* rs = xstringdictionary::cast(rsAny.toObject());
    ASSERT_EQ(rs->count(), 1);
    xstring v;
    EXPECT_TRUE(rs->find("name", &v));
    EXPECT_EQ(v, xstring("value"));

    xrchandle<xbooldictionary> bools(xbooldictionary::create());
    bools->set("t", 1);
    xrchandle<xrealdictionary> reals(xrealdictionary::create());
    reals->set("pi", 3.25);
    xrchandle<xintdictionary> ints(xintdictionary::create());
    ints->set("a", 1);
    ints->set("b", -2);
    xrchandle<xanydictionary> anys(xanydictionary::create());
    anys->set("s", xany("text"));

    xany rbAny = readValue(writeValue(bools.get()));
    // Starts at 0 so that the expected 1 can only come from `find`. The results below start from
    // other values than the expected ones for the same reason.
    unsigned char b = 0;
    EXPECT_TRUE(xbooldictionary::cast(rbAny.toObject())->find("t", &b));
    EXPECT_EQ(b, 1);
    xany rrAny = readValue(writeValue(reals.get()));
    double r = 0;
    EXPECT_TRUE(xrealdictionary::cast(rrAny.toObject())->find("pi", &r));
    EXPECT_EQ(r, 3.25);
    xany riAny = readValue(writeValue(ints.get()));
    int32_t i = 0;
    auto* ri = xintdictionary::cast(riAny.toObject());
    EXPECT_EQ(ri->count(), 2);
    // Looked up by key, so the test does not depend on the order in which entries are written.
    EXPECT_TRUE(ri->find("b", &i));
    EXPECT_EQ(i, -2);
    xany raAny = readValue(writeValue(anys.get()));
    xany a;
    EXPECT_TRUE(xanydictionary::cast(raAny.toObject())->find("s", &a));
    EXPECT_EQ(a.toXString(), xstring("text"));
    for (const char* entry :
         {"booleandictEntry_i", "realdictEntry_i", "intdictEntry_i", "anydictEntry_i"}) {
        // The dictionaries have different types, so each branch goes through `xAsObject` to give
        // the conditional one common type. The last branch takes whatever name is left: a name
        // added to the list without its own branch would be tested against `anys`.
        xobject* dict = std::string(entry) == "booleandictEntry_i" ? xAsObject(bools.get())
                        : std::string(entry) == "realdictEntry_i"  ? xAsObject(reals.get())
                        : std::string(entry) == "intdictEntry_i"   ? xAsObject(ints.get())
                                                                   : xAsObject(anys.get());
        EXPECT_NE(writeValue(dict).find(std::string("com.zerith.Implementation.cipjava.") + entry),
                  std::string::npos);
    }
}

TEST(WireCollections, EmptyCollectionsWriteNoItems) {
    xrchandle<xintsequence> ints(xintsequence::create());
    xrchandle<xstringdictionary> dict(xstringdictionary::create());
    xany readSeq = readValue(writeValue(ints.get()));
    xany readDict = readValue(writeValue(dict.get()));
    // Empty must come back as an existing collection of size 0, not as a null object.
    EXPECT_EQ(xintsequence::cast(readSeq.toObject())->length(), 0);
    EXPECT_EQ(xstringdictionary::cast(readDict.toObject())->count(), 0);
    EXPECT_EQ(writeValue(dict.get()).find("<key"), std::string::npos);
}

TEST(WireCollections, ElementTextThatIsNotANumberRaisesTypeMismatch) {
    xrchandle<xintsequence> ints(xintsequence::create());
    for (int v : {1, 2, 3})
        ints->append(v);
    std::string text = writeValue(ints.get());
    // In the sequence 1, 2, 3 the delimiters pin the match to the content of the second item, so a
    // digit 2 elsewhere, say in an attribute, is left alone.
    const auto at = text.find(">2<");
    ASSERT_NE(at, std::string::npos) << text;
    // Replaces three characters by four, `>2<` by `>zz<`. The tags stay intact, so the text is
    // still well-formed XML and the failure comes from converting the item to a number.
    text.replace(at, 3, ">zz<");
    std::string typeName, offending;
    const std::string raised = failureOf([&] { readValue(text); }, &typeName, &offending);
    // Only the fact of a failure is checked, because the name may be that of the wrapping
    // serialisation exception. The details below come from the mismatch itself.
    EXPECT_FALSE(raised.empty());
    {
        EXPECT_EQ(typeName, "int");
        EXPECT_EQ(offending, "zz");
    }
}

TEST(WireCollections, AFieldOfTheWrongClassIsRefused) {
    // Writing an object through another class's descriptor is a type
    // mismatch: the writer starts with the strict downcast.
    xrchandle<cipXRpc_i> rpc(new cipXRpc_i(xstring("x")));
    std::string typeName;
    const std::string raised = failureOf(
        [&] {
            // A writer that discards what it is given. `writeContent` needs some writer, and this
            // one keeps the serialiser and its text out of the test.
            struct Probe : cipS11nWriter {
                void setAny(const xstring&, const xany&) override {}
                void setBool(const xstring&, unsigned char) override {}
                void setInt(const xstring&, int) override {}
                void setReal(const xstring&, double) override {}
                void setString(const xstring&, const xstring&) override {}
                void setObject(const xstring&, xobject*) override {}
                void setUnion(const xstring&, xobject*) override {}
                void setArray(const xstring&, xobject*) override {}
                void setSequence(const xstring&, xobject*, int) override {}
                void setDictionary(const xstring&, xobject*, int) override {}
                void beginEntry() override {}
                void endEntry() override {}
            } probe;
            // The descriptor belongs to `XRpcCip` but the object is a `cipXRpc_i`, which is not of
            // that class.
            cipGetS11nRtti_XRpcCip()->writeContent(xAsObject(rpc.get()), probe);
        },
        &typeName);
    // Here the mismatch arrives unwrapped, since no serialiser stands between, so the class name
    // can be checked exactly.
    EXPECT_EQ(raised, "cipXTypeMismatch");
    EXPECT_EQ(typeName, "ciprpctypes::XRpcCip");
}

}  // namespace
