// Comm records: the tagged text, its reader, the handles and the free text
// functions.
//
// Divisions, in order: a record of every kind; the text form; handles; the
// free text functions.

#include "vccomm/vccommrec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// A record of every kind
// ---------------------------------------------------------------------------

namespace {

// A record with one field of every kind (the converter keeps an int as hex).
struct AllKinds : vcCommRecord {
    // The constructor registers the address of x, so a read writes straight into the member and a
    // write takes its current value.
    struct Inner : vcCommRecord {
        int32_t x = 0;
        Inner() { AddIntField("X", &x); }
    };

    // One function serves both directions: context is the address of an int32_t carried as an
    // integer. Writing 0x1f gives "1f", reading "1f" gives 31, and a refused text returns false
    // before the target is touched.
    static bool hexConverter(intptr_t context, btkString& text, vcFieldDirection direction) {
        auto* target = reinterpret_cast<int32_t*>(context);
        if (direction == vcFieldDirection::Write) {
            text = btkString::Format("%x", static_cast<unsigned>(*target));
            // The %x conversion takes an unsigned argument, hence the cast.
            return true;
        }
        // std::stoul throws when it finds no digits and otherwise stops quietly at the first bad
        // character, so "1g" would pass as 1. Checking first turns both into a plain false and
        // also shuts out signs, blanks, upper case and a "0x" prefix.
        if (text.empty() || text.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        *target = static_cast<int32_t>(std::stoul(text, nullptr, 16));
        return true;
    }

    int32_t count = 0;
    // A bool field is kept in a char: TRUE reads as 1 and FALSE as 0.
    char ready = 0;
    btkString name;
    Inner inner;
    // Reading needs a record behind the handle, so the constructor supplies one; a test that
    // resets the handle makes a present "Held" field fail.
    vcTCRHandle<Inner> held;
    int32_t custom = 0;

    // The order of these calls matters to FailingConversions: values are converted in registration
    // order, and the first failure ends the read. The written text has its own order, by name.
    AllKinds() : held(new Inner()) {
        AddIntField("Count", &count);
        AddBoolField("Ready", &ready);
        AddStringField("Name", &name);
        AddRecordField("Inner", &inner);
        AddHandleField("Held", &held);
        AddCustomField("Custom", &hexConverter, reinterpret_cast<intptr_t>(&custom));
    }
};

// The held records are compared by content, since source and target own different ones. Both
// handles must hold a record, because they are dereferenced without a check.
bool operator==(const AllKinds& a, const AllKinds& b) {
    return a.count == b.count && a.ready == b.ready && a.name == b.name && a.inner.x == b.inner.x &&
           a.held->x == b.held->x && a.custom == b.custom;
}

// A field's text, built by hand from the five parts.
std::string tagged(const std::string& name, const std::string& value) {
    // The control bytes stand in literals of their own because a hex escape swallows each hex
    // digit after it. The result is twice the name plus the value plus five bytes: tagged("Count",
    // "42") has 10 + 2 + 5 = 17.
    return "\x01" + name + "\x02" + value + "\x01/" + name + "\x02";
}

}  // namespace

// ---------------------------------------------------------------------------
// The text form
// ---------------------------------------------------------------------------

TEST(VcCommRecordText, WorkedExampleIsByteExact) {
    // The fields are registered as Count, Ready, Name, Inner but expected as Count, Inner, Name,
    // Ready, which shows that the text is ordered by name.
    struct Example : vcCommRecord {
        struct Inner : vcCommRecord {
            int32_t x = 1;
            Inner() { AddIntField("X", &x); }
        } inner;
        int32_t count = 42;
        char ready = 1;
        btkString name = "a<b";
        Example() {
            AddIntField("Count", &count);
            AddBoolField("Ready", &ready);
            AddStringField("Name", &name);
            AddRecordField("Inner", &inner);
        }
    } example;

    // The literals are split wherever a hex digit would follow an escape: "\x01Count" in one piece
    // would read "\x01C" as a single escape.
    const std::string expected =
        "\x01"
        "Count\x02"
        "42\x01/Count\x02"
        "\x01"
        "Inner\x02"
        "\x01X\x02"
        "1\x01/X\x02"
        "\x01/Inner\x02"
        "\x01Name\x02"
        "a<b\x01/Name\x02"
        "\x01Ready\x02TRUE\x01/Ready\x02";
    // The old content must vanish: ToString replaces the string and returns a reference to it.
    btkString out = "previous content";
    EXPECT_EQ(&example.ToString(out), &out);
    // Count takes 17 bytes, Inner 15 around the 8 of its X field, Name 16 and Ready 19: 17 + 23 +
    // 16 + 19 = 75.
    EXPECT_EQ(out.size(), 75u);
    EXPECT_EQ(out, expected);
}

TEST(VcCommRecordText, EmptyRecordAndEmptyText) {
    vcCommRecord empty;
    btkString out = "x";
    EXPECT_EQ(empty.ToString(out), "");
    EXPECT_TRUE(empty.FromString(""));

    AllKinds record;
    record.count = 7;
    // A text without fields is valid and sets nothing; a field that is absent keeps its value,
    // here 7.
    EXPECT_TRUE(record.FromString(""));
    EXPECT_TRUE(record.FromString("plain text without tags"));
    EXPECT_EQ(record.count, 7);
}

// Every field kind, written and read back into a fresh record.
TEST(VcCommRecordText, RoundTripsEveryKind) {
    struct Case {
        int32_t count;
        char ready;
        std::string name;
        int32_t inner;
        int32_t held;
        int32_t custom;
    };
    // The names probe the reader: 0x02 or "/Name\x02" inside a value is plain text, because only
    // 0x01 starts a tag. The other rows cover the int limits, bytes above 0x7f, outer blanks that
    // must survive, and a value of 70000 bytes.
    const std::vector<Case> cases = {
        {0, 0, "", 0, 0, 0},
        {42, 1, "a<b", 1, 2, 0x1f},
        {-1, 1, "<>%&\x02 tab\there\nnewline\r ", -7, 9, 0},
        {INT32_MIN, 0, "  leading and trailing  ", INT32_MAX, INT32_MIN, 0x7fffffff},
        {INT32_MAX, 1, "\xe6\x97\xa5\xe6\x9c\xac utf-8 \xff\xfe high bytes", 3, 4, 5},
        {5, 0, "/Name\x02 looks like a tag end", 0, 0, 0},
        {6, 1, std::string(70000, 'x'), 1, 1, 1},
    };
    for (const Case& c : cases) {
        // Cut to 40 characters so that a failure in the 70000-byte row stays readable.
        SCOPED_TRACE(c.name.substr(0, 40));
        AllKinds source;
        source.count = c.count;
        source.ready = c.ready;
        source.name = c.name;
        source.inner.x = c.inner;
        source.held->x = c.held;
        source.custom = c.custom;
        btkString text;
        // The wire form can refuse a value, so its answer is checked before the text is used.
        ASSERT_TRUE(source.ToWireString(text));
        AllKinds target;
        ASSERT_TRUE(target.FromWireString(text.c_str(), text.size()));
        EXPECT_TRUE(target == source);
        btkString again;
        // Writing the copy again must give the same bytes, so the plain and the wire form agree
        // for these values.
        EXPECT_EQ(target.ToString(again), text);
    }
}

TEST(VcCommRecordText, RepeatedAndUnknownNames) {
    // Two fields share one name: writing keeps a single entry, while reading hands the value to
    // both.
    struct Twice : vcCommRecord {
        int32_t first = 1, second = 2;
        Twice() {
            AddIntField("N", &first);
            AddIntField("N", &second);
        }
    } twice;
    btkString out;
    EXPECT_EQ(twice.ToString(out), tagged("N", "2"));  // once, the later field's value

    // The last occurrence wins, for every field of that name; unknown names,
    // text between fields and white space are ignored.
    std::string text = tagged("N", "5") + " junk \n" + tagged("Unknown", tagged("Deep", "x")) +
                       "\t" + tagged("N", "6");
    ASSERT_TRUE(twice.FromString(text.c_str()));
    EXPECT_EQ(twice.first, 6);
    EXPECT_EQ(twice.second, 6);

    AllKinds record;
    // Name comes before Count here, against both the registration and the written order, and the
    // reader accepts it. Blanks inside a value are kept, while the line break between the fields
    // is dropped.
    std::string reordered = tagged("Name", "  spaced value  ") + "\r\n" + tagged("Count", "12");
    ASSERT_TRUE(record.FromString(reordered.c_str()));
    EXPECT_EQ(record.name, "  spaced value  ");
    EXPECT_EQ(record.count, 12);
}

// Malformed text answers false and leaves every field as it was.
TEST(VcCommRecordText, MalformedTextChangesNothing) {
    std::string deep;
    // 65 levels, one more than the parser allows; the 64-level text at the end of this test
    // passes.
    for (int i = 0; i < 65; ++i)
        deep += "\x01L\x02";
    deep += "1";
    for (int i = 0; i < 65; ++i)
        deep += "\x01/L\x02";
    // Several rows start with a valid Count of 5. A reader that stored fields while still parsing
    // would leave 5 in count instead of 99, so the whole text has to be parsed before a field is
    // set.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated in a value", tagged("Count", "5") + "\x01Name\x02zz"},
        {"truncated in a tag", tagged("Count", "5") + "\x01Na"},
        {"lone 0x01 at the end", tagged("Count", "5") + "\x01"},
        {"closing without opening", tagged("Count", "5") + "\x01/Name\x02"},
        {"closing name differs",
         "\x01"
         "Count\x02"
         "5\x01/Cnt\x02"},
        {"closing name differs in case",
         "\x01"
         "Count\x02"
         "5\x01/count\x02"},
        {"crossed tags",
         "\x01"
         "A\x02\x01"
         "B\x02\x01/A\x02\x01/B\x02"},
        {"left open", tagged("Count", "5") +
                          "\x01"
                          "Inner\x02" +
                          tagged("X", "1")},
        {"a value holding 0x01", tagged("Name",
                                        "a\x01"
                                        "b")},
        {"over-deep nesting", tagged("Count", "5") + deep},
        {"binary", std::string("\x01\xff\x02\x00\x01\x7f\x80", 7) + "\x01\x02\x01\x01/\x02"},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        AllKinds record;
        // These values differ from the defaults, so a field that was merely cleared would show up
        // too.
        record.count = 99;
        record.name = "kept";
        record.inner.x = 3;
        // FromString stops at the first NUL, so of the binary row it sees just an opening tag that
        // is never closed. FromWireString gets the length and sees all the bytes.
        EXPECT_FALSE(record.FromString(text.c_str()));
        EXPECT_FALSE(record.FromWireString(text.data(), text.size()));
        EXPECT_EQ(record.count, 99);
        EXPECT_EQ(record.name, "kept");
        EXPECT_EQ(record.inner.x, 3);
    }

    // Exactly 64 levels is still within the parser's bound.
    std::string deepest;
    // The unknown L tags are skipped as a whole, and the Count after them is still read at the top
    // level.
    for (int i = 0; i < 64; ++i)
        deepest += "\x01L\x02";
    for (int i = 0; i < 64; ++i)
        deepest += "\x01/L\x02";
    AllKinds record;
    EXPECT_TRUE(record.FromString((deepest + tagged("Count", "8")).c_str()));
    EXPECT_EQ(record.count, 8);
}

TEST(VcCommRecordText, WireTextWithNulIsRefused) {
    AllKinds record;
    record.count = 1;
    // The field before the NUL is valid by itself, yet the whole text is refused and count stays
    // 1.
    std::string text = tagged("Count", "5") + std::string(1, '\0') + tagged("Name", "x");
    EXPECT_FALSE(record.FromWireString(text.data(), text.size()));
    EXPECT_FALSE(record.FromWireString(nullptr, 0));
    EXPECT_EQ(record.count, 1);
    // The NUL stands at offset 16, the length of the Count field (10 + 1 + 5), so this passes
    // exactly that field.
    EXPECT_TRUE(record.FromWireString(text.data(), text.find('\0')));
    EXPECT_EQ(record.count, 5);
}

// A value that does not convert: the fields before it are set, it fails,
// the fields after it keep their values.
TEST(VcCommRecordText, FailingConversions) {
    struct Case {
        const char* what;
        std::string text;
    };
    // The last row is INT32_MAX + 1, the smallest positive value that does not fit.
    const std::vector<Case> cases = {
        {"letters in an int", "abc"},   {"trailing letters", "12x"},        {"empty int", ""},
        {"blank before digits", " 12"}, {"int out of range", "2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AllKinds record;
        record.count = 1;
        EXPECT_FALSE(record.FromString(tagged("Count", c.text).c_str()));
        EXPECT_EQ(record.count, 1);
    }
    // Only the exact words TRUE and FALSE convert; other case, digits, an empty value and a
    // trailing blank all fail.
    for (const char* word : {"true", "False", "1", "", "TRUE "}) {
        SCOPED_TRACE(word);
        AllKinds record;
        EXPECT_FALSE(record.FromString(tagged("Ready", word).c_str()));
    }
    AllKinds record;
    EXPECT_TRUE(record.FromString((tagged("Ready", "TRUE") + tagged("Count", "-0")).c_str()));
    EXPECT_EQ(record.ready, 1);
    EXPECT_TRUE(record.FromString(tagged("Ready", "FALSE").c_str()));
    EXPECT_EQ(record.ready, 0);

    // Registration order is Count, Ready, Name, Inner, Held, Custom.
    AllKinds partial;
    partial.custom = 0x10;
    // Custom, which cannot convert, stands before Name in the text, yet Name is set: conversion
    // follows registration order. Count becomes 4, Ready is absent, Name becomes "set", Inner
    // fails on "nope", and Custom is never reached.
    std::string text = tagged("Count", "4") + tagged("Custom", "zz") + tagged("Name", "set") +
                       tagged("Inner", tagged("X", "nope"));
    EXPECT_FALSE(partial.FromString(text.c_str()));
    EXPECT_EQ(partial.count, 4);
    EXPECT_EQ(partial.name, "set");
    EXPECT_EQ(partial.custom, 0x10);

    // A present handle field needs a record to read into.
    AllKinds emptyHandle;
    emptyHandle.held.reset();
    EXPECT_FALSE(emptyHandle.FromString(tagged("Held", tagged("X", "1")).c_str()));
    btkString out;
    emptyHandle.ToString(out);
    // An empty handle is written as a tag pair with an empty value; the field is not dropped.
    EXPECT_NE(out.find(tagged("Held", "")), std::string::npos);
    AllKinds filled;
    EXPECT_TRUE(filled.FromString(tagged("Held", tagged("X", "17")).c_str()));
    EXPECT_EQ(filled.held->x, 17);
}

// The control byte can only travel inside a nested record's text.
TEST(VcCommRecordText, ControlByteIsRefusedForSending) {
    AllKinds record;
    record.name =
        "a\x01"
        "b";
    btkString plain;
    record.ToString(plain);
    EXPECT_NE(plain.find(tagged("Name",
                                "a\x01"
                                "b")),
              std::string::npos);  // the plain text is unchanged
    btkString wire = "stale";
    // ToString writes the value without checking it, while ToWireString refuses it and empties the
    // output, so no stale or partial text is left to send.
    EXPECT_FALSE(record.ToWireString(wire));
    EXPECT_EQ(wire, "");

    // Inside a nested record or behind a handle the refusal still holds.
    AllKinds outer;
    outer.held.reset();
    // Holder puts a complete AllKinds behind a handle, so the refusal has to pass up from the
    // inner record to the outer one. The handle owns the new record.
    struct Holder : vcCommRecord {
        vcTCRHandle<AllKinds> inner;
        explicit Holder(AllKinds* r) : inner(r) { AddHandleField("R", &inner); }
    } holder(new AllKinds());
    holder.inner->name = "\x01";
    EXPECT_FALSE(holder.ToWireString(wire));

    // A value that is itself a record's text reads back unchanged.
    AllKinds body;
    // Balanced tags may travel in a string value. The reader takes everything between the Name
    // tags as the value, nested tags included.
    body.name = tagged("Request", "<soap/>") + tagged("Other", "");
    ASSERT_TRUE(body.ToWireString(wire));
    AllKinds read;
    ASSERT_TRUE(read.FromString(wire.c_str()));
    EXPECT_EQ(read.name, body.name);

    // ... unless its tags are broken or too deep to come back.
    std::string tooDeep;
    // 64 levels pass on their own, but the enclosing Name tag makes them 65, over the reader's
    // bound.
    for (int i = 0; i < 64; ++i)
        tooDeep += "\x01L\x02";
    for (int i = 0; i < 64; ++i)
        tooDeep += "\x01/L\x02";
    for (const std::string& bad :
         {std::string("\x01Open\x02"), std::string("\x01/Close\x02"), tooDeep}) {
        body.name = bad;
        EXPECT_FALSE(body.ToWireString(wire));
    }
}

// In a scope of pieces the wire text leaves long values without 0x01 out
// and notes where each goes (the text with them put back is the plain wire
// text); short values, values with tags, and a record's own text stay whole.
TEST(VcCommRecordText, LongValuesAreLeftOutOfTheWireTextInAScopeOfPieces) {
    const std::size_t longSize = vcCommTextPieces::kMinBytes;
    struct Row {
        std::string name;   // the top record's value
        std::string inner;  // the held record's value
        std::size_t pieces;
    };
    const std::string tags = tagged("A", std::string(longSize, 'x'));
    // A value of exactly kMinBytes is already left out, and one byte less stays in the text. In
    // the last row just the inner value becomes a piece, because the name contains 0x01.
    const std::vector<Row> rows = {
        {std::string(longSize, 'n'), std::string(longSize + 1, 'i'), 2},
        {std::string(longSize - 1, 'n'), "short", 0},
        {tags, std::string(3 * longSize, 'i'), 1},  // tags: written whole
    };
    for (const Row& row : rows) {
        struct Holder : vcCommRecord {
            btkString name;
            // The held record is a bare vcCommRecord whose field is registered from outside, so
            // its value lives in Holder::inner.
            vcTCRHandle<vcCommRecord> held{new vcCommRecord()};
            btkString inner;
            Holder() {
                AddStringField("Name", &name);
                AddHandleField("Held", &held);
                held->AddStringField("Inner", &inner);
            }
        } record;
        record.name = row.name;
        record.inner = row.inner;
        // Taken before the scope opens, as the reference for everything compared below.
        btkString whole;
        ASSERT_TRUE(record.ToWireString(whole));

        // The prefix shows that AppendWireText appends, and that the offsets of the pieces count
        // from the start of the string, not from the start of the record.
        std::string out = "before";
        vcCommTextPieces scope;
        ASSERT_TRUE(record.AppendWireText(out));
        ASSERT_EQ(scope.pieces().size(), row.pieces);
        btkString own;
        record.ToString(own);  // inside the scope, still whole
        EXPECT_EQ(own.size(), whole.size());
        btkString wire;
        ASSERT_TRUE(record.ToWireString(wire));
        EXPECT_EQ(wire, whole);
        ASSERT_EQ(scope.pieces().size(), row.pieces);  // noted nothing more

        std::string put = out;
        std::size_t bytes = 0;
        // The offsets refer to the text with the pieces left out, so the last piece goes in first;
        // inserting an earlier one would shift those after it. In the first row they are 19 for
        // Inner and 40 for Name: filling 19 first would make 40 point into the inserted value.
        for (auto it = scope.pieces().rbegin(); it != scope.pieces().rend(); ++it) {
            put.insert(it->at, it->value.data(), it->value.size());
            bytes += it->value.size();
        }
        EXPECT_EQ(scope.bytes(), bytes);
        EXPECT_TRUE(put == "before" + whole);
        EXPECT_EQ(out.size() + bytes, put.size());
    }
    EXPECT_EQ(vcCommTextPieces::current(), nullptr);  // the scope has ended
}

// ---------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------

TEST(VcCommRecordHandle, CountsAndDeletesOnLastRelease) {
    // Static, because a local struct cannot use the automatic variables of its function. It is set
    // to zero again below so that a repeated run of the test starts afresh.
    static int destroyed = 0;
    struct Counted : vcCommRecord {
        ~Counted() override { ++destroyed; }
    };
    destroyed = 0;
    auto* record = new Counted();
    // A new record starts at zero; the first handle to take it becomes its owner, and from then on
    // nobody may delete the raw pointer.
    EXPECT_EQ(record->GetRefCount(), 0);
    {
        vcTCRHandle<Counted> a(record);
        vcTCRHandle<Counted> b(a);
        EXPECT_EQ(record->GetRefCount(), 2);
        // Assigning the same record again must leave the count balanced; a release without a
        // matching add would delete it too early.
        b = record;  // the record it already holds
        a = b;
        EXPECT_EQ(record->GetRefCount(), 2);
        b.reset();
        EXPECT_TRUE(b.isNull());
        EXPECT_EQ(record->GetRefCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    // b gave up its share in reset, so the end of the scope releases the last one, held by a.
    EXPECT_EQ(destroyed, 1);

    vcTCRHandle<Counted> empty;
    btkString out = "x";
    EXPECT_EQ(empty.ToString(out), "");
    // An empty handle refuses even the empty text, which a record itself accepts, because there is
    // nothing to read into.
    EXPECT_FALSE(empty.FromString(""));
    EXPECT_EQ(empty.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Free text functions
// ---------------------------------------------------------------------------

TEST(VcCommTextFunctions, EscapeAndUnescape) {
    // Just <, > and % are escaped, as % and two upper-case hex digits; control bytes pass through
    // unchanged.
    EXPECT_EQ(EscapeValue("a<b>%"), "a%3Cb%3E%25");
    EXPECT_EQ(EscapeValue("plain\x01\x02"), "plain\x01\x02");
    btkString out;
    // Reading accepts hex digits in either case, although EscapeValue writes upper case.
    EXPECT_TRUE(UnescapeValue("%3c%3E%25x", out));
    EXPECT_EQ(out, "<>%x");
    EXPECT_TRUE(UnescapeValue(EscapeValue("a<b>%c").c_str(), out));
    EXPECT_EQ(out, "a<b>%c");
    // The rows are a bad first digit, a lone %, a missing second digit and a bad second digit.
    // Each empties the output instead of leaving a partly decoded text.
    for (const char* bad : {"%G1", "x%", "x%4", "%4G"}) {
        out = "stale";
        EXPECT_FALSE(UnescapeValue(bad, out)) << bad;
        EXPECT_EQ(out, "") << bad;
    }
}

TEST(VcCommTextFunctions, IsWellFormed) {
    EXPECT_TRUE(IsWellFormed(tagged("A", tagged("B", "x")).c_str()));
    EXPECT_TRUE(IsWellFormed((" lead " + tagged("A", "") + tagged("C", "")).c_str()));
    // Stricter than FromString: at least one tag pair is required, so an empty or plain text fails
    // here though a record reads it without complaint.
    EXPECT_FALSE(IsWellFormed(""));
    EXPECT_FALSE(IsWellFormed("no tags"));
    EXPECT_FALSE(
        IsWellFormed("\x01"
                     "A\x02"));
    // Closing names are compared with case, so /a does not close A.
    EXPECT_FALSE(
        IsWellFormed("\x01"
                     "A\x02\x01/a\x02"));
    EXPECT_FALSE(
        IsWellFormed("\x01"
                     "A"));
}
