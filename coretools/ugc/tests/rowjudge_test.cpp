// Rows judged before their first byte. In every line form (named and
// numbered lines, a plain line file and a tag) the row writer judges each
// item as it will be written, a pre-write hook's value and the
// modify-value hook's copy included, before the row's first byte: a
// fixed-length text the hook turns into one no row carries is refused, and
// the hook is called once for each value. A refused structure writes nothing,
// hooks or not (its lines held in the handle until it is accepted), in a
// plain handle and on standard output, so that the structures around it
// read back in sequence; a host's own row and a structure a hook writes
// are held with it. A wide text's lone surrogate unit
// counts as the U+FFFD written for it, so a text holding one beside what no
// line carries is refused.
//
// The expectations are stated here, not taken from the library: a row's
// item is refused for a line feed, a "," (an element of an array of
// characters, or anywhere in an element of an array of fixed-length
// texts), a "*" past a fixed-length text's first character when that is
// not "*", a carriage return ending its line, or a fixed-length text past
// 259 bytes; a line past 1,023 bytes with its LF is refused.
//
// Divisions, in order:
//   1. Records, hooks and forms
//   2. Hooks' values judged
//   3. Lone surrogates counted
//   4. Refused structures write nothing

#include "coretools/ugcstruct.h"

#include "btk/mem.h"
#include "btk/text.h"
#include "coretools/ugcdd.h"
#include "coretools/ugcfield.h"
#include "coretools/ugcio.h"
#include "coretools/ugcline.h"
#include "coretools/ugctag.h"
#include "coretools/ugcvalue.h"

#include "linecheck.h"
#include "ugc_rawhandle.h"
#include "ugc_rowcases.h"
#include "ugc_structparts.h"
#include "ugc_tagmodel.h"
#include "ugc_testio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

// One namespace for the whole file: test sources compile in batches.
namespace rowjudgetest {

using ugctest::arrayOf;
using ugctest::entryOf;
using ugctest::RowCase;
using ugctest::RowOutcome;
using ugctest::structOf;

// ===========================================================================
// 1. Records, hooks and forms
// ===========================================================================

// Where a structure is written: a plain line file or a tag of a model
// file, in named or numbered lines.
enum Form { kPlainNamed, kPlainNumbered, kTagNamed, kTagNumbered };
const Form kForms[] = {kPlainNamed, kPlainNumbered, kTagNamed, kTagNumbered};
const char* const kFormNames[] = {"plain named", "plain numbered", "tag named", "tag numbered"};
bool isTag(Form f) { return f == kTagNamed || f == kTagNumbered; }
int fieldMode(Form f) { return f == kPlainNumbered || f == kTagNumbered ? 1 : 0; }

// A refusal of ugc_writestruct: its status, or that status negated.
bool refusedStatus(int status) { return status == UGC_E_INVALID || status == -UGC_E_INVALID; }

constexpr int kTexts = 3;
constexpr int kTextUnits = 8;
constexpr int kChars = 5;
constexpr int kLong = 200;  // a row that continues onto following lines
constexpr int kAfter = 9;

struct HookRec {
    int lead;
    char texts[kTexts][kTextUnits];
    char cs[kChars];
    char grid[2][3];
    char longRow[kLong];
    char one[1];  // an array of one element: a value line, read as a row
    int after;
};

// The pre-write hook's change: made to the record whose lead is 1 (the
// structure under test), never to the good one written after it.
// gHostWrite: what the hook writes itself into the handle, at its level.
std::function<void(HookRec&)> gPreWrite;
std::function<void(ugc_file*, int)> gHostWrite;
void preWrite(void* object, dd_entry*, ugc_file* h, int level) {
    auto* r = static_cast<HookRec*>(object);
    if (gPreWrite && r->lead == 1)
        gPreWrite(*r);
    if (gHostWrite && r->lead == 1)
        gHostWrite(h, level);
}

struct HookTable {
    explicit HookTable(bool preWriteHook = true) {
        members[0] = entryOf("lead", DD_INT, offsetof(HookRec, lead));
        members[1] =
            arrayOf("texts", DD_STRING | DD_FIXED, offsetof(HookRec, texts), kTexts, kTextUnits);
        members[2] = arrayOf("cs", DD_CHAR | DD_FIXED, offsetof(HookRec, cs), kChars);
        members[3] = arrayOf("grid", DD_CHAR | DD_FIXED, offsetof(HookRec, grid), 2, 3);
        members[4] = arrayOf("long", DD_CHAR | DD_FIXED, offsetof(HookRec, longRow), kLong);
        members[5] = arrayOf("one", DD_CHAR | DD_FIXED, offsetof(HookRec, one), 1);
        members[6] = entryOf("after", DD_INT, offsetof(HookRec, after));
        entry = structOf("Rec", sizeof(HookRec), members, 7);
        entry.pre_write = preWriteHook ? preWrite : nullptr;
    }
    dd_entry members[7] = {};
    dd_entry entry = {};
};

// The record under test (lead 1) or the good one after it (lead 2): no
// value of the good one is one a case's hooks change.
HookRec hookRecord(int lead) {
    HookRec r{};
    r.lead = lead;
    std::strcpy(r.texts[0], lead == 1 ? "abc" : "ABC");
    std::strcpy(r.texts[1], lead == 1 ? "xyz" : "XYZ");
    std::strcpy(r.texts[2], lead == 1 ? "def" : "DEF");
    std::memcpy(r.cs, lead == 1 ? "abqde" : "ABCDE", kChars);
    std::memcpy(r.grid, lead == 1 ? "ghikmn" : "GHIJKL", 6);
    for (int i = 0; i < kLong; ++i)
        r.longRow[i] = static_cast<char>((lead == 1 ? 'a' : 'A') + i % 2);
    r.one[0] = lead == 1 ? 'o' : 'O';
    r.after = kAfter;
    return r;
}

std::string shownChars(const char* c, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (c[i] == '\n')
            out += "\\n";
        else if (c[i] == '\r')
            out += "\\r";
        else if (c[i] == '\0')
            out += "\\0";
        else
            out += c[i];
    }
    return out;
}

std::string shown(const HookRec& r) {
    std::string out = "lead " + std::to_string(r.lead) + ", texts ";
    for (int i = 0; i < kTexts; ++i)
        out += (i ? "|" : "") + shownChars(r.texts[i], static_cast<int>(strnlen(r.texts[i], 8)));
    out += ", cs " + shownChars(r.cs, kChars) + ", grid " + shownChars(&r.grid[0][0], 6);
    out += ", long " + shownChars(r.longRow, kLong) + ", one " + shownChars(r.one, 1) + ", after " +
           std::to_string(r.after);
    return out;
}

// The modify-value hook: a value `from` of a text or a character becomes
// `to`; every call counted by its member and value.
std::string gFrom;
std::string gTo;
std::map<std::string, int> gCalls;

int modifyValue(ugc_mod_value_request* q, int) {
    std::string value;
    if (q->kind == DD_STRING)
        value = static_cast<const char*>(q->value);
    else if (q->kind == DD_CHAR)
        value = std::string(1, *static_cast<const char*>(q->value));
    else if (q->kind == DD_INT)
        value = std::to_string(*static_cast<const int*>(q->value));
    ++gCalls[std::string(q->name) + "=" + value];
    if (gFrom.empty() || value != gFrom)
        return 0;
    if (q->kind == DD_STRING)
        std::strcpy(static_cast<char*>(q->value), gTo.c_str());
    else
        *static_cast<char*>(q->value) = gTo[0];
    *q->answer = 1;
    return 0;
}

kdx_func modifyValueHook() {
    return reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(&modifyValue));
}

// How often each value is held by the record (a value the hook is called
// for: an int, a text that is not empty, a character).
std::map<std::string, int> heldValues(const HookRec& r) {
    std::map<std::string, int> held;
    ++held["lead=" + std::to_string(r.lead)];
    for (const auto& t : r.texts)
        if (t[0])
            ++held[std::string("texts=") + t];
    for (char c : r.cs)
        ++held["cs=" + std::string(1, c)];
    for (char c : std::string(&r.grid[0][0], 6))
        ++held["grid=" + std::string(1, c)];
    for (char c : r.longRow)
        ++held["long=" + std::string(1, c)];
    ++held["one=" + std::string(1, r.one[0])];
    ++held["after=" + std::to_string(r.after)];
    return held;
}

// The hook's calls of one write against the values: "once for each value"
// (every one when the structure was written whole, none more than its
// count), else what went wrong.
std::string hookCalls(const HookRec& r, bool whole) {
    const std::map<std::string, int> held = heldValues(r);
    std::string out;
    for (const auto& [key, calls] : gCalls) {
        const auto it = held.find(key);
        const int count = it == held.end() ? 0 : it->second;
        if (calls > count)
            out += " " + key + " called " + std::to_string(calls) + " times for " +
                   std::to_string(count);
    }
    if (whole)
        for (const auto& [key, count] : held) {
            const auto it = gCalls.find(key);
            const int calls = it == gCalls.end() ? 0 : it->second;
            if (calls != count)
                out += " " + key + " called " + std::to_string(calls) + " times for " +
                       std::to_string(count);
        }
    return out.empty() ? "hook once for each value" : "hook:" + out;
}

// Whether the last byte the handle was given ends a line (nothing given
// counts as whole): a refused structure leaves no part of a line.
bool endsWhole(const ugc_file* h) { return h->buf_pos == 0 || h->buf[h->buf_pos - 1] == '\n'; }

bool endsInEndLine(const std::string& file) {
    const std::string end = "#END_OF_UGC\n";
    return file.size() >= end.size() &&
           file.compare(file.size() - end.size(), end.size(), end) == 0;
}

// Reads every structure of a plain file in sequence: "read S: <record>"
// for each, then "end" when the file's end line ended them.
std::string readInSequence(const std::string& path, int mode, dd_entry* entry,
                           std::vector<HookRec>* records, int most = 4) {
    return ugctest::readPartsInSequence(path, mode, 0, most, [&](ugc_file* h) {
        HookRec back{};
        const int status = ugc_readstruct(h, 1, entry, &back);
        records->push_back(back);
        return "read " + std::to_string(status) + "; ";
    });
}

// Inserts object as the tag named tag into the model file at path in
// form's field mode (the modify-value hook set when hooked), calls
// afterInsert while the handle is open, and writes the table of contents;
// the insertion's status.
int insertTag(const std::string& path, Form form, const char16_t* tag, dd_entry* entry,
              void* object, bool hooked, const std::function<void()>& afterInsert = nullptr) {
    ugctest::TagModel m(path, 7);
    m.h->data_format = fieldMode(form);
    if (hooked)
        m.h->mod_value_hook = modifyValueHook();
    const int status = ugc_insert_tagstruct(m.h, tag, entry, object, 0x0A);
    if (afterInsert)
        afterInsert();
    EXPECT_EQ(ugc_write_toc_to_disk(m.h, 0, 0), UGC_OK);
    return status;
}

// Each case in every form, run by run(dir, form, case): "<case>, <form>".
template <class Case, class Run>
std::vector<RowCase> formRows(const std::vector<Case>& cases, Run run) {
    std::vector<RowCase> rows;
    for (const Case& c : cases)
        for (const Form form : kForms)
            rows.push_back({std::string(c.name) + ", " + kFormNames[form],
                            [c, form, run](const std::string& dir) { return run(dir, form, c); }});
    return rows;
}

// ===========================================================================
// 2. Hooks' values judged
// ===========================================================================

struct JudgeCase {
    const char* name;
    std::string from, to;                    // the modify-value hook's change, or none
    std::function<void(HookRec&)> preWrite;  // the pre-write hook's change, or none
    std::function<void(HookRec&)> values;    // changes to the record under test
    bool refused;
};

// The record under test, given the case's changes.
HookRec underTest(const JudgeCase& c) {
    HookRec r = hookRecord(1);
    if (c.values)
        c.values(r);
    return r;
}

// The record the hook changes as it is written (written whole).
HookRec hooked(HookRec r, const JudgeCase& c) {
    if (c.from.empty())
        return r;
    for (auto& t : r.texts)
        if (t == c.from)
            std::strcpy(t, c.to.c_str());
    for (char* row : {r.cs, &r.grid[0][0], r.longRow, r.one}) {
        const int n = row == r.cs ? kChars : row == r.longRow ? kLong : row == r.one ? 1 : 6;
        for (int i = 0; i < n; ++i)
            if (c.from.size() == 1 && row[i] == c.from[0])
                row[i] = c.to[0];
    }
    return r;
}

std::vector<JudgeCase> judgeCases() {
    auto setCs = [](const char* five) {
        return [five](HookRec& r) { std::memcpy(r.cs, five, kChars); };
    };
    return {
        {"fixed-length text given a comma", "xyz", "x,z", nullptr, nullptr, true},
        {"fixed-length text turned into a run", "xyz", "3*x", nullptr, nullptr, true},
        {"fixed-length text given a blank", "xyz", "x z", nullptr, nullptr, false},
        {"fixed-length text given a leading star", "xyz", "*yz", nullptr, nullptr, false},
        {"character row item turned into a comma", "q", ",", nullptr, nullptr, true},
        {"character row item turned into a line feed", "q", "\n", nullptr, nullptr, true},
        {"character row's last item turned into a carriage return", "q", "\r", nullptr,
         setCs("abcdq"), true},
        {"character row's inner item turned into a carriage return", "q", "\r", nullptr, nullptr,
         false},
        {"grid's second row item turned into a comma", "m", ",", nullptr, nullptr, true},
        {"long row's item on a continued line turned into a comma", "w", ",", nullptr,
         [](HookRec& r) { r.longRow[150] = 'w'; }, true},
        {"one-element character array turned into a comma", "o", ",", nullptr, nullptr, true},
        {"pre-write hook puts a comma in a one-element character array", "", "",
         [](HookRec& r) { r.one[0] = ','; }, nullptr, true},
        {"pre-write hook puts a comma in a character row", "", "",
         [](HookRec& r) { r.cs[1] = ','; }, nullptr, true},
        {"pre-write hook puts a line feed in a character row", "", "",
         [](HookRec& r) { r.cs[1] = '\n'; }, nullptr, true},
        {"pre-write hook puts a comma on a continued line", "", "",
         [](HookRec& r) { r.longRow[170] = ','; }, nullptr, true},
        {"pre-write hook puts a blank in a character row", "", "",
         [](HookRec& r) { r.cs[1] = ' '; }, nullptr, false},
    };
}

// A plain file: the record under test, then a good one, into one handle,
// the end line after them; then read in sequence: a refused one left
// nothing.
RowOutcome plainCase(const std::string& dir, Form form, const JudgeCase& c) {
    const HookTable table;
    dd_entry* entry = const_cast<dd_entry*>(&table.entry);
    HookRec bad = underTest(c);
    const HookRec good = hookRecord(2);
    HookRec second = good;
    const std::string path = dir + "/rows.txt";
    ugc_file* h = ugctest::rawHandleOpen(path, 2);
    h->data_format = fieldMode(form);
    h->version = 1420;
    if (!c.from.empty())
        h->mod_value_hook = modifyValueHook();
    gFrom = c.from;
    gTo = c.to;
    gPreWrite = c.preWrite;
    gCalls.clear();
    const int first = ugc_writestruct(h, 0, entry, &bad, nullptr);
    const int refusedCount = h->lines_refused;
    const bool whole = endsWhole(h);
    const std::string firstCalls = c.from.empty() ? "" : ", " + hookCalls(bad, !c.refused);
    gCalls.clear();
    const int then = ugc_writestruct(h, 0, entry, &second, nullptr);
    const std::string secondCalls = c.from.empty() ? "" : ", " + hookCalls(good, true);
    gPreWrite = nullptr;
    gFrom.clear();
    ugc_put_text(h, "#END_OF_UGC\n");
    ugc_flush(h, 1);
    ugctest::rawHandleClose(h);
    const std::string file = ugctest::readFile(path);
    std::vector<HookRec> back;
    const std::string reads = readInSequence(path, fieldMode(form), entry, &back);

    RowOutcome o;
    o.got = std::string(refusedStatus(first) ? "refused"
                        : first < 0          ? "failed"
                                             : "written") +
            ", lines_refused " + std::to_string(refusedCount) + firstCalls +
            (refusedStatus(then) || then < 0 ? ", the next refused" : ", the next written") +
            secondCalls + (whole ? ", whole lines" : ", a line cut") +
            (endsInEndLine(file) ? ", the end line last" : "") + "; " + reads;
    for (const HookRec& r : back)
        o.got += "\n  " + shown(r);
    o.want = std::string(c.refused ? "refused, lines_refused 1" : "written, lines_refused 0") +
             (c.from.empty() ? "" : ", hook once for each value") + ", the next written" +
             (c.from.empty() ? "" : ", hook once for each value") +
             ", whole lines, the end line last; " +
             (c.refused ? "read 0; end" : "read 0; read 0; end\n  " + shown(hooked(bad, c))) +
             "\n  " + shown(good);
    return o;
}

// A tag: the record under test as tag T, then a good one as tag U, through
// one handle; each read back.
RowOutcome tagCase(const std::string& dir, Form form, const JudgeCase& c) {
    const HookTable table;
    dd_entry* entry = const_cast<dd_entry*>(&table.entry);
    HookRec bad = underTest(c);
    HookRec good = hookRecord(2);
    const std::string path = dir + "/model.prt";
    ugctest::newTagModel(path);
    const std::string before = ugctest::readFile(path);
    gFrom = c.from;
    gTo = c.to;
    gPreWrite = c.preWrite;
    std::string calls;
    gCalls.clear();
    const int first = insertTag(path, form, u"T", entry, &bad, !c.from.empty(), [&] {
        if (!c.from.empty())
            calls = ", " + hookCalls(bad, !c.refused);
    });
    const bool asItWas = ugctest::readFile(path) == before;
    const int then = insertTag(path, form, u"U", entry, &good, !c.from.empty());
    gPreWrite = nullptr;
    gFrom.clear();
    auto read = [&](const char16_t* tag, HookRec* back) {
        ugctest::TagModel m(path, 1);
        m.h->data_format = fieldMode(form);
        m.h->max_id = 0;
        return ugc_read_tagstruct(m.h, back, tag, entry);
    };
    HookRec backT{};
    HookRec backU{};
    const int readT = read(u"T", &backT);
    const int readU = read(u"U", &backU);
    RowOutcome o;
    o.got = "T " + std::to_string(first) + calls + (asItWas ? ", the file as it was" : "") +
            "; U " + std::to_string(then) + "; read T " +
            (readT == 0 ? "0: " + shown(backT) : "absent") + "; read U " + std::to_string(readU) +
            ": " + shown(backU);
    const std::string hookText = c.from.empty() ? "" : ", hook once for each value";
    o.want = c.refused ? "T " + std::to_string(UGC_E_INVALID) + hookText +
                             ", the file as it was; U 0; read T absent"
                       : "T 0" + hookText + "; U 0; read T 0: " + shown(hooked(bad, c));
    o.want += "; read U 0: " + shown(good);
    return o;
}

std::vector<RowCase> hookRows() {
    return formRows(judgeCases(), [](const std::string& dir, Form form, const JudgeCase& c) {
        return isTag(form) ? tagCase(dir, form, c) : plainCase(dir, form, c);
    });
}

// A hook's value no row carries is refused, in every line form, before the
// row's first byte: a plain file keeps nothing of the structure and the
// next structure written into the handle reads back alone; a tag
// leaves the file as it was. A value every row carries is written as the
// hook gives it. The modify-value hook is called once for each value.
UGC_ROW_SUITE(UgcRowJudged, HooksValuesAreJudgedBeforeTheRow, hookRows());

// ===========================================================================
// 3. Lone surrogates counted
// ===========================================================================

constexpr int kItemUnits = 300;

struct WideRec {
    int lead;
    char16_t* text;
    char16_t items[2][kItemUnits];
    int after;
};

struct WideTable {
    WideTable() {
        members[0] = entryOf("lead", DD_INT, offsetof(WideRec, lead));
        members[1] = entryOf("w", DD_WSTRING | DD_POINTER, offsetof(WideRec, text));
        members[2] =
            arrayOf("items", DD_WSTRING | DD_FIXED, offsetof(WideRec, items), 2, kItemUnits);
        members[3] = entryOf("after", DD_INT, offsetof(WideRec, after));
        entry = structOf("Wide", sizeof(WideRec), members, 4);
    }
    dd_entry members[4] = {};
    dd_entry entry = {};
};

struct SurrogateCase {
    const char* name;
    bool item;  // element 1 of the fixed-length text array, else the pointer text
    std::u16string text;
    bool refused;
};

// A line "1 w <text>\n" (named; numbered "1 3 <text>\n") passes 1,023
// bytes past a text of 1,018 bytes; an item, past 259.
std::vector<SurrogateCase> surrogateCases() {
    const std::u16string high(1, u'\xD83D');
    const std::u16string low(1, u'\xDC00');
    return {
        {"a line feed after a lone high surrogate", false, u"a" + high + u"\nb", true},
        {"a lone low surrogate and a final carriage return", false, u"x" + low + u"y\r", true},
        {"two high surrogates and a line feed", false, high + high + u"\n", true},
        {"a line of 1,024 bytes with a lone surrogate", false, high + std::u16string(1016, u'a'),
         true},
        {"a line of 1,023 bytes with a lone surrogate", false, high + std::u16string(1015, u'a'),
         false},
        {"a row item with a comma and a lone surrogate", true, u"a" + low + u",b", true},
        {"a row item with an inner star and a lone surrogate", true, low + u"a*b", true},
        {"a row item with a line feed and a lone surrogate", true, u"a\n" + high, true},
        {"a row item of 260 bytes with a lone surrogate", true, high + std::u16string(257, u'a'),
         true},
        {"a row item of 259 bytes with a lone surrogate", true, high + std::u16string(256, u'a'),
         false},
        {"a pair and a line feed", false, u"\xD83D\xDE00\n", true},
    };
}

RowOutcome surrogateCase(const std::string& dir, Form form, const SurrogateCase& c) {
    const WideTable table;
    dd_entry* entry = const_cast<dd_entry*>(&table.entry);
    WideRec r{};
    r.lead = 1;
    std::u16string pointed = c.item ? u"p" : c.text;
    r.text = pointed.data();
    std::memcpy(r.items[0], u"x", 4);
    if (c.item)
        std::memcpy(r.items[1], c.text.c_str(), 2 * (c.text.size() + 1));
    r.after = kAfter;
    RowOutcome o;
    if (isTag(form)) {
        const std::string path = dir + "/model.prt";
        ugctest::newTagModel(path);
        const std::string before = ugctest::readFile(path);
        const int status = insertTag(path, form, u"T", entry, &r, false);
        const bool asItWas = ugctest::readFile(path) == before;
        o.got = status == 0 ? "written"
                            : std::to_string(status) + (asItWas ? ", the file as it was" : "");
        o.want = c.refused ? std::to_string(UGC_E_INVALID) + ", the file as it was" : "written";
        return o;
    }
    const std::string path = dir + "/wide.txt";
    ugc_file* h = ugctest::rawHandleOpen(path, 2);
    h->data_format = fieldMode(form);
    h->version = 1420;
    const int status = ugc_writestruct(h, 0, entry, &r, nullptr);
    const int refusedCount = h->lines_refused;
    ugc_flush(h, 1);
    ugctest::rawHandleClose(h);
    const std::string file = ugctest::readFile(path);
    o.got = refusedStatus(status) ? "refused, lines_refused " + std::to_string(refusedCount) +
                                        (file.empty() ? ", nothing written" : ", written: " + file)
                                  : "written";
    o.want = c.refused ? "refused, lines_refused 1, nothing written" : "written";
    return o;
}

std::vector<RowCase> surrogateRows() { return formRows(surrogateCases(), surrogateCase); }

// A lone surrogate unit counts as the U+FFFD written for it: a text holding
// one beside a line feed, a final carriage return, a row item's "," or
// inner "*", or past a line's or an item's bytes is refused in every line
// form; one that fits with three bytes for it is written.
UGC_ROW_SUITE(UgcLoneSurrogateCounted, ALoneSurrogateIsJudgedAsWritten, surrogateRows());

// The bytes a wide text takes in the file: a lone surrogate unit as the
// U+FFFD written for it, 3 bytes in UTF-8, and in a transcoded file what
// its encoding writes for that character (the converter's substitute "_"
// in Latin-1 and EUC-JP, which lack it): the same as the text holding
// U+FFFD in its place.
TEST(UgcLoneSurrogateBytes, CountedAsTheReplacementCharacter) {
    using coretools::ugcwalk::textFileBytes;
    struct Row {
        std::u16string lone;
        std::u16string replaced;
        long long utf8;
        long long transcoded;  // "_" for each character the encoding lacks
    };
    const Row rows[] = {
        {u"a\xD83D", u"a\xFFFD", 4, 2},
        {u"\xDC00xy", u"\xFFFDxy", 5, 3},
        {u"\xD800\xD800", u"\xFFFD\xFFFD", 6, 2},
        {u"\xDE00\xD83D\xDE00\xD83D", u"\xFFFD\xD83D\xDE00\xFFFD", 10, 3},
    };
    for (const Row& r : rows) {
        const auto* lone = reinterpret_cast<const wchar16*>(r.lone.c_str());
        const auto* replaced = reinterpret_cast<const wchar16*>(r.replaced.c_str());
        EXPECT_EQ(textFileBytes(nullptr, lone, r.lone.size()), r.utf8);
        // Transcoded files: Latin-1 and EUC-JP lack U+FFFD.
        const int unicode = btkUnicodeIsEnabled();
        const int language = btkLangGetCurrent();
        btkSetUnicodeEnabled(1);
        btkLangSetCurrent(0);
        for (const int fileLanguage : {6, 1}) {
            ugctest::BareHandle h;
            ugc_setup_transcoding(h.h, fileLanguage, 0, 1);
            ASSERT_EQ(h.h->xcode_on, 1) << fileLanguage;
            EXPECT_EQ(textFileBytes(h.h, lone, r.lone.size()),
                      textFileBytes(h.h, replaced, r.replaced.size()))
                << fileLanguage;
            EXPECT_EQ(textFileBytes(h.h, lone, r.lone.size()), r.transcoded) << fileLanguage;
        }
        btkSetUnicodeEnabled(unicode);
        btkLangSetCurrent(language);
    }
}

// ===========================================================================
// 4. Refused structures write nothing
// ===========================================================================

// A small structure a pre-write hook writes itself, and a row of its own.
struct Small {
    int k;
    char* t;
};
struct SmallTable {
    SmallTable() {
        members[0] = entryOf("k", DD_INT, offsetof(Small, k));
        members[1] = entryOf("t", DD_STRING | DD_POINTER, offsetof(Small, t));
        entry = structOf("Small", sizeof(Small), members, 2);
    }
    dd_entry members[2] = {};
    dd_entry entry = {};
};

int nestedWrite(ugc_file* h, int level, const char* text) {
    SmallTable table;
    std::string copy = text;
    Small small{3, copy.data()};
    return ugc_write_structure(h, level, &table.entry, &small, nullptr);
}

int hostRow(ugc_file* h, int level, const char* text) {
    static dd_entry extra = entryOf("extra", DD_STRING | DD_POINTER, 0);
    const char* value = text;
    ugc_put_request q{};
    q.handle = h;
    q.level = level;
    q.field = &extra;
    q.value = &value;
    q.put_type = UGC_PUT_VALUE;
    return ugc_putfield(q);
}

struct SequenceCase {
    const char* name;
    bool preHook;                            // the entry has a pre-write hook
    bool modHook;                            // the handle has the modify-value hook
    std::string from, to;                    // its change, or none
    std::function<void(HookRec&)> values;    // the refused record's own values
    std::function<void(HookRec&)> preWrite;  // the pre-write hook's change
    std::function<void(ugc_file*, int)> host;
};

std::vector<SequenceCase> sequenceCases() {
    auto comma = [](HookRec& r) { r.cs[1] = ','; };
    return {
        {"pre-write hook changing nothing, a comma there from the start", true, false, "", "",
         comma, nullptr, nullptr},
        {"pre-write hook putting a comma on a continued line", true, false, "", "", nullptr,
         [](HookRec& r) { r.longRow[170] = ','; }, nullptr},
        {"modify-value hook changing nothing, a line feed there from the start", false, true, "",
         "", [](HookRec& r) { std::strcpy(r.texts[2], "d\nf"); }, nullptr, nullptr},
        {"modify-value hook turning an item into a comma", false, true, "q", ",", nullptr, nullptr,
         nullptr},
        {"a host's own row, a comma there from the start", true, false, "", "", comma, nullptr,
         [](ugc_file* h, int level) { hostRow(h, level, "fine"); }},
        {"a host's own row no line carries", true, false, "", "", nullptr, nullptr,
         [](ugc_file* h, int level) { hostRow(h, level, "x\ny"); }},
        {"a nested structure, then a host's row no line carries", true, false, "", "", nullptr,
         nullptr,
         [](ugc_file* h, int level) {
             nestedWrite(h, level, "good");
             hostRow(h, level, "x\ny");
         }},
        {"a nested structure no line carries", true, false, "", "", nullptr, nullptr,
         [](ugc_file* h, int level) { nestedWrite(h, level, "a\nb"); }},
    };
}

// The sequence written: good, refused, good, refused, good; each write's
// answer R (refused), 0 (written: ugc_writestruct's count, 0 or more) or
// another failure.
std::vector<HookRec> sequenceOf(const SequenceCase& c) {
    HookRec bad = hookRecord(1);
    if (c.values)
        c.values(bad);
    return {hookRecord(2), bad, hookRecord(3), bad, hookRecord(4)};
}

std::string statuses(const std::vector<int>& got) {
    std::string out;
    for (int s : got)
        out += refusedStatus(s) ? "R" : s >= 0 ? "0" : "(" + std::to_string(s) + ")";
    return out;
}

// Standard output while run runs, captured into path.
std::string stdoutOf(const std::string& path, const std::function<void()>& run) {
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    run();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return ugctest::readFile(path);
}

// The case's hooks set for one write, cleared at the end of the scope.
struct SequenceHooks {
    explicit SequenceHooks(const SequenceCase& c) {
        gFrom = c.from;
        gTo = c.to;
        gPreWrite = c.preWrite;
        gHostWrite = c.host;
        tForm = 0;
        tHooked = c.modHook;
    }
    ~SequenceHooks() {
        gFrom.clear();
        gPreWrite = nullptr;
        gHostWrite = nullptr;
    }
    static void setup(ugc_file* h) {
        h->data_format = tForm;
        if (tHooked)
            h->mod_value_hook = modifyValueHook();
    }
    static inline int tForm = 0;
    static inline bool tHooked = false;
};

RowOutcome sequencePlain(const std::string& dir, Form form, const SequenceCase& c) {
    const HookTable table(c.preHook);
    dd_entry* entry = const_cast<dd_entry*>(&table.entry);
    const std::string path = dir + "/sequence.txt";
    std::vector<HookRec> records = sequenceOf(c);
    std::vector<int> got;
    int refusedCount = 0;
    {
        const SequenceHooks hooks(c);
        ugc_file* h = ugctest::rawHandleOpen(path, 2);
        h->data_format = fieldMode(form);
        h->version = 1420;
        if (c.modHook)
            h->mod_value_hook = modifyValueHook();
        for (HookRec& r : records)
            got.push_back(ugc_writestruct(h, 0, entry, &r, nullptr));
        refusedCount = h->lines_refused;
        ugc_put_text(h, "#END_OF_UGC\n");
        ugc_flush(h, 1);
        ugctest::rawHandleClose(h);
    }
    std::vector<HookRec> back;
    const std::string reads = readInSequence(path, fieldMode(form), entry, &back, 6);
    RowOutcome o;
    o.got = statuses(got) + ", lines_refused " + std::to_string(refusedCount) + "; " + reads;
    for (const HookRec& r : back)
        o.got += "\n  " + shown(r);
    o.want = "0R0R0, lines_refused 2; read 0; read 0; read 0; end";
    for (int lead : {2, 3, 4})
        o.want += "\n  " + shown(hookRecord(lead));
    return o;
}

// On standard output each call writes its structure alone: a refused one
// adds nothing, so what the sequence gives is what its good ones give.
RowOutcome sequenceStdout(const std::string& dir, Form form, const SequenceCase& c) {
    const HookTable table(c.preHook);
    dd_entry* entry = const_cast<dd_entry*>(&table.entry);
    std::vector<HookRec> records = sequenceOf(c);
    std::vector<int> got;
    std::string sequence;
    std::string goodOnes;
    {
        const SequenceHooks hooks(c);
        SequenceHooks::tForm = fieldMode(form);
        sequence = stdoutOf(dir + "/out1", [&] {
            for (HookRec& r : records)
                got.push_back(ugc_write_struct_to_file(nullptr, entry, &r, SequenceHooks::setup));
        });
        goodOnes = stdoutOf(dir + "/out2", [&] {
            for (int k : {0, 2, 4})
                ugc_write_struct_to_file(nullptr, entry, &records[k], SequenceHooks::setup);
        });
    }
    RowOutcome o;
    o.got = statuses(got) + (sequence.empty() ? ", nothing" : "") + "\n" + sequence;
    o.want = "0R0R0\n" + goodOnes;
    return o;
}

std::vector<RowCase> sequenceRows() {
    std::vector<RowCase> rows;
    for (const SequenceCase& c : sequenceCases())
        for (const Form form : {kPlainNamed, kPlainNumbered})
            for (const bool out : {false, true})
                rows.push_back({std::string(c.name) + ", " + kFormNames[form] +
                                    (out ? ", standard output" : ", plain handle"),
                                [c, form, out](const std::string& dir) {
                                    return out ? sequenceStdout(dir, form, c)
                                               : sequencePlain(dir, form, c);
                                }});
    return rows;
}

// A structure refused for a value there from the start or for one a hook
// gives (a pre-write hook on its entry, the handle's modify-value hook,
// even one that changes nothing), a host's own row or a structure the hook
// writes, leaves nothing in a plain handle or on standard output: good,
// refused, good, refused, good reads back as the good ones alone, and a
// structure nested in a hook that is refused refuses the outer one, counted
// once.
UGC_ROW_SUITE(UgcRefusedWritesNothing, InSequenceWithGoodOnes, sequenceRows());

}  // namespace rowjudgetest
