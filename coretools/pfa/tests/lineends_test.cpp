// Model-file line ends: the check of the first lines, the copy that turns CR
// LF into LF against dos2unix (text) and Python's replace(b"\r\n", b"\n")
// (binary, which dos2unix skips), pieces cut between CR and LF, a write
// that fails midway (a file-size limit) keeping the original, the
// correction driver's reports and the size texts.
//
// Divisions, in order:
//   1. The check
//   2. The copy
//   3. The driver and the size texts

#include "coretools/pfa.h"

#include "childrun.h"
#include "ct_reports.h"
#include "ct_testutil.h"
#include "oracle.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string>

namespace {

using cttest::readFile;
using cttest::TempDir;
using cttest::writeFile;

// The release is the ninth field, after the mark, one word and six integers, so checks on this
// header expect NX40. The line is 32 bytes long with its CR LF, which leaves 32767 - 32 = 32735
// filler bytes in the rows that place a CR at offset 32767.
const std::string kHeader = "#UGC V18 1 2 3 4 5 6 NX40 more\r\n";

// The same seed gives the same text on every run, so a failure can be repeated. Whole lines are
// added until the size is reached, so the result may run up to 19 bytes past `size`: the longest
// line has 20.
std::string crlfText(size_t size, uint32_t seed) {
    std::mt19937 rnd(seed);
    std::string s = kHeader;
    while (s.size() < size) {
        s += "line " + std::to_string(rnd() % 100000);
        // About one line in nine gets a CR with no LF after it, which the copy has to keep while
        // it shortens the real line ends around it.
        if (rnd() % 9 == 0)
            s += " lone\rcr";
        s += "\r\n";
    }
    return s;
}

// The corrected copy of `text` through the layer: the new version's bytes,
// or "<none>" when nothing was written.
std::string layerCopy(const TempDir& dir, const std::string& text, int* answer, int* status,
                      char* release = nullptr) {
    // The rows of a test share one folder, so both possible output names are cleared first.
    // Otherwise a copy left by an earlier row could be read back as the result of a call that
    // wrote nothing.
    writeFile(dir / "in.prt", text);
    std::filesystem::remove(dir / "out.prt");
    std::filesystem::remove(dir / "out.prt.1");
    *answer = copy_text_file_to_lf_by_name((dir / "in.prt").c_str(), (dir / "out.prt").c_str(),
                                           status, release);
    // The caller names out.prt, but the layer may add a version number, so either name is accepted
    // as the new file.
    for (const char* name : {"out.prt", "out.prt.1"})
        if (std::filesystem::exists(dir / name))
            return readFile(dir / name);
    return "<none>";
}

// The -n option pairs an input with a separate output, so oracle.in is left as written. A failure
// is recorded with EXPECT because ASSERT needs a function that returns void.
std::string dos2unix(const TempDir& dir, const std::string& text) {
    writeFile(dir / "oracle.in", text);
    const OracleResult r =
        runProgram({"dos2unix", "-q", "-n", dir / "oracle.in", dir / "oracle.out"});
    EXPECT_EQ(r.status, 0) << "dos2unix";
    return readFile(dir / "oracle.out");
}

// Both files are opened in binary mode, or Python would translate line ends by itself. The doubled
// backslashes leave the escapes for Python to interpret rather than C++.
std::string pythonReplace(const TempDir& dir, const std::string& bytes) {
    writeFile(dir / "py.in", bytes);
    EXPECT_EQ(runPython("import sys\n"
                        "d = open(sys.argv[1], 'rb').read()\n"
                        "open(sys.argv[2], 'wb').write(d.replace(b'\\r\\n', b'\\n'))\n",
                        {dir / "py.in", dir / "py.out"}),
              0);
    return readFile(dir / "py.out");
}

// ===========================================================================
// 1. The check
// ===========================================================================

TEST(PfaLineEnds, CheckByTable) {
    TempDir dir;
    // This line is 23 + 100 + 1 = 124 bytes, well past the 79 of its row. The CR LF of the Kadrix
    // line behind it must still be found, so the uncut rest must not pass for the second line.
    const std::string longFirst = "#UGC a 1 2 3 4 5 6 R18 " + std::string(100, 'x') + "\n";
    // A CR LF counts on the header or on the Kadrix line only: the row with plain "x\r\n" after an
    // LF header answers 0. The release is filled in whatever the answer is, provided the header
    // can be parsed.
    const struct {
        const char* name;
        std::string text;
        int answer;
        const char* release;
    } rows[] = {
        {"header in CR LF", kHeader + "x\r\n", 1, "NX40"},
        {"header in LF, Kadrix line in CR LF", "#UGC a 1 2 3 4 5 6 V1\n#Kdx/Kadrix x\r\n", 1, "V1"},
        {"all LF", "#UGC a 1 2 3 4 5 6 V1\nx\n#Kdx/Kadrix x\n", 0, "V1"},
        {"no Kadrix line", "#UGC a 1 2 3 4 5 6 V1\nx\r\n", 0, "V1"},
        {"first line cut at 79 bytes", longFirst + "#Kdx/Kadrix y\r\n", 1, "R18"},
        {"release token of 5 characters is cut to 4", "#UGC a 1 2 3 4 5 6 ABCDE\r\n", 1, "ABCD"},
        {"ints missing: no release", "#UGC a b c\r\n", 1, ""},
        {"not a model file", "hello\r\n", 0, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        writeFile(dir / "m.prt", r.text);
        pfa* f = pfa_open_name((dir / "m.prt").c_str(), "rb", 0);
        ASSERT_NE(f, nullptr);
        int status = -1;
        // Four characters and the terminator fit, which is why ABCDE comes back as ABCD. The
        // filler shows that rows without a release really get an empty string written, not just an
        // untouched buffer.
        char release[5] = "zzzz";
        EXPECT_EQ(ugc_file_has_crlf(f, &status, release), r.answer);
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(release, r.release);
        // Rewound: the first byte comes again.
        EXPECT_EQ(pfa_fgetc(f), static_cast<unsigned char>(r.text[0]));
        pfa_dispose(&f);
    }
}

// ===========================================================================
// 2. The copy
// ===========================================================================

TEST(PfaLineEnds, TextCopyAgreesWithDos2unix) {
    TempDir dir;
    // After filling to 32767 bytes, the CR lands at offset 32767 and its LF at 32768. A copy
    // working in 32768-byte pieces sees them in different pieces and must remember the CR until
    // the next one arrives.
    std::string edge = kHeader;
    edge += std::string(32767 - edge.size(), 'a');  // CR last in the first piece
    edge += "\r\nafter the cut\r\n";
    // The counterpart of the row above: a CR at offset 32767 followed by X. A CR held back at the
    // end of a piece must be written after all when no LF follows.
    std::string lone = kHeader + std::string(32767 - kHeader.size(), 'b') + "\rX\r\n";
    const struct {
        const char* name;
        std::string text;
    } rows[] = {
        {"CR LF across the piece boundary", edge},
        {"lone CR last in a piece", lone},
        {"lone CRs inside", kHeader + "a\rb\r\rc\r\n\r\n"},
        {"CR the very last byte", kHeader + "tail\r"},
        {"several pieces", crlfText(200000, 1)},
    };
    // dos2unix leaves a CR without LF alone, so equal output covers both halves of the rule: pairs
    // lose their CR and lone CRs stay, even one at the very end of the file with no next byte to
    // wait for.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        int answer = -1, status = -1;
        char release[5] = "";
        EXPECT_EQ(layerCopy(dir, r.text, &answer, &status, release), dos2unix(dir, r.text));
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(status, 0);
        EXPECT_STREQ(release, "NX40");
    }
}

TEST(PfaLineEnds, BinaryCopyAgreesWithPythonReplace) {
    TempDir dir;
    std::mt19937 rnd(5);
    // The header stays in front of the random bytes so that the check recognizes a model file and
    // asks for a correction; without it nothing would be copied.
    std::string bytes = kHeader;
    while (bytes.size() < 150000) {
        const unsigned v = rnd() % 10;
        // CR, LF and NUL each get a tenth of the draws, so pairs, lone CRs and zero bytes are
        // frequent. A copy that treated its data as C strings would stop at the first NUL.
        bytes += v == 0 ? '\r' : v == 1 ? '\n' : v == 2 ? '\0' : static_cast<char>(rnd());
    }
    // Random data would rarely hit the boundaries, so they are set by hand: a pair split at 32768,
    // then a lone CR just before 65536, the end of the second piece.
    bytes[32767] = '\r';
    bytes[32768] = '\n';
    bytes[65535] = '\r';
    bytes[65536] = 'x';
    int answer = -1, status = -1;
    EXPECT_EQ(layerCopy(dir, bytes, &answer, &status), pythonReplace(dir, bytes));
    EXPECT_EQ(answer, 1);
}

TEST(PfaLineEnds, FilesNeedingNoCorrectionAreNotCopied) {
    TempDir dir;
    int answer = -1, status = -1;
    EXPECT_EQ(layerCopy(dir, "#UGC a 1 2 3 4 5 6 V1\nfine\n", &answer, &status), "<none>");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(status, 0);
    // A missing source also answers 0, so the answer alone cannot tell "nothing to correct" from
    // "could not read"; only the nonzero status does.
    EXPECT_EQ(copy_text_file_to_lf_by_name((dir / "missing.prt").c_str(), (dir / "out.prt").c_str(),
                                           &status, nullptr),
              0);
    EXPECT_NE(status, 0);
}

// A write failing midway: no partial version stays and the original is
// untouched; the driver reports the failure and keeps the original.
TEST(PfaLineEnds, FailingWriteKeepsTheOriginal) {
    TempDir dir;
    const std::string text = crlfText(300000, 2);
    writeFile(dir / "big.prt", text);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, and that is the path under test.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit keeps its value, so the process can raise the
    // soft one again without privileges. The 300000-byte original was written before this point.
    small.rlim_cur = 100000;  // the copy stops a third of the way
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Source and target have the same name here, the case in which a careless copy would damage
    // its own input.
    int status = 0;
    const int answer = copy_text_file_to_lf_by_name((dir / "big.prt").c_str(),
                                                    (dir / "big.prt").c_str(), &status, nullptr);
    std::string report;
    {
        cttest::CapturedOutput out;
        pfa* f = pfa_new_from_name((dir / "big.prt").c_str());
        correct_model_file(f, 0, 0);
        pfa_free_kdx_file(&f);
        report = out.take();
    }
    // The limit holds for every file the process writes, so it is lifted and the signal handler
    // put back before the expectations run and may print failures.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(answer, 0);
    EXPECT_NE(status, 0);
    EXPECT_NE(report.find("...conversion failed\n"), std::string::npos) << report;
    EXPECT_EQ(readFile(dir / "big.prt"), text);
    // Any leftover, whether a partial version or a temporary file, would appear as a second name
    // in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "big.prt");
}

// ===========================================================================
// 3. The driver and the size texts
// ===========================================================================

TEST(PfaLineEnds, DriverReportsAndConverts) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    writeFile(dir / "bad.prt", kHeader + "x\r\n");
    writeFile(dir / "good.prt", "#UGC a 1 2 3 4 5 6 V2\nx\n");
    writeFile(dir / "other.txt", "hello\r\n");
    writeFile(dir / "sub/deep.prt", kHeader);
    cttest::CapturedOutput out;

    pfa* d = pfa_new_dir_from_name(dir.path().c_str());
    // The second argument asks for a check only, the third for subfolders. This call changes
    // nothing on disk; the later one on the same handle swaps both values.
    correct_model_file(d, 1, 0);
    std::string report = out.take();
    EXPECT_NE(report.find("bad.prt: Kadrix Release NX40 file. Invalid file format detected.\n"
                          "  File needs to be corrected to allow retrieval into Kadrix.\n"
                          "  Temporary additional disk space may be needed to correct file.\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("good.prt: Kadrix Release V2 file.\n"
                          "  File format is correct and does not need to be corrected.\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("other.txt: Not a recognized Kadrix file\n"), std::string::npos);
    EXPECT_EQ(report.find("deep.prt"), std::string::npos);    // subfolders left out
    EXPECT_EQ(readFile(dir / "bad.prt"), kHeader + "x\r\n");  // check only

    correct_model_file(d, 0, 1);
    report = out.take();
    EXPECT_NE(report.find("bad.prt: Kadrix Release NX40 file.\n"
                          "  Invalid file format detected. File is being converted.....\n"
                          "  ...File has been converted to bad.prt.2\n"),
              std::string::npos)
        << report;
    // The unversioned file counts as version 1: the copy is version 2.
    EXPECT_NE(report.find("deep.prt.2"), std::string::npos) << report;
    pfa_free_kdx_file(&d);
    // After a conversion the unversioned original is gone and the numbered copy takes its place,
    // while good.prt keeps both its name and its bytes.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.prt"));
    EXPECT_EQ(readFile(dir / "bad.prt.2"), "#UGC V18 1 2 3 4 5 6 NX40 more\nx\n");
    EXPECT_EQ(readFile(dir / "good.prt"), "#UGC a 1 2 3 4 5 6 V2\nx\n");
}

TEST(PfaLineEnds, SizeTextsByTable) {
    // Each unit starts exactly at its power of 1024 and the quotient is cut, not rounded: 1048575
    // / 1024 is 1023.99 and gives 1023. The largest 32-bit value, just under 4 Gbytes, gives 3.
    const struct {
        unsigned size;
        const char* text;
    } rows[] = {{0, "0 bytes"},           {1023, "1023 bytes"},     {1024, "1 Kbytes"},
                {1048575, "1023 Kbytes"}, {1048576, "1 Mbytes"},    {1073741823, "1023 Mbytes"},
                {1073741824, "1 Gbytes"}, {4294967295u, "3 Gbytes"}};
    for (const auto& r : rows) {
        char out[32] = "";
        format_byte_size(r.size, out);
        EXPECT_STREQ(out, r.text) << r.size;
    }
}

TEST(PfaLineEnds, SpaceCheck) {
    TempDir dir;
    writeFile(dir / "m.prt", "x");
    pfa* f = pfa_new_from_name((dir / "m.prt").c_str());
    // Starting from -1 shows that the call stores 0 itself, both for the one-byte file and for the
    // missing one, where only the return value tells that the check failed.
    int needed = -1;
    EXPECT_EQ(check_space_to_correct(f, &needed), 1);
    EXPECT_EQ(needed, 0);
    pfa_free_kdx_file(&f);
    f = pfa_new_from_name((dir / "missing.prt").c_str());
    needed = -1;
    EXPECT_EQ(check_space_to_correct(f, &needed), 0);
    EXPECT_EQ(needed, 0);
    pfa_free_kdx_file(&f);
}

}  // namespace
