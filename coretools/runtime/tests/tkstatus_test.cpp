// The toolkit's status names, the value printers and MIME type registration
// against the registry store.

#include "coretools/tkstatus.h"

#include "coretools/pfa.h"

#include "ct_testutil.h"

#include "btk/env.h"
#include "btk/uwin.h"
#include "btk/xar.h"
#include "winshim/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cttest::readFile;

// Each group of codes is checked at its edges and in its gaps. A code without a name yields an
// empty string and not a null pointer, which the count below relies on when it reads the first
// character.
TEST(TkStatus, NamesByTable) {
    const std::vector<std::pair<int, const char*>> rows = {{0, "KDX_TK_NO_ERROR"},
                                                           {-1, "KDX_TK_GENERAL_ERROR"},
                                                           {-4, "KDX_TK_E_NOT_FOUND"},
                                                           {-24, "KDX_TK_CANT_OPEN"},
                                                           {-30, "KDX_TK_MSG_FMT_ERROR"},
                                                           {-39, "KDX_TK_E_IN_USE"},
                                                           {-40, ""},
                                                           {-41, "KDX_TK_BSPL_UNSUITABLE_DEGREE"},
                                                           {-63, "KDX_TK_CHECK_OMITTED"},
                                                           {-64, ""},
                                                           {-93, "KDX_TK_APP_XS_CALLBACKS"},
                                                           {-98, "KDX_TK_APP_NEW_VERSION"},
                                                           {-99, ""},
                                                           {1, ""}};
    for (const auto& [code, name] : rows)
        EXPECT_STREQ(kdx_tk_status_name(code), name) << code;
    int named = 0;
    // The sweep counts the named codes from -200 to 200. A name added or lost anywhere in that
    // range changes the total, even for a code that the table above does not list.
    for (int code = -200; code <= 200; ++code)
        named += kdx_tk_status_name(code)[0] ? 1 : 0;
    EXPECT_EQ(named, KDX_TK_STATUS_COUNT);
    // These two tie the enumerators to the table: one by its number, the other by looking its own
    // name up through the constant.
    EXPECT_EQ(KDX_TK_CANT_OPEN, -24);
    EXPECT_STREQ(kdx_tk_status_name(KDX_TK_APP_COMM_FAILURE), "KDX_TK_APP_COMM_FAILURE");
}

// Gives each test a temporary folder and a way to compare what a printer writes to a file with an
// expected string.
class Printers : public testing::Test {
protected:
    // What `print` wrote through a file handle.
    template <typename F>
    std::string printed(F print) {
        // All calls share one file name. Opening it for writing discards the earlier text, so each
        // result holds the output of one call only.
        const std::string path = mDir.path() + "/out.txt";
        pfa* out = pfa_open_name(path.c_str(), "wb", 0);
        EXPECT_NE(out, nullptr);
        print(out);
        // The handle is given up before the file is read, since output it still held back would be
        // missing from the result.
        pfa_dispose(&out);
        return readFile(path);
    }
    cttest::TempDir mDir;
};

TEST_F(Printers, IntArraysAndXarrays) {
    const int values[] = {1, 2, 3};
    EXPECT_EQ(printed([&](pfa* p) { pfa_print_int_array(p, "v", values, 3); }), "v[1, 2, 3]\n");
    // A count of 0 prints empty brackets; the values are not looked at.
    EXPECT_EQ(printed([&](pfa* p) { pfa_print_int_array(p, "v", values, 0); }), "v[]\n");
    // Starts with no elements, so the two appended values are the whole content.
    int* ints = static_cast<int*>(xar_alloc(0, sizeof(int), 4));
    for (int v : {7, -8})
        xar_append(&ints, 1, &v);
    EXPECT_EQ(printed([&](pfa* p) { pfa_print_xarray(p, "ints ", ints); }), "ints [7, -8]\n");
    // A null array is printed as a marker after the label, with no brackets.
    EXPECT_EQ(printed([&](pfa* p) { pfa_print_xarray(p, "none ", nullptr); }), "none <NULL>\n");
    // The elements are 8 bytes wide and not the size of an int, so the printer writes a marker
    // instead of reading the doubles as integers.
    double* reals = static_cast<double*>(xar_alloc(2, sizeof(double), 4));
    EXPECT_EQ(printed([&](pfa* p) { pfa_print_xarray(p, "reals ", reals); }), "reals <INVALID>\n");
    xar_free(&ints);
    xar_free(&reals);

    cttest::CapturedOutput console;
    // With a null stream the text goes to standard output, where the capture finds it.
    print_to_stream(nullptr, "%s=%d\n", "n", 4);
    EXPECT_EQ(console.take(), "n=4\n");
    // Formatted text is cut, not refused: of 2000 characters the first 1003 arrive.
    print_to_stream(nullptr, "%s", std::string(2000, 'p').c_str());
    EXPECT_EQ(console.take(), std::string(1003, 'p'));
}

// Points the registry store at a fresh temporary folder for each test, so keys made by one test
// are not seen by the next and the "<no key>" checks start from nothing.
class MimeRegistration : public testing::Test {
protected:
    void SetUp() override { btkPutEnv("MHVX_REGISTRY_DIR", mRoot.path().c_str()); }
    void TearDown() override { btkPutEnv("MHVX_REGISTRY_DIR", ""); }

    // Reads one string value below HKEY_CLASSES_ROOT; a null name means the key's default value. A
    // missing key and a missing value give different markers, so a test can tell a key that was
    // never made from one that was left without the value.
    static std::string value(const char* key, const char* name) {
        HKEY h = nullptr;
        if (uRegOpenKeyEx(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE, &h) != ERROR_SUCCESS)
            return "<no key>";
        // The buffer is zeroed and the query is offered one byte less than its size, so the text
        // is terminated whether or not the stored data is.
        char data[512] = {};
        DWORD size = sizeof data - 1;
        DWORD type = 0;
        const LSTATUS rc =
            uRegQueryValueEx(h, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        // Closed before the result is examined, so both ways out release the handle.
        RegCloseKey(h);
        if (rc != ERROR_SUCCESS)
            return "<no value>";
        // Going through c_str() cuts the text at its first terminator. Data stored with a trailing
        // zero and data stored without one therefore compare equal.
        return std::string(data, size).c_str();
    }

    cttest::TempDir mRoot;
};

TEST_F(MimeRegistration, MakesWhatIsMissingAndKeepsWhatExists) {
    // ".prt" belongs to someone already.
    HKEY h = nullptr;
    // The key has to exist before the registration runs, since the test is about what happens to
    // an extension that is already taken.
    ASSERT_EQ(uRegCreateKeyEx(HKEY_CLASSES_ROOT, ".prt", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    const char other[] = "OtherClass";
    // Stores 10 bytes, the text without its terminator.
    ASSERT_EQ(uRegSetValueEx(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(other),
                             sizeof other - 1),
              ERROR_SUCCESS);
    RegCloseKey(h);

    // The extensions lie in one block of fixed-width slots. The function gets the address of the
    // first slot and the count 3, and finds the others by stepping the slot width.
    const char extensions[3][MIME_EXTENSION_SLOT] = {"prt", "asm", "drw"};
    ASSERT_EQ(register_mime_type("application/x-model", "C:\\Program Files\\nx\\ugraf.exe",
                                 "Model file", "Model.File", "C:\\icons\\m.ico", extensions[0], 3),
              MIME_REGISTER_DONE);
    EXPECT_EQ(value(".prt", nullptr), "OtherClass");
    // An existing extension key is left alone as a whole: it keeps its class and does not gain a
    // content type either.
    EXPECT_EQ(value(".prt", "Content Type"), "<no value>");
    EXPECT_EQ(value(".asm", nullptr), "Model.File");
    EXPECT_EQ(value(".drw", "Content Type"), "application/x-model");
    // The content type's entry takes the first extension of the list, with a dot put in front,
    // although the key of that extension was not touched.
    EXPECT_EQ(value("MIME\\Database\\Content Type\\application/x-model", "Extension"), ".prt");
    EXPECT_EQ(value("Model.File", nullptr), "Model file");
    // Both the program and the file argument are quoted, so blanks stay inside them.
    EXPECT_EQ(value("Model.File\\shell\\open\\command", nullptr),
              "\"C:\\Program Files\\nx\\ugraf.exe\" \"%1\"");
    EXPECT_EQ(value("Model.File\\DefaultIcon", nullptr), "C:\\icons\\m.ico");

    // A second registration leaves the existing keys as they are.
    ASSERT_EQ(register_mime_type("application/x-model", "other.exe", "Changed", "Model.File",
                                 "other.ico", extensions[0], 3),
              MIME_REGISTER_DONE);
    // The call reports success, yet the description and the icon keep the values of the first
    // registration.
    EXPECT_EQ(value("Model.File", nullptr), "Model file");
    EXPECT_EQ(value("Model.File\\DefaultIcon", nullptr), "C:\\icons\\m.ico");
}

TEST_F(MimeRegistration, BadCountsAndExtensions) {
    // Two slots of 4 bytes: "prt" with its terminator, then "asmx", which fills its slot. The
    // literal's own terminator lies after the second slot and does not count.
    const char extensions[] = "prt\0asmx";
    // A negative count is refused, while a count of 0 is accepted and creates no class key.
    EXPECT_EQ(register_mime_type("t", "p", "d", "C", nullptr, extensions, -1),
              MIME_REGISTER_BAD_COUNT);
    EXPECT_EQ(register_mime_type("t", "p", "d", "C", nullptr, extensions, 0), MIME_REGISTER_DONE);
    EXPECT_EQ(value("C", nullptr), "<no key>");
    // The second slot has four characters and no terminator.
    EXPECT_EQ(register_mime_type("t", "p", "d", "C", nullptr, extensions, 2),
              MIME_REGISTER_BAD_COUNT);
    // The first slot was valid, but its key is missing too: the slots are checked before anything
    // is written, so a refused call leaves no partial registration.
    EXPECT_EQ(value(".prt", nullptr), "<no key>");
    // Without an icon no icon key is made.
    EXPECT_EQ(register_mime_type("t", "p", "d", "C", nullptr, extensions, 1), MIME_REGISTER_DONE);
    EXPECT_EQ(value("C\\DefaultIcon", nullptr), "<no key>");
    // The other keys are still made when the icon is null.
    EXPECT_EQ(value("C\\shell\\open\\command", nullptr), "\"p\" \"%1\"");
}

}  // namespace
