// The portable file layer's streams: statuses, text mode against unix2dos and
// dos2unix, buffered reads and writes, lines, checksums against Python, copies,
// transfers and the open-stream list.

#include "coretools/pfu.h"

#include "childrun.h"
#include "ct_testutil.h"
#include "pfu_testutil.h"

#include "coretools/xarutil.h"

#include "btk/xar.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using cttest::readFile;
using cttest::writeFile;

// Drives the stream calls on real files in a temporary folder and compares statuses, positions and
// stored bytes with literal tables or with what unix2dos, dos2unix and Python produce. gtest
// builds a new fixture object for each test, so every test has its own folder and short names such
// as "a" or "m" cannot clash between tests. writeAll and readAll do a whole open, transfer and
// close for the text mode tests; the other stream tests drive the calls by hand because they check
// what happens in between. Where a call is expected to trap, a FatalLog is created first, so that
// its banner lands in a file the test can search.
class PfuStream : public testing::Test {
protected:
    std::string file(const char* name) { return mDir.path() + "/" + name; }
    cttest::TempDir mDir;
};

// Writes `data` through a new stream of the given mode and buffer size.
int writeAll(const std::string& path, int mode, int buffer, const std::string& data) {
    PF_File_Ptr s = nullptr;
    int status = pfu_fopen(path.c_str(), PFU_WRITE_TRUNC, mode, buffer, &s);
    if (status != PFU_SUCCESS)
        return status;
    status = pfu_fwrite(s, static_cast<int>(data.size()), data.data());
    // The close runs even after a failed write, so the stream is not left open. Its status counts
    // too, because buffered bytes may reach the file only here.
    const int closed = pfu_fclose(&s);
    // The write's failure wins over the close's, since it came first; the close's status is
    // returned only when the write succeeded.
    return status == PFU_SUCCESS ? closed : status;
}

// The default chunk of 7 does not divide the buffer sizes used by the callers. With a 16-byte
// buffer the third read covers bytes 14 to 20 and so has to cross the buffer's end.
std::string readAll(const std::string& path, int mode, int buffer, int chunk = 7) {
    PF_File_Ptr s = nullptr;
    // A marker text instead of an empty one, so that a failed open cannot pass for an empty file
    // in a comparison.
    if (pfu_fopen(path.c_str(), PFU_READ, mode, buffer, &s) != PFU_SUCCESS)
        return "<open failed>";
    std::string text;
    std::vector<char> part(chunk);
    for (;;) {
        int got = 0;
        const int status = pfu_fread(s, chunk, &got, part.data());
        // The bytes are appended before the status is looked at, because the last read can deliver
        // data together with PFU_END_OF_FILE. Breaking first would lose the tail of the file.
        text.append(part.data(), got);
        if (status != PFU_SUCCESS)
            break;
    }
    pfu_fclose(&s);
    return text;
}

TEST(PfuStatus, TextsByTable) {
    const std::vector<std::pair<int, const char*>> rows = {{0, "Internal Error (0)"},
                                                           {1, "Success"},
                                                           {3, "End of File"},
                                                           {5, "Entry Does Not Exist"},
                                                           {11, "Path/Name Too Long"},
                                                           {14, "Entry Is Not a Directory"},
                                                           {16, "Internal Error (Invalid Arg)"},
                                                           {25, "NFS File System"},
                                                           {29, "Root Directory Has No Parent"},
                                                           {35, "Trans-Bomb Exploded"}};
    for (const auto& [code, text] : rows)
        EXPECT_STREQ(pfu_status_to_msg(code), text) << code;
    // 36 is one past the last code in the table above and -1 is below the first, so both ends of
    // the range check are covered while the log is captured.
    cttest::FatalLog reports;
    EXPECT_STREQ(pfu_status_to_msg(36), "UNDEFINED STATUS");
    EXPECT_STREQ(pfu_status_to_msg(-1), "UNDEFINED STATUS");
    EXPECT_EQ(pfu_invalid_arg_status(), 16);
}

TEST(PfuStatus, ErrnoByTable) {
    // ENOTDIR and EISDIR keep the table's numbers (5 and 25), which callers compare.
    const std::vector<std::pair<int, int>> rows = {
        {EPERM, 30},  {ENOENT, 5},   {EINTR, 22},        {EIO, 6},     {EBADF, 21},
        {EAGAIN, 23}, {ENOMEM, 20},  {EACCES, 8},        {EFAULT, 17}, {EBUSY, 32},
        {EEXIST, 7},  {EXDEV, 33},   {ENOTDIR, 5},       {EISDIR, 25}, {EINVAL, 16},
        {ENFILE, 19}, {EMFILE, 18},  {EFBIG, 27},        {ENOSPC, 12}, {ESPIPE, 28},
        {EROFS, 13},  {EDEADLK, 24}, {ENAMETOOLONG, 11}, {ENOLCK, 26}, {EPIPE, 4}};
    for (const auto& [err, status] : rows) {
        // pfu_errno_status takes no argument and reads the global errno, so the value has to be
        // set directly before the call, with nothing in between that could change it.
        errno = err;
        EXPECT_EQ(pfu_errno_status(), status) << err;
    }
}

// Text written in text mode is what unix2dos makes of it; read back in text mode it is
// what dos2unix makes of that.
TEST_F(PfuStream, TextModeAgainstUnix2dosAndDos2unix) {
    std::string input;
    // Every seventh line is followed by an empty one, so line ends also occur back to back, and
    // the text stops without a line end, which neither direction may add.
    for (int i = 0; i < 3000; ++i)
        input += "line " + std::to_string(i) + (i % 7 == 0 ? "\n\n" : "\n");
    input += "last without end";
    // The sizes run from 0 to one that holds the whole stored text of 32764 bytes. With a small
    // buffer a CR and its LF can fall on different sides of a buffer boundary, and the result must
    // not depend on that.
    for (int buffer : {0, 16, 512, 65536}) {
        SCOPED_TRACE(buffer);
        const std::string ours = file("ours.txt");
        ASSERT_EQ(writeAll(ours, PFU_TEXT, buffer, input), PFU_SUCCESS);
        writeFile(file("plain.txt"), input);
        ASSERT_EQ(runChild({"unix2dos", "-q", "-n", file("plain.txt"), file("dos.txt")}), 0);
        EXPECT_EQ(readFile(ours), readFile(file("dos.txt")));
        ASSERT_EQ(runChild({"dos2unix", "-q", "-n", file("dos.txt"), file("unix.txt")}), 0);
        EXPECT_EQ(readAll(ours, PFU_TEXT, buffer), readFile(file("unix.txt")));
        // Binary mode hands back the stored bytes, so the CRs that the text mode read removed are
        // visible again.
        EXPECT_EQ(readAll(ours, PFU_BINARY, buffer), readFile(file("dos.txt")));
    }
}

TEST_F(PfuStream, LoneCarriageReturnsAreDropped) {
    // Each row is the text written and the bytes expected in the file. For "\r\r\n" both CRs are
    // dropped first and the LF then becomes CR LF, which leaves a single "\r\n" and not a run of
    // CRs.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"a\nb", "a\r\nb"}, {"a\rb\n", "ab\r\n"}, {"\r\r\n", "\r\n"}, {"", ""}};
    for (const auto& [in, stored] : rows) {
        ASSERT_EQ(writeAll(file("t"), PFU_TEXT, 64, in), PFU_SUCCESS);
        EXPECT_EQ(readFile(file("t")), stored);
    }
    // The reading side drops CRs wherever they stand: one inside a line, one before an LF and one
    // as the file's last byte, where no following character is left to look at.
    writeFile(file("r"), "a\rb\r\nc\r");
    EXPECT_EQ(readAll(file("r"), PFU_TEXT, 64), "ab\nc");
    EXPECT_EQ(readAll(file("r"), PFU_TEXT, 0), "ab\nc");
}

TEST_F(PfuStream, ReadAfterWriteNeedsASeek) {
    PF_File_Ptr s = nullptr;
    ASSERT_EQ(pfu_fopen(file("rw").c_str(), PFU_READ_WRITE_TRUNC, PFU_BINARY, 64, &s), PFU_SUCCESS);
    ASSERT_EQ(pfu_fputs(s, "hello world"), PFU_SUCCESS);
    char text[16] = {};
    int got = 0;
    {
        cttest::FatalLog reports;
        // The 11 bytes were just written, so the stream is in its writing state and the read is
        // refused until a seek. The FatalLog lives only in this block, so logging is off again for
        // the calls after it.
        EXPECT_EQ(pfu_fread(s, 5, &got, text), PFU_TRAP);
        EXPECT_TRUE(reports.logged("pfu_fread", "attempt to read after write without an fseek"));
    }
    ASSERT_EQ(pfu_fseek(s, 0, 0), PFU_SUCCESS);
    EXPECT_EQ(pfu_fread(s, 5, &got, text), PFU_SUCCESS);
    EXPECT_EQ(std::string(text, got), "hello");
    // The position is that of the caller, 5 bytes taken, and not how far the 64-byte buffer may
    // have read ahead in the file.
    EXPECT_EQ(pfu_ftell(s), 5);
    {
        cttest::FatalLog reports;
        EXPECT_EQ(pfu_fputs(s, "X"), PFU_TRAP);
        EXPECT_TRUE(reports.logged("pfu_fwrite", "attempt to write after reading without fseek."));
    }
    // A seek relative to where the reader stopped writes there.
    ASSERT_EQ(pfu_fseek(s, 1, 1), PFU_SUCCESS);
    // The reader stood at 5 and the seek moved it by 1, so the two bytes replace positions 6 and
    // 7, the "wo" of "world". The position is then 8 and the file holds "hello XXrld".
    ASSERT_EQ(pfu_fputs(s, "XX"), PFU_SUCCESS);
    EXPECT_EQ(pfu_ftell(s), 8);
    ASSERT_EQ(pfu_fseek(s, 0, 0), PFU_SUCCESS);
    // Asking for 15 bytes of an 11-byte file gives the 11 bytes and PFU_END_OF_FILE in the same
    // call, so callers must use the count even when the status is not success.
    EXPECT_EQ(pfu_fread(s, 15, &got, text), PFU_END_OF_FILE);
    EXPECT_EQ(std::string(text, got), "hello XXrld");
    ASSERT_EQ(pfu_ftruncate(s, 4), PFU_SUCCESS);
    ASSERT_EQ(pfu_fclose(&s), PFU_SUCCESS);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(readFile(file("rw")), "hell");
}

TEST_F(PfuStream, AppendAndCreateOnly) {
    writeFile(file("a"), "one");
    PF_File_Ptr s = nullptr;
    ASSERT_EQ(pfu_fopen(file("a").c_str(), PFU_APPEND, PFU_BINARY, 8, &s), PFU_SUCCESS);
    ASSERT_EQ(pfu_fputs(s, "two"), PFU_SUCCESS);
    pfu_fclose(&s);
    EXPECT_EQ(readFile(file("a")), "onetwo");
    PF_File_Ptr none = nullptr;
    // Create-only makes the file but hands out no stream: the reference stays null and there is
    // nothing to close. A second call on the same name must answer PFU_EXISTS.
    EXPECT_EQ(pfu_fopen(file("new").c_str(), PFU_CREATE_ONLY, PFU_BINARY, 8, &none), PFU_SUCCESS);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(std::filesystem::exists(file("new")));
    EXPECT_EQ(pfu_fopen(file("new").c_str(), PFU_CREATE_ONLY, PFU_BINARY, 8, &none), PFU_EXISTS);
}

TEST_F(PfuStream, MisuseGivesStatuses) {
    cttest::FatalLog reports;
    PF_File_Ptr s = nullptr;
    EXPECT_EQ(pfu_fopen(file("m").c_str(), 4, PFU_BINARY, 8, &s), PFU_TRAP);
    EXPECT_TRUE(reports.logged("pfu_fopen", "bad access 4"));
    EXPECT_EQ(pfu_fopen(file("m").c_str(), PFU_READ, 3, 8, &s), PFU_TRAP);
    EXPECT_TRUE(reports.logged("pfu_fopen", "Not text or binary file."));
    // A stream used after its close: the reference is null.
    ASSERT_EQ(pfu_fopen(file("m").c_str(), PFU_WRITE, PFU_BINARY, 8, &s), PFU_SUCCESS);
    ASSERT_EQ(pfu_fclose(&s), PFU_SUCCESS);
    // The first close set the reference to null. Closing again is harmless and answers
    // PFU_NO_CHANGE, whereas writing or reading through the null reference traps.
    EXPECT_EQ(pfu_fclose(&s), PFU_NO_CHANGE);
    EXPECT_EQ(pfu_fputs(s, "x"), PFU_TRAP);
    EXPECT_TRUE(reports.logged("pfu_fwrite", "NULL PF_File_Ptr"));
    char c;
    EXPECT_EQ(pfu_fgetc(s, &c), PFU_TRAP);
    // pfu_ftell returns a position and not a status, so its failure is -1, a value no real
    // position can have.
    EXPECT_EQ(pfu_ftell(s), -1);
    // A name longer than the layer's buffer goes on empty and fails to open.
    const std::string longName = mDir.path() + "/" + std::string(300, 'n');
    EXPECT_EQ(pfu_fopen(longName.c_str(), PFU_READ, PFU_BINARY, 8, &s), PFU_NOT_EXIST);
    EXPECT_TRUE(reports.logged("WSTRCOPY_X", "OVERFLOW."));
    EXPECT_EQ(s, nullptr);
    // Writing to a stream open for reading only.
    ASSERT_EQ(pfu_fopen(file("m").c_str(), PFU_READ, PFU_BINARY, 8, &s), PFU_SUCCESS);
    // The file exists because the PFU_WRITE open further up created it. The refused write does not
    // close the stream, so the close below is still needed.
    EXPECT_EQ(pfu_fputs(s, "x"), PFU_TRAP);
    EXPECT_TRUE(reports.logged("pfu_fwrite", "write to a file which is not write-open."));
    pfu_fclose(&s);
}

TEST_F(PfuStream, LinesAndBufferLimits) {
    writeFile(file("l"), "abcdef\r\nxy\nlast");
    PF_File_Ptr s = nullptr;
    ASSERT_EQ(pfu_fopen(file("l").c_str(), PFU_READ, PFU_TEXT, 4, &s), PFU_SUCCESS);
    char line[8];
    // A size of 4 leaves room for three characters and the closing null. The line does not fit, so
    // "abc" comes with PFU_NAME_TOO_LONG, and the rest, "def\n", stays in the stream for the next
    // call.
    EXPECT_EQ(pfu_fgets(s, line, 4), PFU_NAME_TOO_LONG);
    EXPECT_STREQ(line, "abc");
    EXPECT_EQ(pfu_fgets(s, line, sizeof line), PFU_SUCCESS);
    EXPECT_STREQ(line, "def\n");
    EXPECT_EQ(pfu_fgets(s, line, sizeof line), PFU_SUCCESS);
    EXPECT_STREQ(line, "xy\n");
    // A last line without a line end comes together with PFU_END_OF_FILE. Only the next call gives
    // an empty text with the same status, so a loop that stops on the status alone must still look
    // at the buffer.
    EXPECT_EQ(pfu_fgets(s, line, sizeof line), PFU_END_OF_FILE);
    EXPECT_STREQ(line, "last");
    EXPECT_EQ(pfu_fgets(s, line, sizeof line), PFU_END_OF_FILE);
    EXPECT_STREQ(line, "");
    // With a size of 0 there is not even room for the closing null, so the call is refused.
    EXPECT_EQ(pfu_fgets(s, line, 0), PFU_INVALID_ARG);
    pfu_fclose(&s);
}

// Lines read with pfu_fgets are Python's lines of the same file.
TEST_F(PfuStream, LinesAgainstPython) {
    std::string text;
    // Lengths run from 0 to 96 characters before the line end, so empty lines are included and the
    // longest, 97 bytes with its LF, fits well into the 256-byte buffer below.
    for (int i = 0; i < 2000; ++i)
        text += std::string(i % 97, 'a' + i % 26) + "\n";
    writeFile(file("p"), text);
    std::string expected;
    ASSERT_EQ(runPython("import sys\nfor l in open(sys.argv[1],'rb').read().splitlines(True):"
                        " sys.stdout.write(str(len(l))+' ')",
                        {file("p")}, &expected),
              0);
    // The same lines from the binary file, and in text mode from its CR LF form.
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    writeFile(file("crlf"), crlf);
    for (const auto& [name, mode] : {std::pair{"p", PFU_BINARY}, std::pair{"crlf", PFU_TEXT}}) {
        for (int buffer : {3, 512, 8192}) {
            PF_File_Ptr s = nullptr;
            ASSERT_EQ(pfu_fopen(file(name).c_str(), PFU_READ, mode, buffer, &s), PFU_SUCCESS);
            std::string ours;
            char line[256];
            // The loop drops whatever comes with PFU_END_OF_FILE. Nothing is lost, because this
            // text ends in a line end. strlen counts the LF, as Python's len does with
            // splitlines(True).
            while (pfu_fgets(s, line, sizeof line) == PFU_SUCCESS)
                ours += std::to_string(std::strlen(line)) + " ";
            pfu_fclose(&s);
            EXPECT_EQ(ours, expected) << name << " " << buffer;
        }
    }
}

TEST_F(PfuStream, ChecksumAgainstPython) {
    writeFile(file("abc"), "abc");
    unsigned sum = 0;
    ASSERT_EQ(pfu_file_checksum(file("abc").c_str(), &sum), PFU_SUCCESS);
    // The checksum packs three values: the length in the upper 16 bits, the byte sum modulo 256 in
    // bits 8 to 15 and the XOR of all bytes in the lowest 8. For "abc" the sum is 97 + 98 + 99 =
    // 294 = 0x126, which keeps 0x26, and 0x61 ^ 0x62 ^ 0x63 is 0x60.
    EXPECT_EQ(sum >> 16, 3u);
    EXPECT_EQ((sum >> 8) & 0xff, 0x26u);
    EXPECT_EQ(sum & 0xff, 0x60u);
    std::string bytes;
    // 70000 bytes are more than the 16-bit length field can hold, so it has to wrap to 70000 -
    // 65536 = 4464, as the modulo in the Python line does.
    for (int i = 0; i < 70000; ++i)
        bytes += static_cast<char>((i * 131 + i / 7) & 0xff);
    writeFile(file("big"), bytes);
    ASSERT_EQ(pfu_file_checksum(file("big").c_str(), &sum), PFU_SUCCESS);
    std::string expected;
    ASSERT_EQ(runPython("import sys,functools\nd=open(sys.argv[1],'rb').read()\n"
                        "x=functools.reduce(lambda a,b:a^b,d,0)\n"
                        "print(((len(d)%65536)<<16)|((sum(d)%256)<<8)|x)",
                        {file("big")}, &expected),
              0);
    EXPECT_EQ(std::to_string(sum) + "\n", expected);
}

TEST_F(PfuStream, CopyAndTransferWithCtrlD) {
    const std::string text = std::string(1500, 'q') + "\nend\n";
    writeFile(file("src"), text);
    PF_File_Ptr in = nullptr;
    PF_File_Ptr out = nullptr;
    ASSERT_EQ(pfu_fopen(file("src").c_str(), PFU_READ, PFU_BINARY, 100, &in), PFU_SUCCESS);
    ASSERT_EQ(pfu_fopen(file("dst").c_str(), PFU_WRITE_TRUNC, PFU_BINARY, 100, &out), PFU_SUCCESS);
    long total = 0;
    EXPECT_EQ(pfu_fcopy(in, out, 1000, &total), PFU_SUCCESS);
    EXPECT_EQ(total, 1000);
    // A count of -1 copies up to the end of the input. The total is set anew by each call and not
    // added up, so it is 1505 - 1000 = 505 here.
    EXPECT_EQ(pfu_fcopy(in, out, -1, &total), PFU_SUCCESS);
    EXPECT_EQ(total, static_cast<long>(text.size()) - 1000);
    pfu_fclose(&in);
    pfu_fclose(&out);
    EXPECT_EQ(readFile(file("dst")), text);

    // Send with its Ctrl-D, receive up to it.
    ASSERT_EQ(pfu_fopen(file("wire").c_str(), PFU_WRITE_TRUNC, PFU_BINARY, 64, &out), PFU_SUCCESS);
    ASSERT_EQ(pfu_send_file(file("src").c_str(), out), PFU_SUCCESS);
    // Sending leaves the output stream open, so more can follow the Ctrl-D. The receiver must stop
    // at that mark and keep "after" out of its file.
    ASSERT_EQ(pfu_fputs(out, "after"), PFU_SUCCESS);
    pfu_fclose(&out);
    EXPECT_EQ(readFile(file("wire")), text + "\x04" + "after");
    ASSERT_EQ(pfu_fopen(file("wire").c_str(), PFU_READ, PFU_BINARY, 64, &in), PFU_SUCCESS);
    ASSERT_EQ(pfu_recv_file(in, file("back").c_str()), PFU_SUCCESS);
    pfu_fclose(&in);
    // The received file is stored in text mode: the LFs of the source come back as CR LF, so it is
    // not byte for byte the file that was sent.
    EXPECT_EQ(readFile(file("back")), std::string(1500, 'q') + "\r\nend\r\n");

    // The literal is split because a hex escape takes every hex digit that follows; "\x04b" in one
    // piece would be one character and not Ctrl-D and "b".
    writeFile(file("ctrl"), std::string("a\x04"
                                        "b"));
    ASSERT_EQ(pfu_fopen(file("wire").c_str(), PFU_WRITE_TRUNC, PFU_BINARY, 64, &out), PFU_SUCCESS);
    cttest::FatalLog reports;
    // A Ctrl-D inside the content would look to the receiver like the end of the file, so the
    // sender refuses it.
    EXPECT_EQ(pfu_send_file(file("ctrl").c_str(), out), PFU_TRAP);
    EXPECT_TRUE(reports.logged("pfu_fsend", "'\\^D' is not permitted in text files"));
    pfu_fclose(&out);
}

TEST_F(PfuStream, OpenStreamList) {
    PF_File_Ptr a = nullptr;
    PF_File_Ptr b = nullptr;
    EXPECT_EQ(pfu_list_open_files(), nullptr);
    // Tracking is switched on before the opens, so that both streams are entered in the list;
    // until then the list is null.
    pfu_set_open_file_tracking(1);
    ASSERT_EQ(pfu_fopen(file("one").c_str(), PFU_WRITE, PFU_BINARY, 8, &a), PFU_SUCCESS);
    ASSERT_EQ(pfu_fopen(file("two").c_str(), PFU_WRITE, PFU_BINARY, 8, &b), PFU_SUCCESS);
    char** list = pfu_list_open_files();
    // The count is asserted and not merely expected, because list[0] is read next. The caller owns
    // the list and frees it with its strings.
    ASSERT_EQ(xar_count(list), 2);
    EXPECT_NE(std::string(list[0]).find("one"), std::string::npos);
    EXPECT_EQ(std::string(list[0]).find('/'), std::string::npos);  // the layer's own notation
    xar_free_strings(&list);
    pfu_fclose(&a);
    list = pfu_list_open_files();
    ASSERT_EQ(xar_count(list), 1);
    EXPECT_NE(std::string(list[0]).find("two"), std::string::npos);
    char path[PFU_PATH_MAX];
    EXPECT_EQ(pfu_get_path(b, path), PFU_SUCCESS);
    EXPECT_STREQ(path, list[0]);
    xar_free_strings(&list);
    // The switch is global, so it is put back for the tests that follow in this process. With
    // tracking off the list is null again, although b is still open.
    pfu_set_open_file_tracking(0);
    EXPECT_EQ(pfu_list_open_files(), nullptr);
    pfu_fclose(&b);
}

}  // namespace
