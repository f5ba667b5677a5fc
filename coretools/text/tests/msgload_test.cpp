// Catalogue loading from catalogues that the generator writes (the
// generator computes slots, hashes and key matches on its own: it is the
// oracle for the loader's placement and hashing).
//
// Divisions, in order:
//   1. The fixture: catalogues the generator writes
//   2. Compiled, text and numbered files
//   3. Damaged, missing and repeated loads
//   4. Key matching and the adapter's catalogue
//   5. The format check
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "coretools/dirvars.h"
#include "coretools/exit.h"
#include "coretools/msgfiles.h"
#include "coretools/pfa.h"
#include "coretools/runmode.h"
#include "coretools/textutil.h"
#include "oracle.h"
#include "tempdir.h"

#include "btk/mem.h"
#include "btk/thread.h"
#include "btk/xar.h"

namespace fs = std::filesystem;

// ===========================================================================
// 1. The fixture: catalogues the generator writes
// ===========================================================================

namespace {

// Widens byte by byte and decodes nothing, so it suits ASCII keys and paths only.
std::u16string u16(const std::string& s) {
    std::u16string out;
    // The loop variable is unsigned so that a byte above 127 becomes a unit from 128 to 255 and is
    // not sign-extended.
    for (unsigned char c : s)
        out.push_back(c);
    return out;
}

// The opposite of u16 for the same range: it keeps the low byte of each unit. A null pointer gives
// the empty string, so an entry without text can be compared without a check.
std::string loadNarrow(const wchar16* s) {
    std::string out;
    for (; s && *s; ++s)
        out.push_back(static_cast<char>(*s));
    return out;
}

// A file that cannot be opened reads as the empty string, so a test that expects a report fails on
// its content and not here.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the catalogue generator.
OracleResult generator(std::vector<std::string> args) {
    args.insert(args.begin(), {MHVX_PYTHON, MHVX_MSGCAT_GENERATOR});
    return runProgram(std::move(args));
}

// The generator's slot of each key in a table of `size` slots.
std::vector<int> generatorHashes(const std::vector<std::string>& keys, int size) {
    // The generator's hash mode prints one slot number for each key, in the order of the keys. A
    // failed run only records a failure and gives a short list, so the caller checks the length
    // before it indexes.
    std::vector<std::string> args = {"--hash", std::to_string(size)};
    args.insert(args.end(), keys.begin(), keys.end());
    const auto r = generator(args);
    EXPECT_EQ(r.status, 0);
    std::vector<int> out;
    std::istringstream lines(r.out);
    for (int v; lines >> v;)
        out.push_back(v);
    return out;
}

// Each test works in a fresh folder that is also the current folder (where
// "msgerror.txt" goes), with its catalogue in the text folder.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        char cwd[4096];
        // The old folder is kept before the change because TearDown has to return to it. The other
        // settings are process-wide, so each test starts by putting them to known values.
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        mOldCwd = cwd;
        ASSERT_EQ(chdir(mDir.path().c_str()), 0);
        pfa_set_cur_dir_low(nullptr);
        fs::create_directories(textDir());
        kdx_dirvar_set(u"KDX_TEXT_DIR", u16(textDir()).c_str());
        set_run_mode(0);
        lang_set_lang_text_dirs(0);
    }
    void TearDown() override {
        // Closed while the test's folder is still the current one, since the error file was opened
        // there.
        msg_close_error_file();
        ASSERT_EQ(chdir(mOldCwd.c_str()), 0);
        pfa_set_cur_dir_low(nullptr);
        kdx_dirvar_set(u"KDX_TEXT_DIR", u"");
        set_run_mode(0);
    }
    std::string textDir() const { return mDir / "text"; }

    // Writes the table and generates the catalogue "cat.ndx" into the text
    // folder; extra arguments go to the generator.
    void make(const std::string& table, std::vector<std::string> extra = {}) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the table before the generator reads it.
        std::ofstream(mDir / "table") << table;
        std::vector<std::string> args = {
            "--table", mDir / "table", "--out",     textDir(),
            "--index", "cat.ndx",      "--version", MHVX_KDX_VERSION_TEXT};
        args.insert(args.end(), extra.begin(), extra.end());
        // The assertion leaves only this helper, not the test that called it; the status is that
        // of the whole generator run.
        ASSERT_EQ(generator(args).status, 0) << table;
    }
    // Asks for "CAT" although make writes "cat.ndx", so every load through here also depends on
    // the loader adding the extension and finding the name in the other case.
    void load() { KdxIDMsgInit(u"CAT", 0); }

    // The text stored for a key: probing from its hash, the first match.
    std::string textOf(const std::string& key) {
        // Fetched on each call and not kept in the fixture, because a load puts other stores in
        // place.
        const MsgStores* s = msg_stores();
        if (!s->size)
            return "<none>";
        const auto k = u16(key);
        // A class prefix such as "%CP" is three units long and is not part of the hash: "%CPOpen
        // the model" is hashed as "Open the model". The match below still gets the whole key,
        // prefix included.
        const auto proper = k.rfind(u"%C", 0) == 0 ? k.substr(3) : k;
        // Visits each slot at most once and wraps at the end: in a table of 70 slots, slot 69 is
        // followed by slot 0. The bound on i ends the search in a full table, which has no empty
        // slot to stop at.
        for (int i = 0, slot = msg_key_hash(proper.c_str()); i < s->size;
             ++i, slot = (slot + 1) % s->size) {
            // An empty slot ends the search, since probing would have placed the key there at the
            // latest.
            if (!s->table[slot].key)
                return "<none>";
            if (msg_key_match(s->table[slot].key, k.c_str()))
                return loadNarrow(s->table[slot].text);
        }
        return "<none>";
    }
    std::string idText(unsigned id) {
        const MsgStores* s = msg_stores();
        // The file number is the part above bit 20 and the message number the low 12 bits, with
        // the class letter between them. 89407491 is file 85, class 'D' (68), message 3, as 85 *
        // 1048576 + 68 * 4096 + 3.
        const int file = static_cast<int>(id >> 20);
        const int msg = static_cast<int>(id & 0xFFF);
        // The order of the conditions matters: the file number is checked before it indexes ids,
        // and the message number before it indexes offsets. A negative offset marks a number
        // inside the range that has no message.
        if (!msg_ensure_ID_file(file) || msg > s->ids[file].max_msg ||
            s->ids[file].offsets[msg] < 0)
            return "<none>";
        return s->ids[file].text + s->ids[file].offsets[msg];
    }
    std::string errorFile() { return readFile(mDir / "msgerror.txt"); }

    TempDir mDir;
    std::string mOldCwd;
};

// ===========================================================================
// 2. Compiled, text and numbered files
// ===========================================================================

TEST_F(Catalogue, TheFirstCompiledFileIsPlacedAtTheSlotsTheGeneratorComputed) {
    // A single compiled file with a fixed table size, so that the slots the generator stored in it
    // can be compared with the loader's table directly.
    std::string table = "@file first.cmp compiled hash=1000\n";
    std::vector<std::string> keys;
    for (int i = 0; i < 10; ++i) {
        keys.push_back("Key number " + std::to_string(i) + " of the list");
        table += "\"" + keys.back() + "\" - Text " + std::to_string(i) + "\n";
    }
    make(table);
    load();
    const MsgStores* s = msg_stores();
    ASSERT_EQ(s->size, 1000);
    EXPECT_EQ(s->loaded, 1);
    int placed = 0;
    const auto slots = generatorHashes(keys, 1000);
    ASSERT_EQ(slots.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        const int slot = slots[i];
        // Checks the hash on its own, apart from the placement: it must hold even for a key that a
        // collision has moved.
        EXPECT_EQ(msg_key_hash(u16(keys[i]).c_str()), slot) << keys[i];
        // Only a key found at its own slot is counted, and only then is its text compared; a moved
        // key leaves this slot to another.
        if (s->table[slot].key && loadNarrow(s->table[slot].key) == keys[i]) {
            ++placed;
            EXPECT_EQ(loadNarrow(s->table[slot].text), "Text " + std::to_string(i));
        }
    }
    EXPECT_GE(placed, 9);  // a collision moves a key one slot on in both
    // Case and the closing punctuation differ from the stored key, and the look-up still finds it.
    EXPECT_EQ(textOf("key NUMBER 3 of the list!"), "Text 3");
}

TEST_F(Catalogue, ASecondCompiledFileSwitchesDirectPlacementOffForBoth) {
    // The merged table has 40 + 30 = 70 slots. Slots computed for 40 or for 30 do not fit a table
    // of 70, so the look-ups below succeed only if the loader hashes the keys again for the new
    // size.
    make(
        "@file a.cmp compiled hash=40\n\"Open the model\" P Open\n\"Close it\" - Close\n"
        "@file b.cmp compiled hash=30\n\"Save it\" - Save\n\"File is bad\" E Bad file\n");
    load();
    EXPECT_EQ(msg_stores()->size, 70);
    EXPECT_EQ(textOf("Close it"), "Close");
    EXPECT_EQ(textOf("Save it"), "Save");
    // Looks up a key together with its class: the table gives this message class P and the next
    // one class E.
    EXPECT_EQ(textOf("%CPOpen the model"), "Open");
    EXPECT_EQ(textOf("%CEFile is bad"), "Bad file");
}

TEST_F(Catalogue, TextFilesSizeTheTableFromTheirLinesAndTakeTranslations) {
    // 13 entries of three lines and a note line: 40 lines, 53 slots.
    std::string table = "@file words.txt text third=blank\n";
    for (int i = 0; i < 10; ++i)
        table += "\"word " + std::to_string(i) + "\" - w" + std::to_string(i) + "\n";
    // The part after "|>" is the translation, which goes to the entry's third line. The two raw
    // entries that follow have a note and a blank there instead.
    table += "\"translated\" - English |> Deutsch\n";
    table += "@raw key with a note\n@raw its text\n@raw # no translation\n";
    table += "@raw %CWcareful\n@raw be careful\n@raw \n";
    make(table);
    // With the language flag on, a third line that holds a translation replaces the text. A note
    // or a blank line does not, so those two entries keep their second line.
    lang_set_lang_text_dirs(1);
    load();
    EXPECT_EQ(msg_stores()->size, 53);
    EXPECT_EQ(textOf("word 7"), "w7");
    EXPECT_EQ(textOf("translated"), "Deutsch");
    EXPECT_EQ(textOf("key with a note"), "its text");
    EXPECT_EQ(textOf("%CWcareful"), "be careful");
    // The same files loaded with the flag off give the second line again.
    lang_set_lang_text_dirs(0);
    load();
    EXPECT_EQ(textOf("translated"), "English");
}

TEST_F(Catalogue, AKeyWithoutItsTextIsReportedAndLeavesNoEntry) {
    make(
        "@file t.txt text\n\"first\" - one\n@raw lonely key\n@raw # a note instead of a text\n"
        "\"second\" - two\n@raw last key\n");
    load();
    EXPECT_EQ(textOf("first"), "one");
    // The entry after the lonely key is intact: the reader picks up at the next key and does not
    // take it for the missing text.
    EXPECT_EQ(textOf("second"), "two");
    EXPECT_EQ(textOf("lonely key"), "<none>");
    EXPECT_EQ(textOf("last key"), "<none>");
    // Two keys are reported and the answer is still 1, so this is a flag and not a count.
    EXPECT_EQ(msg_error_logged(), 1);
    const std::string log = errorFile();
    EXPECT_NE(log.find("Missing Message (after key string): on line 5 in file t.txt"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("on line 10 in file t.txt"), std::string::npos) << log;
}

TEST_F(Catalogue, DuplicateKeysKeepTheEarlierTextAndARepeatedIndexLineLoadsOnce) {
    // Both keys count as the same one, as case and punctuation are ignored; the look-up below even
    // names another insert number and finds it.
    make(
        "@file a.txt text\n\"Save %0w ok\" - first\n@file b.txt text\n\"save %0W OK!\" - second\n");
    set_run_mode(1958);
    load();
    EXPECT_EQ(textOf("SAVE %1w ok"), "first");
    EXPECT_EQ(msg_error_logged(), 1);  // duplicates are reported outside the normal run
    EXPECT_NE(errorFile().find("Duplicate Message: on line 2 in file b.txt"), std::string::npos);

    // The run mode is still the one in which duplicates are reported, so reading a.txt twice would
    // log "only" as repeated. The 0 below shows that it was read once, and that a load starts with
    // the error flag cleared.
    make("@file a.txt text\n\"only\" - once\n@index a.txt\n");
    load();
    EXPECT_EQ(msg_error_logged(), 0);  // the second a.txt is not loaded again
    EXPECT_EQ(textOf("only"), "once");
}

TEST_F(Catalogue, NumberedFilesHoldTheirMessagesByNumberWithGaps) {
    // The first two identifiers are messages 3 and 7 of file 85, the third is message 49 of file
    // 94.
    make("89407491 D Connection with %0w lost.\n89407495 D Five\n98848817 E Other file\n");
    load();
    const MsgStores* s = msg_stores();
    EXPECT_EQ(s->loaded, 1);  // a key store with no slots is still loaded
    EXPECT_EQ(s->size, 0);
    EXPECT_EQ(msg_key_hash(u"anything"), 0);
    EXPECT_EQ(idText(89407491), "Connection with %0w lost.");
    EXPECT_EQ(idText(89407495), "Five");
    // Message 4 lies between 3 and 7, inside the file's range but without a text.
    EXPECT_EQ(idText(89407492), "<none>");
    EXPECT_EQ(idText(98848817), "Other file");
    EXPECT_EQ(s->ids[85].max_msg, 7);
    // The files that hold messages form a chain by file number: it starts at 85 and goes straight
    // to 94, passing over the unused numbers between.
    EXPECT_EQ(s->first_id, 85);
    EXPECT_EQ(s->ids[85].next, 94);
    EXPECT_EQ(msg_ensure_ID_file(xar_count(s->ids)), 0);  // one past the last is out of range
}

// ===========================================================================
// 3. Damaged, missing and repeated loads
// ===========================================================================

TEST_F(Catalogue, AFileOfAnotherVersionIsSkipped) {
    // A table without "@file" lines gives files named after their numbers. 98848817 >> 20 is 94,
    // so the damage goes to cat94.msg and leaves cat85.msg whole.
    make("89407491 D Kept\n98848817 E Dropped\n", {"--break", "bad-version:cat94.msg"});
    load();
    EXPECT_EQ(idText(89407491), "Kept");
    EXPECT_EQ(idText(98848817), "<none>");
}

// Every damage the generator can do is skipped with a report: nothing is
// read or placed outside a block, and the undamaged files still load.
TEST_F(Catalogue, DamagedFilesAreSkippedAndTheRestLoads) {
    std::string table =
        "@file good.txt text\n\"good key\" - good text\n"
        "@file cat85.msg numbered\n89407491 D One\n";
    std::vector<std::string> args;
    const char* compiled[] = {"short-text",   "short-entries", "offset-range",
                              "unterminated", "huge-count",    "bad-version"};
    // Each kind of damage gets a file of its own with two entries, so the checks can tell a file
    // dropped whole from one that lost only its last entry. The "--break" argument pairs them, as
    // in "short-text:c0.cmp".
    for (int i = 0; i < 6; ++i) {
        const std::string name = "c" + std::to_string(i) + ".cmp";
        table += "@file " + name + " compiled\n\"first " + name + "\" - F" + std::to_string(i) +
                 "\n\"last " + name + "\" - L" + std::to_string(i) + "\n";
        args.insert(args.end(), {"--break", std::string(compiled[i]) + ":" + name});
    }
    const char* numbered[] = {"short-text", "short-index", "offset-range", "unterminated",
                              "huge-count"};
    for (int i = 0; i < 5; ++i) {
        // Files 80 to 84, clear of the good file 85. For i = 0 this is 80 * 1048576 + 68 * 4096 =
        // 84164608, and the two messages are numbers 1 and 2 above it.
        const unsigned id = (80u + i) << 20 | 'D' << 12;
        const std::string name = "cat" + std::to_string(80 + i) + ".msg";
        table += "@file " + name + " numbered\n" + std::to_string(id + 1) + " D first\n" +
                 std::to_string(id + 2) + " D last\n";
        args.insert(args.end(), {"--break", std::string(numbered[i]) + ":" + name});
    }
    make(table, args);
    load();
    EXPECT_EQ(textOf("good key"), "good text");
    EXPECT_EQ(idText(89407491), "One");
    for (int i = 0; i < 6; ++i) {
        const std::string name = "c" + std::to_string(i) + ".cmp";
        const bool firstKept = i == 2 || i == 3;  // only the last entry is damaged
        EXPECT_EQ(textOf("first " + name), firstKept ? "F" + std::to_string(i) : "<none>") << name;
        EXPECT_EQ(textOf("last " + name), "<none>") << name;
    }
    for (int i = 0; i < 5; ++i) {
        const unsigned id = (80u + i) << 20 | 'D' << 12;
        // Positions 2 and 3 are again "offset-range" and "unterminated". Unlike a compiled file, a
        // numbered file keeps its unterminated last text.
        const bool firstKept = i == 2 || i == 3;
        EXPECT_EQ(idText(id + 1), firstKept ? "first" : "<none>") << numbered[i];
        // An unterminated last text ends at its block's end.
        EXPECT_EQ(idText(id + 2), i == 3 ? "lastx" : "<none>") << numbered[i];
    }
}

TEST_F(Catalogue, OverlongIndexLinesAndNamesFindNothingAndTheRestLoads) {
    make("@file good.txt text\n\"good key\" - good text\n");
    {
        // Lines of 255 to 259 units without a dot: each is searched with ".".
        std::ofstream index(textDir() + "/cat.ndx", std::ios::app);
        // The lengths run across 256 on both sides, so that a limit wrong by one or two units, for
        // the dot or the terminator, would show.
        for (int n = 255; n <= 259; ++n)
            index << std::string(n, 'z') << "\n";
    }
    load();
    EXPECT_EQ(textOf("good key"), "good text");
    // The same lines go to the loader's own entry point, so that each length is checked by its
    // answer and not only by the good file still loading.
    for (int n = 255; n <= 259; ++n) {
        std::u16string line(n, u'z');
        EXPECT_EQ(msg_addfile(line.data(), 1), 4) << n;
    }
    // Index names that cannot take ".ndx" are not found; the catalogue stays.
    for (int n = 256; n <= 259; ++n)
        KdxIDMsgInit(std::u16string(n, u'c').c_str(), 0);
    EXPECT_EQ(textOf("good key"), "good text");
}

TEST_F(Catalogue, ASlotOutsideTheTableIsPlacedByProbing) {
    // As the only compiled file, k.cmp would have its stored slots used directly. With a slot
    // outside the 20 the loader must not index by it, and finds a place from the key's hash.
    make("@file k.cmp compiled hash=20\n\"alpha\" - A\n\"beta\" - B\n",
         {"--break", "slot-range:k.cmp"});
    load();
    EXPECT_EQ(msg_stores()->size, 20);
    EXPECT_EQ(textOf("alpha"), "A");
    EXPECT_EQ(textOf("beta"), "B");
}

TEST_F(Catalogue, AMissingIndexLeavesTheCatalogueAsItWas) {
    make("89407491 D Before\n");
    load();
    // The stores are replaced only when the index is found, so the catalogue loaded before still
    // answers.
    KdxIDMsgInit(u"nosuchindex", 0);
    EXPECT_EQ(idText(89407491), "Before");
}

TEST_F(Catalogue, ASecondLoadSwapsTheStoresAndKeepsEarlierTextsValid) {
    make("@file a.txt text\n\"greeting\" - hello\n");
    load();
    ASSERT_NE(msg_layer_mutex(), nullptr);
    const MsgStores* first = msg_stores();
    const std::string before = textOf("greeting");
    // The only key in the table cannot have been moved by a collision, so its hash is its slot.
    // The pointer is kept across the next load as a caller might keep it.
    const wchar16* kept = first->table[msg_key_hash(u"greeting")].text;
    make("@file a.txt text\n\"greeting\" - good day\n");
    load();
    // The first stores are retired and not freed, so the new ones cannot have been given the same
    // address.
    EXPECT_NE(msg_stores(), first);
    EXPECT_EQ(textOf("greeting"), "good day");
    // Reads the old text through the kept pointer and compares it with the copy taken before the
    // swap.
    EXPECT_EQ(loadNarrow(kept), before);
}

// A run that loads again and again (a fuzz entry) can release what each load
// replaced: every block of a retired store goes, of each kind of file, and
// the stores in use still answer.
TEST_F(Catalogue, ReleasingTheRetiredStoresFreesEveryBlockOfThem) {
    // Mixes numbered, compiled, damaged and text files with a translation and a key without text,
    // so that the blocks made on the error paths are counted as well.
    make(
        "89407491 D One\n98848817 E Other file\n"
        "@file a.cmp compiled\n\"Open it\" P Open\n\"Close it\" - Close\n"
        "@file b.cmp compiled\n\"Save it\" - Save\n"
        "@file bad.cmp compiled\n\"Lost\" - L\n"
        "@file words.txt text third=blank\n\"word\" - w\n\"translated\" - English |> Deutsch\n"
        "@raw lonely key\n@raw # a note instead of a text\n",
        {"--break", "offset-range:bad.cmp"});
    lang_set_lang_text_dirs(1);
    load();
    msg_release_retired_for_tests();  // also what earlier loads left
    // The baseline is the number of live blocks with one set of stores in use and none retired.
    const int blocks = report_memory_leaks(0);
    for (int i = 0; i < 3; ++i) {
        load();
        // The load has put new stores in place and kept the old ones, so the count must rise
        // first; without this check the equality below could hold because nothing was retired.
        EXPECT_GT(report_memory_leaks(0), blocks + 10);
        msg_release_retired_for_tests();
        // Back to the baseline in each of the three rounds: a block left behind by each load would
        // add up.
        EXPECT_EQ(report_memory_leaks(0), blocks) << "load " << i;
    }
    EXPECT_EQ(textOf("Close it"), "Close");
    EXPECT_EQ(textOf("Save it"), "Save");
    EXPECT_EQ(textOf("word"), "w");
    EXPECT_EQ(textOf("translated"), "Deutsch");
    EXPECT_EQ(textOf("lonely key"), "<none>");
    EXPECT_EQ(idText(89407491), "One");
    EXPECT_EQ(idText(98848817), "Other file");
    lang_set_lang_text_dirs(0);
}

// The exit callbacks run when core code asks to end the process, and the
// host goes on: look-ups must still find their lock.
TEST_F(Catalogue, TheLayerKeepsItsLockAfterTheExitCallbacksRan) {
    make("89407491 D Before\n");
    load();
    ASSERT_NE(msg_layer_mutex(), nullptr);
    // The callbacks run in this process and return, so the test goes on as the host would.
    run_exit_callbacks(3);
    EXPECT_NE(msg_layer_mutex(), nullptr);
    EXPECT_EQ(idText(89407491), "Before");
}

// ===========================================================================
// 4. Key matching and the adapter's catalogue
// ===========================================================================

TEST_F(Catalogue, KeysMatchAsTheGeneratorMatchesThem) {
    const std::pair<const char*, const char*> pairs[] = {{"Save %0w ok", "save %0W OK!"},
                                                         {"Open", "open file"},
                                                         {"a-b c", "ABC"},
                                                         {"%1 %2", "%1 %2"},
                                                         {"%1 %2", "%1  %2"},
                                                         {"x%5y", "XY"},
                                                         {"Model %0w", "model %1w"},
                                                         {"", ""},
                                                         {"End.", "end"}};
    std::vector<std::string> args = {"--match"};
    for (const auto& [a, b] : pairs)
        args.insert(args.end(), {a, b});
    const auto r = generator(args);
    ASSERT_EQ(r.status, 0);
    std::istringstream answers(r.out);
    int matches = 0;
    for (const auto& [a, b] : pairs) {
        // An answer list that ends early leaves -1 here, which differs from both 0 and 1 and so
        // fails the comparison.
        int expected = -1;
        answers >> expected;
        EXPECT_EQ(msg_key_match(u16(a).c_str(), u16(b).c_str()), expected) << a << " / " << b;
        matches += expected;
    }
    // Guards against a generator and a matcher that agree only because both answer 0 for each
    // pair.
    EXPECT_GE(matches, 4);
}

TEST_F(Catalogue, TheAdapterCatalogueLoadsFromATemporaryInstallation) {
    // The built files are copied into the fixture's text folder, so the load does not depend on an
    // installed product.
    for (const auto& entry : fs::directory_iterator(MHVX_MSGCAT_DIR))
        fs::copy_file(entry.path(), fs::path(textDir()) / entry.path().filename());
    // Here the index name carries its extension, unlike the name that load passes.
    KdxIDMsgInit(u"q7mhvx.ndx", 0);
    EXPECT_EQ(msg_error_logged(), 0);
    std::istringstream lines(readFile(MHVX_MSGCAT_TABLE));
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        unsigned id = 0;
        std::string cls, name;
        fields >> id >> cls >> name;
        std::string text;
        // Skips the blanks after the name and takes the rest of the line, as the text itself
        // contains spaces.
        std::getline(fields >> std::ws, text);
        EXPECT_EQ(idText(id), text) << id;
        ++checked;
    }
    // Keeps the test from passing on an empty or unreadable table, for which the loop would check
    // nothing.
    EXPECT_GE(checked, 38);
}

// ===========================================================================
// 5. The format check
// ===========================================================================

// The format check: problem codes and positions, and the report of a
// translation's problems with a caret under each offending character.
TEST(MsgFormatCheck, FindsEachProblemAtItsCharacter) {
    // A count of 0 goes with code -1, which means that no problem is to be read. Positions count
    // from 1: in "50% off" the '%' is character 3, in "Value %x" the 'x' is character 8.
    struct Case {
        const char* text;
        int strict;
        int count;
        int code;
        int position;
    };
    // Some rows differ only in place or in strictness: "end %0" passes because the text ends
    // there, while "at %0 end" does not. In strict mode a width must stand in brackets, so
    // "%0(8)d" passes and "%08d" does not.
    const Case cases[] = {
        {"Plain %0w and %1d and 100%%", 0, 0, -1, 0},
        {"50% off", 0, 1, 0, 3},
        {"Value %x", 0, 1, 1, 8},
        {"%0(4.)f", 0, 1, 2, 6},
        {"%0(4.2f", 0, 1, 3, 7},
        {"%0()f", 0, 1, 4, 4},
        {"at %0 end", 0, 1, 5, 6},
        {"%0z", 0, 1, 6, 3},
        {"Hi %QR", 0, 1, 7, 4},
        {"%QRRed %0w", 0, 0, -1, 0},
        {"%12w", 1, 1, 8, 4},
        {"%0(8)d", 1, 0, -1, 0},
        {"%08d", 1, 1, 8, 4},
        {"%0ws", 1, 1, 8, 4},
        {"end %0", 0, 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(msg_check_format(c.text, c.strict), c.count);
        int code = -1;
        int position = 0;
        // Problems are read by index from the latest check, and the answer is 0 when there is none
        // at that index. A check without problems must therefore also clear those of the row
        // before it.
        EXPECT_EQ(msg_format_problem(0, &code, &position), c.count > 0 ? 1 : 0);
        if (c.count) {
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(position, c.position);
        }
    }
    EXPECT_STREQ(msg_format_problem_text(7), "Message color spec should start message");
    // Sixty separate problems, each a '%' followed by a space. All are counted, but only the first
    // 50 are kept, so index 49 is the last that can be read.
    std::string many;
    for (int i = 0; i < 60; ++i)
        many += "% ";
    EXPECT_EQ(msg_check_format(many.c_str(), 0), 60);
    int code = 0;
    int position = 0;
    EXPECT_EQ(msg_format_problem(49, &code, &position), 1);
    EXPECT_EQ(msg_format_problem(50, &code, &position), 0);
}

TEST_F(Catalogue, ATranslationsFormatProblemsAreWrittenWithCaretsButDoNotCountAsErrors) {
    make("@file t.txt text\n\"Price\" - Price %0d |> Preis % %0z\n");
    lang_set_lang_text_dirs(1);
    load();
    lang_set_lang_text_dirs(0);
    EXPECT_EQ(msg_error_logged(), 0);
    const std::string log = errorFile();
    // The caret line is indented by the 13 characters of "   t.txt(4): " as well, so the carets
    // stand in columns 20 and 24. The whole file is compared, so the English text must not be
    // reported.
    const std::string expected =
        "\n**** t.txt Compile Errors ****\n"
        "Use '%%' to display a '%'\n"
        "   t.txt(4): Preis % %0z\n"
        "                   ^\n"
        "Illegal conversion character\n"
        "   t.txt(4): Preis % %0z\n"
        "                       ^\n";
    EXPECT_EQ(log, expected);
}

}  // namespace
