#include "btk/stream.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads lines the way the handshake reader does: stop at the first read that
// reports the end, without using what it returned.
std::vector<std::string> readLines(btkIStream& in) {
    std::vector<std::string> lines;
    btkString line;
    for (;;) {
        in.Read(line, '\n');
        if (in.IsEof() || in.IsFail())
            break;
        lines.push_back(line);
    }
    return lines;
}
}  // namespace

TEST(BtkFileStream, WriteThenReadLinesWithEndOfFile) {
    TempDir dir;
    struct Case {
        std::string content;
        std::vector<std::string> lines;
        std::string lastPartial;  // what the final (end-reporting) read returned
    } cases[] = {
        {"a\nbb\n", {"a", "bb"}, ""}, {"a\nbb", {"a"}, "bb"},         {"", {}, ""},
        {"\n\n", {"", ""}, ""},       {"x\r\ny\n", {"x\r", "y"}, ""},
    };
    for (const auto& c : cases) {
        std::string path = dir / "f.txt";
        {
            btkFileStream out;
            ASSERT_TRUE(out.Open(path, 2, btkGetByteSerializer()));
            out.Write(c.content.data(), c.content.size());
            EXPECT_TRUE(out.Close());
        }
        EXPECT_EQ(slurp(path), c.content);
        btkFileStream in;
        ASSERT_TRUE(in.Open(path, 1));
        EXPECT_EQ(readLines(in), c.lines);
        EXPECT_TRUE(in.IsEof());
        in.Close();
        // The last read reports the end and hands back the unterminated rest.
        btkFileStream again;
        ASSERT_TRUE(again.Open(path, 1));
        btkString line;
        for (size_t i = 0; i <= c.lines.size(); ++i)
            again.Read(line, '\n');
        EXPECT_TRUE(again.IsEof());
        EXPECT_EQ(line, c.lastPartial);
    }
}

TEST(BtkFileStream, OpenFailuresAndErrorStates) {
    TempDir dir;
    btkFileStream s;
    EXPECT_FALSE(s.Open(dir / "missing.txt", 1));
    EXPECT_TRUE(s.IsFail());
    EXPECT_FALSE(s.Open(dir / "no/such/folder/x.txt", 2));
    EXPECT_FALSE(s.Open(dir / "x", 7));  // unknown mode
    // Reading a folder: it opens, but the read is an error, not an end.
    btkFileStream folder;
    ASSERT_TRUE(folder.Open(dir.path(), 1));
    btkString line;
    folder.Read(line, '\n');
    EXPECT_TRUE(folder.IsBad());
    EXPECT_FALSE(folder.IsEof());
    // A write that the device refuses shows on the stream and in Close.
    btkFileStream full;
    ASSERT_TRUE(full.Open("/dev/full", 2));
    full << "data" << endl;
    EXPECT_TRUE(full.IsBad());
    EXPECT_FALSE(full.Close());
}

TEST(BtkFileStream, CreateTruncatesOrRefusesAnExistingFile) {
    TempDir dir;
    std::string path = dir / "lock";
    std::ofstream(path) << "old content";
    btkFileStream s;
    EXPECT_FALSE(s.Create(path, nullptr, true));
    EXPECT_EQ(slurp(path), "old content");
    ASSERT_TRUE(s.Create(path, nullptr, false));
    s << "port " << 4711 << ' ' << -2L << endl;
    EXPECT_TRUE(s.Close());
    EXPECT_EQ(slurp(path), "port 4711 -2\n");
}

namespace {
// A stream whose hook records errors without the base behaviour, as a log
// stream that must never stop writing does.
class CountingStream : public btkFileStream {
public:
    int errors = 0;
    int SetError(int bits) override {
        ++errors;
        return btkFileStream::SetError(bits);
    }

protected:
    btkFileBuf* CreateFileBuf() override { return new btkFileBuf(0); }
};
}  // namespace

TEST(BtkFileStream, HooksChooseTheBufferAndSeeErrors) {
    TempDir dir;
    CountingStream s;
    ASSERT_TRUE(s.Create(dir / "log.txt"));
    s << "unbuffered";
    EXPECT_EQ(slurp(dir / "log.txt"), "unbuffered");  // buffer of size 0: already written
    s.Close();
    EXPECT_FALSE(s.Open(dir / "missing", 1));
    EXPECT_EQ(s.errors, 1);
}

TEST(BtkMemStream, WriteThenReadBackBytesAndLines) {
    btkMemStream m;
    ASSERT_TRUE(m.Open(btkGetAsciiSerializer()));
    btkOStream& out = m;
    out << "<a>" << 12 << "</a>\n"
        << "second line\n"
        << "tail";
    EXPECT_EQ(m.GetSize(), 26u);
    std::string buf(m.GetSize(), '\0');
    EXPECT_EQ(m.Read(buf.data(), 3), 3u);
    EXPECT_EQ(buf.substr(0, 3), "<a>");
    EXPECT_EQ(m.GetSize(), 23u);
    btkString line;
    m.Read(line, '\n');
    EXPECT_EQ(line, "12</a>");
    m.Read(line, '\n');
    EXPECT_EQ(line, "second line");
    EXPECT_FALSE(m.IsEof());
    m.Read(line, '\n');
    EXPECT_EQ(line, "tail");
    EXPECT_TRUE(m.IsEof());
    EXPECT_EQ(m.GetSize(), 0u);
    // Bytes pass unchanged, including zero bytes and non-ASCII.
    const std::string bin("\x00\xff\xc3\xa9\r\n", 6);
    m.Open(btkGetByteSerializer());
    m.Write(bin.data(), bin.size());
    std::string back(6, '?');
    EXPECT_EQ(m.Read(back.data(), 10), 6u);
    EXPECT_EQ(back, bin);
    m.Close();
    EXPECT_EQ(m.GetSize(), 0u);
    m.Read(line, '\n');
    EXPECT_TRUE(m.IsFail());
}

TEST(BtkFileStream, MixedReadsAcrossTheReadAheadGiveTheBytesInOrder) {
    // Lines and byte runs of many lengths, read alternately, cross the 8 KiB
    // read-ahead at every offset; what comes back is the file, in order.
    TempDir dir;
    std::string content;
    for (int i = 0; content.size() < 100000; ++i)
        content +=
            std::string(static_cast<size_t>(i * 37 % 9001), static_cast<char>('a' + i % 26)) + "\n";
    const std::string path = dir / "big.txt";
    {
        btkFileStream out;
        ASSERT_TRUE(out.Open(path, 2, btkGetByteSerializer()));
        out.Write(content.data(), content.size());
        ASSERT_TRUE(out.Close());
    }
    btkFileStream in;
    ASSERT_TRUE(in.Open(path, 1));
    std::string back;
    btkString line;
    for (size_t step = 0; !in.IsEof(); ++step) {
        if (step % 2 == 0) {
            in.Read(line, '\n');
            if (!in.IsEof())
                back += line + "\n";
            else
                back += line;
        } else {
            std::string run(step * 131 % 20000, '\0');
            run.resize(in.Read(run.data(), run.size()));
            back += run;
        }
    }
    EXPECT_EQ(back.size(), content.size());
    EXPECT_TRUE(back == content);
}
