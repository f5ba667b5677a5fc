// xstring: null vs empty, views, words, numbers, substitution, formatting.
#include <iconv.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "xobject/xstring.h"

namespace {

const char* kNullText = reinterpret_cast<const char*>(1);
const char* kUninitText = reinterpret_cast<const char*>(2);

TEST(Xstring, NullIsDistinctFromEmpty) {
  const xstring null;
  const xstring fromOne(kNullText);
  const xstring fromNullptr(static_cast<const char*>(nullptr));
  const xstring empty("");
  const xstring uninit(kUninitText);
  EXPECT_TRUE(null.isNull());
  EXPECT_TRUE(fromOne.isNull());
  EXPECT_TRUE(fromNullptr.isNull());
  EXPECT_TRUE(uninit.isUninit());
  EXPECT_FALSE(empty.isNull());
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_FALSE(null.isEmpty());
  EXPECT_NE(null, empty);
  EXPECT_NE(null, uninit);
  EXPECT_EQ(null, fromOne);
  EXPECT_EQ(null, kNullText);
  EXPECT_NE(empty, kNullText);
  EXPECT_EQ(empty, "");
  // The narrow view of null is the marker pointer 1, of uninitialised 2.
  EXPECT_EQ(null.c_str(), kNullText);
  EXPECT_EQ(uninit.c_str(), kUninitText);
  EXPECT_STREQ(empty.c_str(), "");
  EXPECT_EQ(null.wstr(), nullptr);
  // A copy keeps the state.
  xstring copy = null;
  EXPECT_TRUE(copy.isNull());
  EXPECT_EQ(null.compare(empty), -1);
}

TEST(Xstring, WideViewIsUtf16) {
  const xstring s("A\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");  // A é 日 😀
  EXPECT_EQ(s.wide(), u"A\u00e9\u65e5\U0001F600");
  EXPECT_EQ(s.wide().size(), 5u);  // the last one is a surrogate pair
  EXPECT_EQ(xstring(u"A\u00e9\u65e5\U0001F600"), s);
  EXPECT_EQ(s, u"A\u00e9\u65e5\U0001F600");
  EXPECT_EQ(std::u16string(s.wstr()), s.wide());
  // Invalid UTF-8 becomes U+FFFD.
  EXPECT_EQ(xstring("a\xFF" "b").wide(), u"a\uFFFDb");
  EXPECT_EQ(xstring("\xC0\x80").wide(), u"\uFFFD\uFFFD");  // overlong
}

// glibc's iconv as the oracle: every code point of the BMP outside the
// surrogates, and a stride through the astral planes.
TEST(Xstring, WideViewAgreesWithIconv) {
  std::string utf8;
  for (char32_t cp = 1; cp < 0x110000; cp += (cp < 0x10000 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    iconv_t cd32 = iconv_open("UTF-8", "UTF-32LE");
    ASSERT_NE(cd32, reinterpret_cast<iconv_t>(-1));
    char in[4];
    for (int k = 0; k < 4; ++k) in[k] = static_cast<char>((cp >> (8 * k)) & 0xFF);
    char out[8];
    char* ip = in;
    char* op = out;
    std::size_t il = 4, ol = sizeof out;
    ASSERT_NE(iconv(cd32, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
    iconv_close(cd32);
    utf8.append(out, static_cast<std::size_t>(op - out));
  }
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string wide(utf8.size() * 2 + 8, '\0');
  char* ip = utf8.data();
  char* op = wide.data();
  std::size_t il = utf8.size(), ol = wide.size();
  ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<std::size_t>(-1));
  iconv_close(cd);
  wide.resize(wide.size() - ol);
  std::u16string expected(wide.size() / 2, u'\0');
  for (std::size_t i = 0; i < expected.size(); ++i)
    expected[i] = static_cast<char16_t>(static_cast<unsigned char>(wide[2 * i]) |
                                        static_cast<unsigned char>(wide[2 * i + 1]) << 8);
  const xstring s(utf8);
  EXPECT_EQ(s.wide(), expected);
  EXPECT_EQ(xstring(expected), s);  // and back
}

TEST(Xstring, ConcatenateAndCompare) {
  xstring a("ab");
  EXPECT_EQ(a + "cd", "abcd");
  EXPECT_EQ(xstring() + "x", "x");
  EXPECT_TRUE((xstring() + "").isEmpty());
  EXPECT_EQ(a + xstring(u"\u00e9"), "ab\xC3\xA9");
  EXPECT_NE(xstring("Ab"), xstring("ab"));  // case-sensitive
  EXPECT_LT(xstring("a").compare(xstring("b")), 0);
}

TEST(Xstring, WordsAndIntegers) {
  const xstring line("  1234 \t 5678\nAppAdapter#1 extra ");
  EXPECT_EQ(line.GetNWords(" \t\n"), 4);
  EXPECT_EQ(line.GetWord(0, " \t\n"), "1234");
  EXPECT_EQ(line.GetWord(2, " \t\n"), "AppAdapter#1");
  EXPECT_TRUE(line.GetWord(4, " \t\n").isNull());
  EXPECT_TRUE(line.GetWord(-1, " \t\n").isNull());
  EXPECT_EQ(xstring().GetNWords(" "), 0);

  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  const Case cases[] = {
      {"0", true, 0},           {"-17", true, -17},        {"+5", true, 5},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0}, {"12a", false, 0},         {"", false, 0},
      {" 1", false, 0},         {"-", false, 0},           {"1.5", false, 0},
  };
  for (const Case& c : cases) {
    int v = 99;
    EXPECT_EQ(xstring(c.text).ToInt(v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
  }
  int v = 7;
  EXPECT_FALSE(xstring().ToInt(v));
}

TEST(Xstring, Substitute) {
  xstring s("D:\\NX4\\i486_nt\\obj\\x\\i486_nt\\obj");
  EXPECT_EQ(s.Substitute("\\i486_nt\\obj", ""), 2);
  EXPECT_EQ(s, "D:\\NX4\\x");
  xstring t("aaa");
  EXPECT_EQ(t.Substitute("a", "aa"), 3);
  EXPECT_EQ(t, "aaaaaa");
  EXPECT_EQ(t.Substitute("", "x"), 0);
  xstring n;
  EXPECT_EQ(n.Substitute("a", "b"), 0);
  EXPECT_TRUE(n.isNull());
}

TEST(Xstring, PrintfMatchesTheCLibraryForNarrowArguments) {
  struct Case {
    std::string ours;
    std::string libc;
  };
  char buf[256];
  auto c = [&](const char* fmt, auto... args) {
    std::snprintf(buf, sizeof buf, fmt, args...);
    return std::string(buf);
  };
  int x = 0;
  const Case cases[] = {
      {xformat("%s#%p", "appadapter_x12::Adapter_X12", static_cast<void*>(&x)),
       c("%s#%p", "appadapter_x12::Adapter_X12", static_cast<void*>(&x))},
      {xformat("%s#%d", "Client", 1), "Client#1"},
      {xformat("%-6s|%5.2f|%05d|%x|%lld|%%", "ab", 3.14159, 42, 255, 1LL << 40),
       c("%-6s|%5.2f|%05d|%x|%lld|%%", "ab", 3.14159, 42, 255, 1LL << 40)},
      {xformat("%*d|%.*s", 4, 7, 2, "xyz"), c("%*d|%.*s", 4, 7, 2, "xyz")},
      {xformat("%.13e", 1.0), c("%.13e", 1.0)},
      {xformat("%zu %I64d", std::size_t{5}, 7LL), "5 7"},
  };
  for (const Case& k : cases) EXPECT_EQ(k.ours, k.libc);
}

TEST(Xstring, PrintfTakesWideArgumentsAsUtf16) {
  const char16_t* w = u"NX \u65e5\u672c";
  EXPECT_EQ(xformat("[%S]", w), "[NX \xE6\x97\xA5\xE6\x9C\xAC]");
  EXPECT_EQ(xformat("[%ws]", w), "[NX \xE6\x97\xA5\xE6\x9C\xAC]");
  EXPECT_EQ(xformat("[%ls]", w), "[NX \xE6\x97\xA5\xE6\x9C\xAC]");
  EXPECT_EQ(xformat("[%5S]", u"ab"), "[   ab]");
  EXPECT_EQ(xformat("[%-4hs]", "ab"), "[ab  ]");
  EXPECT_EQ(xformat("[%C]", static_cast<int>(u'\u00e9')), "[\xC3\xA9]");
  EXPECT_EQ(xformat("[%s|%S]", kNullText, static_cast<const char16_t*>(nullptr)),
            "[(null)|(null)]");
  int n = 5;
  EXPECT_EQ(xformat("a%nb", &n), "ab");  // %n writes nothing
  EXPECT_EQ(n, 5);
  xstring s;
  s.Printf("%s#%d", "Client", 1);
  EXPECT_EQ(s, "Client#1");
}

}  // namespace
