// Folder scans on temporary folders: type filters, files and folders, the
// version modes, sorting with files before folders, results owned by the
// thread or the caller; the comparisons by table; the UI manager's hooks.

#include "coretools/objtype.h"
#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "ct_reports.h"
#include "ct_testutil.h"
#include "pfainternal.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using cttest::TempDir;
using cttest::wide;
using cttest::writeFile;

// An entry as a test reads it: name, extension and version; a folder by
// its last path component and a '/'.
std::string entryText(const pfa* e) {
    char text[PFA_TEXT_CAP] = "";
    if (e->obj_type == PFA_TYPE_DIR) {
        pfa_get_field(e, PFA_LOC3, text, PFA_TEXT_CAP);
        std::string path = text;
        path.pop_back();
        return path.substr(path.find_last_of('/') + 1) + "/";
    }
    pfa_get_file_name_mixed_case(e, 56, text, 0);
    return text;
}

std::vector<std::string> texts(pfa** list, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(entryText(list[i]));
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

struct Fixture {
    TempDir dir;
    pfa* folder;
    Fixture() {
        for (const char* f : {"a.prt.1", "a.prt.3", "a.prt.2", "B.PRT.5", "c.txt", "d.asm"})
            writeFile(dir.file(f), "x");
        for (const char* d : {"zdir", "adir"})
            std::filesystem::create_directory(dir.file(d));
        folder = pfa_new_dir_from_name(dir.path().c_str());
    }
    ~Fixture() { pfa_free_kdx_file(&folder); }
    // A scan through a filter text; the result read as texts.
    std::vector<std::string> scan(const char* filter, int mode, int version, int flags,
                                  int* status = nullptr) {
        pfa_type_filter f{};
        pfa_parse_type_filter(filter ? wide(filter).c_str() : nullptr, mode, version, &f);
        int count = -1;
        pfa** list = nullptr;
        const int s = pfa_scandir_all(folder, flags, &f, &count, &list);
        pfa_free_type_filter(&f);
        if (status)
            *status = s;
        EXPECT_FALSE(pfa_is_open(folder));
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(list[i]->flags & PFA_F_FROM_LISTING);
            char where[PFA_TEXT_CAP] = "";
            pfa_get_dir_text(list[i], where);
            EXPECT_NE(std::string(where), "") << entryText(list[i]);
        }
        return s == 0 ? texts(list, count) : std::vector<std::string>{};
    }
};

TEST(PfaScan, TypeFilters) {
    const int prt = obj_type_find_by_ext("prt");
    ASSERT_GE(prt, 0);
    const struct {
        const char* text;
        std::vector<std::string> patterns;
        std::vector<int> typed;
    } rows[] = {
        {"*.prt,*.zz9", {"*.prt", "*.zz9"}, {1, 0}},
        {"*.prt*", {"*.prt*"}, {1}},
        {"a*,,b?", {"a*", "b?"}, {0, 0}},
        {"*", {}, {}},
        {"Select Dir", {}, {}},
        {"", {}, {}},
    };
    for (const auto& r : rows) {
        pfa_type_filter f{};
        EXPECT_EQ(pfa_parse_type_filter(wide(r.text).c_str(), 3, 4, &f), 0);
        ASSERT_EQ(f.count, static_cast<int>(r.patterns.size())) << r.text;
        for (int i = 0; i < f.count; ++i) {
            EXPECT_EQ(f.patterns[i], r.patterns[i]) << r.text;
            EXPECT_EQ(f.typed[i], r.typed[i]) << r.text;
        }
        EXPECT_EQ(f.mode, 3);
        EXPECT_EQ(f.version, 4);
        pfa_free_type_filter(&f);
        EXPECT_EQ(f.patterns, nullptr);
    }
}

TEST(PfaScan, FiltersVersionsAndOrder) {
    Fixture fx;
    const struct {
        const char* filter;
        int mode;
        int version;
        int flags;
        std::vector<std::string> expected;  // in order when sorted (0x8)
        bool ordered;
    } rows[] = {
        // Names compare without case here, so B.PRT.5 matches *.prt.
        {"*.prt", 3, 0, 0x2, {"B.PRT.5", "a.prt.1", "a.prt.2", "a.prt.3"}, false},
        {"*.prt,*.asm", 3, 0, 0x2, {"B.PRT.5", "a.prt.1", "a.prt.2", "a.prt.3", "d.asm"}, false},
        {"*.prt", 3, 0, 0x6, {"B.PRT.5", "a.prt.1", "a.prt.2", "a.prt.3", "adir/", "zdir/"}, false},
        {nullptr, 3, 0, 0x4, {"adir/", "zdir/"}, false},
        // Sorted: files before folders, native names lower-cased, versions.
        {nullptr,
         3,
         0,
         0xE,
         {"a.prt.1", "a.prt.2", "a.prt.3", "B.PRT.5", "c.txt", "d.asm", "adir/", "zdir/"},
         true},
        // Newest only: one entry per name, with the highest version.
        {"*.prt", 1, 0, 0xA, {"a.prt.3", "B.PRT.5"}, true},
        {"*.prt", 1, 0, 0x2, {"B.PRT.5", "a.prt.3"}, false},
        // Mode 0: the filter's version only.
        {"*.prt", 0, 2, 0x2, {"a.prt.2"}, false},
    };
    for (const auto& r : rows) {
        const auto got = fx.scan(r.filter, r.mode, r.version, r.flags | 0x1000);
        EXPECT_EQ(r.ordered ? got : sorted(got), r.expected)
            << (r.filter ? r.filter : "(none)") << " mode " << r.mode << " flags " << r.flags;
    }
}

TEST(PfaScan, ResultsOwnedByTheThreadOrTheCaller) {
    Fixture fx;
    int count = 0;
    pfa** first = nullptr;
    ASSERT_EQ(pfa_scandir_filtered(fx.folder, 0x6, nullptr, &count, &first, 3), 0);
    EXPECT_EQ(count, 8);
    int again = 0;
    pfa** second = nullptr;
    ASSERT_EQ(pfa_scandir_filtered(fx.folder, 0x2, u"*.txt", &again, &second, 3), 0);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(second, first);  // the thread's array, reused
    EXPECT_EQ(entryText(second[0]), "c.txt");

    pfa** owned = nullptr;
    ASSERT_EQ(pfa_scandir_filtered(fx.folder, 0x1002, u"*.asm", &count, &owned, 3), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(pfa_scandir_filtered(fx.folder, 0x2, u"*.prt", &again, &second, 3), 0);
    EXPECT_EQ(entryText(owned[0]), "d.asm");  // untouched by the thread's next scan
    pfa_free_kdx_file(&owned[0]);
    rlsmem(owned);

    // Left open when asked, with the entries' details at hand; a folder that
    // is open already cannot be scanned.
    pfa_type_filter asm_{};
    pfa_parse_type_filter(u"*.asm", 3, 0, &asm_);
    ASSERT_EQ(pfa_scandir(fx.folder, 0x12, &asm_, 1, &count, &owned), 0);
    pfa_free_type_filter(&asm_);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(pfa_is_open(fx.folder));
    pfa_entry_details details{};
    int status = -1;
    EXPECT_EQ(pfafs_get_entry_details(fx.folder, fx.folder->stream, owned[0], &status, &details),
              1);
    EXPECT_EQ(details.size, 1);
    EXPECT_EQ(pfa_scandir_filtered(fx.folder, 0x2, nullptr, &count, &owned, 3), PFA_E_CANT_OPEN);
    pfa_close(fx.folder);
    EXPECT_EQ(pfa_scandir_filtered(fx.folder, 0x2, nullptr, nullptr, &owned, 3),
              PFA_E_INVALID_INPUT);
    pfa* missing = pfa_new_dir_from_name(fx.dir.file("missing").c_str());
    EXPECT_EQ(pfa_scandir_filtered(missing, 0x2, nullptr, &count, &owned, 3), 0);
    EXPECT_EQ(count, 0);  // an unreadable folder lists as empty
    pfa_free_kdx_file(&missing);
}

TEST(PfaScan, NamesOfAFolderWithoutVersions) {
    Fixture fx;
    writeFile(fx.dir.file("e.txt"), "x");
    wchar16** names = nullptr;
    EXPECT_EQ(pfa_list_dir_names_w(wide(fx.dir.path()).c_str(), "*.txt", 56, &names), 2);
    std::vector<std::u16string> got;
    for (int i = 0; i < xar_count(names); ++i) {
        got.push_back(names[i]);
        rlsmem(names[i]);
    }
    xar_free(&names);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::u16string>{u"c.txt", u"e.txt"}));
    // Unversioned only: the part files all carry versions.
    EXPECT_EQ(pfa_list_dir_names_w(wide(fx.dir.path()).c_str(), "*.prt", 56, &names), 0);
    xar_free(&names);
}

// A filter too long for the 260-unit wide filter is refused (no names), never
// written past it or cut.
TEST(PfaScan, NamesRefuseAFilterLongerThanItsRoom) {
    Fixture fx;
    struct Row {
        size_t bytes;  // of the whole filter
        bool taken;
    };
    const Row rows[] = {{258, true}, {259, true}, {260, false}, {261, false}, {600, false}};
    for (const Row& r : rows) {
        // "*.txt" and a pattern no name here matches.
        const std::string filter = "*.txt," + std::string(r.bytes - 6, 'z');
        wchar16** names = nullptr;
        SCOPED_TRACE(r.bytes);
        const int got =
            pfa_list_dir_names_w(wide(fx.dir.path()).c_str(), filter.c_str(), 56, &names);
        EXPECT_EQ(got, r.taken ? 1 : 0);
        for (int i = 0; i < xar_count(names); ++i) {
            EXPECT_EQ(std::u16string(names[i]), u"c.txt");
            rlsmem(names[i]);
        }
        xar_free(&names);
    }
}

// Handles by text: "d:name" is a folder, "name.ext.N|private" a file.
pfa* handle(const std::string& text) {
    pfa* h = nullptr;
    pfa_alloc_kdx_file(&h);
    if (text.rfind("d:", 0) == 0) {
        pfa_put_full_name(h, ("/top/" + text.substr(2) + "/").c_str());
        pfa_put_obj_type(h, PFA_TYPE_DIR);
        return h;
    }
    const size_t bar = text.find('|');
    pfa_parse_name_ex(h, 0, text.substr(0, bar).c_str(), 0, 0);
    if (bar != std::string::npos)
        pfa_put_field(h, PFA_PRIVATE, text.substr(bar + 1).c_str());
    return h;
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(PfaScan, ComparisonsByTable) {
    cttest::ReportCapture reports;
    const struct {
        const char* a;
        const char* b;
        int names, all, strings;
    } rows[] = {
        {"z.txt", "d:a", -1, -1, -1},       // files before folders
        {"d:b", "d:a", 1, 1, 1},            // folders by their own name
        {"A.prt", "b.prt", -1, -1, -1},     // native names lower-cased
        {"Z.txt", "a.txt", -1, -1, -1},     // others compared as they are
        {"a.prt.2", "a.prt.7", 0, -1, -1},  // versions
        {"a.prt.9", "a.prt.7", 0, 1, 1},    //
        {"a.prt|x", "a.prt|y", 0, -1, -1},  // private parts differ
        {"a.prt|y", "a.prt|x", 0, -1, 1},   // ... compared as text by the second
        {"a.prt|x", "a.prt|x", 0, 0, 0},    // duplicates
    };
    for (const auto& r : rows) {
        pfa* a = handle(r.a);
        pfa* b = handle(r.b);
        EXPECT_EQ(sign(pfautl_comp_names(a, b)), r.names) << r.a << " " << r.b;
        EXPECT_EQ(sign(pfautl_comp_all_versions(a, b)), r.all) << r.a << " " << r.b;
        EXPECT_EQ(sign(pfautl_comp_string_versions(a, b)), r.strings) << r.a << " " << r.b;
        pfa_free_kdx_file(&a);
        pfa_free_kdx_file(&b);
    }
    EXPECT_TRUE(reports.reported("pfautl_comp_all_versions", "duplicates in file list!"));

    pfa* held = handle("a.prt.2");
    pfa* newer = handle("a.prt.5");
    pfa* folder = handle("d:a.prt");
    EXPECT_EQ(pfautl_comp_newest_version(held, newer), 0);
    EXPECT_EQ(held->version, 5);
    pfa* older = handle("a.prt.1");
    EXPECT_EQ(pfautl_comp_newest_version(newer, older), 0);
    EXPECT_EQ(newer->version, 5);  // an older one changes nothing
    EXPECT_EQ(pfautl_comp_newest_version(folder, folder), -1);

    std::vector<pfa*> list = {handle("b.txt"), handle("d:x"), handle("a.prt.3"), handle("a.prt.1")};
    EXPECT_EQ(pfa_sort_by_version(list.data(), static_cast<int>(list.size())), 0);
    EXPECT_EQ(texts(list.data(), static_cast<int>(list.size())),
              (std::vector<std::string>{"a.prt.1", "a.prt.3", "b.txt", "x/"}));
    for (pfa* p : list)
        pfa_free_kdx_file(&p);
    for (pfa** p : {&held, &newer, &older, &folder})
        pfa_free_kdx_file(p);
}

int gTopCalls = 0;
int top(void*, int) { return ++gTopCalls; }
int parentOf(const pfa*, pfa*) { return 14; }

TEST(PfaScan, OneUserInterfaceManager) {
    pfa* a = handle("a.txt");
    EXPECT_EQ(pfa_ui_mgr_parent(a, a), PFA_E_NOT_FOUND);  // none registered
    EXPECT_EQ(pfa_ui_mgr_top_folders(nullptr, 0), 0);
    pfa_register_ui_mgr(top, nullptr, nullptr, parentOf);
    EXPECT_EQ(pfa_ui_mgr_top_folders(nullptr, 0), 0);
    EXPECT_EQ(gTopCalls, 1);
    EXPECT_EQ(pfa_ui_mgr_parent(a, a), 14);
    {
        cttest::ReportCapture reports;
        pfa_register_ui_mgr(top, nullptr, nullptr, nullptr);
        EXPECT_TRUE(reports.reported("pfa_register_ui_mgr", "tried to register multiple ui mgrs"));
    }
    EXPECT_EQ(pfa_ui_mgr_parent(a, a), 14);  // unchanged
    pfa_register_ui_mgr(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(pfa_ui_mgr_parent(a, a), PFA_E_NOT_FOUND);
    pfa_free_kdx_file(&a);
}

}  // namespace
