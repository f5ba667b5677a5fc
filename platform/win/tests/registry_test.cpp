// The file-backed registry (winshim/registry.h): names without case, value types,
// concurrent writers under the store's lock, seeded files, hostile names, failed
// writes, environment expansion and the store's root.
//
// Divisions, in order:
//   1. The fixture
//   2. Values, types and names
//   3. Concurrent writers
//   4. Seeded files, deletion and enumeration
//   5. Hostile names and failed writes
//   6. Environment expansion and the store's root

#include "winshim/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "tempdir.h"
#include "winshim/codepage.h"
#include "winshim/syscall.h"

namespace fs = std::filesystem;

// ===========================================================================
// 1. The fixture
// ===========================================================================

namespace {

// Gives each test a store of its own through MHVX_REGISTRY_DIR. The store's folder sits one level
// below the temporary folder, so a file that got out of it by one step would still be seen by
// expectAllInsideRoot(). SetUp does not create the folder; that is left to the test's first write
// or to the files it seeds.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        mRoot = mTop + "/store";
        setenv("MHVX_REGISTRY_DIR", mRoot.c_str(), 1);
    }
    void TearDown() override { unsetenv("MHVX_REGISTRY_DIR"); }
    static std::u16string w(std::string_view s) { return winshim::toUtf16(s); }
    // Opens or creates a key and expects success; the caller closes the key. The disposition tells
    // the caller which of the two happened.
    HKEY create(HKEY root, std::string_view sub, DWORD* disposition = nullptr) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(root, w(sub).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &k, disposition),
                  ERROR_SUCCESS)
            << sub;
        return k;
    }
    LSTATUS setText(HKEY k, std::string_view name, std::string_view text, DWORD type = REG_SZ) {
        std::u16string v = w(text);
        // The size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
        return RegSetValueExW(k, w(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                              static_cast<DWORD>((v.size() + 1) * 2));
    }
    // Asks for the size with no buffer first, then reads into a buffer of that size. The text must
    // end in a NUL, which is checked and then removed. Any failure of the first call gives
    // "<missing>", not just an absent value.
    std::string getText(HKEY k, std::string_view name, DWORD* type = nullptr) {
        DWORD size = 0;
        if (RegQueryValueExW(k, w(name).c_str(), nullptr, type, nullptr, &size) != ERROR_SUCCESS)
            return "<missing>";
        std::u16string buf(size / 2, u'\0');
        EXPECT_EQ(RegQueryValueExW(k, w(name).c_str(), nullptr, type,
                                   reinterpret_cast<BYTE*>(buf.data()), &size),
                  ERROR_SUCCESS);
        EXPECT_FALSE(buf.empty());
        EXPECT_EQ(buf.back(), u'\0');
        buf.pop_back();
        return winshim::toUtf8(buf);
    }
    // Every file of the store lies under its root (no escape by name).
    void expectAllInsideRoot() {
        // Walks the folder above the store, since a walk of the store itself could not meet a file
        // beside it. The test for position 0 makes rfind a prefix check.
        for (auto& e : fs::recursive_directory_iterator(mTop)) {
            std::string p = e.path().string();
            EXPECT_EQ(p.rfind(mRoot, 0), 0u) << p;
        }
    }
    TempDir mTemp;
    std::string mTop = mTemp.path();
    std::string mRoot;
};

// ===========================================================================
// 2. Values, types and names
// ===========================================================================

TEST_F(RegistryTest, CreateSetQueryIgnoringCase) {
    DWORD disp = 0;
    HKEY k = create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Unigraphics Solutions\\NX\\4.0", &disp);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    ASSERT_EQ(setText(k, "UGII_BASE_DIR", "C:\\Program Files\\UGS\\NX 4.0"), ERROR_SUCCESS);
    RegCloseKey(k);
    // The store is readable text at the documented place.
    std::ifstream f(mRoot +
                    "/HKEY_LOCAL_MACHINE/SOFTWARE/Unigraphics Solutions/NX/4.0/@UGII_BASE_DIR");
    std::stringstream ss;
    ss << f.rdbuf();
    // A value is a file in its key's folder, named "@" and the value's name, with the type on the
    // first line and the text after it.
    EXPECT_EQ(ss.str(), "REG_SZ\nC:\\Program Files\\UGS\\NX 4.0\n");

    HKEY again = create(HKEY_LOCAL_MACHINE, "software\\UNIGRAPHICS SOLUTIONS\\nx\\4.0", &disp);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    DWORD type = 0;
    EXPECT_EQ(getText(again, "ugii_base_dir", &type), "C:\\Program Files\\UGS\\NX 4.0");
    EXPECT_EQ(type, REG_SZ);
    // Writing through another case keeps the name it was created with.
    ASSERT_EQ(setText(again, "Ugii_Base_Dir", "D:\\NX"), ERROR_SUCCESS);
    // The counters start at values the call has to change, 0 for one value and 9 for no subkeys,
    // so a result that was never written shows up.
    DWORD values = 0, subkeys = 9;
    ASSERT_EQ(RegQueryInfoKeyW(again, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               &values, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // A second file for "Ugii_Base_Dir" would be counted as a second value here.
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(subkeys, 0u);
    char16_t name[64];
    // Going in, this is the buffer's room in characters; coming out, it is the name's length
    // without the terminator, which is how the string below is cut.
    DWORD cch = 64;
    ASSERT_EQ(RegEnumValueW(again, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, cch), u"UGII_BASE_DIR");
    EXPECT_EQ(getText(again, "UGII_BASE_DIR"), "D:\\NX");
    RegCloseKey(again);

    HKEY missing = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Nobody", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
}

TEST_F(RegistryTest, ValueTypesAndBuffers) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Zerith");
    DWORD v = 0xDEADBEEF;
    ASSERT_EQ(RegSetValueExW(k, u"NoDrives", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(setText(k, "Path", "%MHVX_TEST_HOME%\\bin", REG_EXPAND_SZ), ERROR_SUCCESS);
    // Text written without its terminator is answered with one.
    std::u16string raw = u"abc";
    // The 6 bytes are the three characters alone. A null name means the key's default value, which
    // getText reads below under the empty name, and its check of the last character proves the
    // added terminator.
    ASSERT_EQ(RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(raw.data()), 6),
              ERROR_SUCCESS);
    const BYTE bin[] = {0, 1, 0xFE, 0xFF};
    ASSERT_EQ(RegSetValueExW(k, u"bin", 0, REG_BINARY, bin, 4), ERROR_SUCCESS);

    DWORD type = 0, out = 0, size = 4;
    ASSERT_EQ(
        RegQueryValueExW(k, u"nodrives", nullptr, &type, reinterpret_cast<BYTE*>(&out), &size),
        ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(out, 0xDEADBEEFu);
    EXPECT_EQ(getText(k, "PATH", &type), "%MHVX_TEST_HOME%\\bin");
    EXPECT_EQ(type, REG_EXPAND_SZ);
    EXPECT_EQ(getText(k, ""), "abc");
    BYTE got[8];
    // Two bytes are too few for four: the call fails and puts the needed size in the variable,
    // which then serves as the room for the next call.
    size = 2;
    EXPECT_EQ(RegQueryValueExW(k, u"bin", nullptr, &type, got, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);
    ASSERT_EQ(RegQueryValueExW(k, u"bin", nullptr, &type, got, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(got, bin, 4), 0);
    EXPECT_EQ(RegQueryValueExW(k, u"absent", nullptr, &type, got, &size), ERROR_FILE_NOT_FOUND);
    // Deletion finds its value without regard to case, as reading does.
    EXPECT_EQ(RegDeleteValueW(k, u"BIN"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(k, u"bin", nullptr, &type, got, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
}

// A multi-string is answered exactly as it was given, however often it is
// written back.
TEST_F(RegistryTest, MultiStringRoundTripsUnchanged) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Multi");
    // Lengths are given because a NUL would end a plain literal early. Apart from the usual form
    // with two final NULs, the list has a single NUL, texts with too few or too many terminators,
    // and no data at all.
    const std::u16string cases[] = {
        std::u16string(u"a\0bc\0\0", 6),
        std::u16string(u"\0\0", 2),
        std::u16string(u"\0", 1),
        std::u16string(u"one\0", 4),
        std::u16string(u"x\0\0\0", 4),
        std::u16string(u"ab", 2),
        std::u16string(),
    };
    for (const auto& data : cases) {
        std::u16string given = data;
        // The answer of one round is the input of the next, so a terminator added on the way would
        // show as growth: "ab" has 4 bytes and must still have 4 after the third round.
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(RegSetValueExW(k, u"List", 0, REG_MULTI_SZ,
                                     reinterpret_cast<const BYTE*>(given.data()),
                                     static_cast<DWORD>(given.size() * 2)),
                      ERROR_SUCCESS);
            DWORD type = 0, size = 0;
            ASSERT_EQ(RegQueryValueExW(k, u"list", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
            std::u16string got(size / 2, u'\0');
            ASSERT_EQ(RegQueryValueExW(k, u"list", nullptr, &type,
                                       reinterpret_cast<BYTE*>(got.data()), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(type, REG_MULTI_SZ);
            EXPECT_EQ(size, data.size() * 2)
                << "case " << winshim::toUtf8(data) << ", round " << round;
            EXPECT_EQ(got, data) << "round " << round;
            given = got;
        }
    }
    // The usual form stays readable text in the file.
    ASSERT_EQ(
        RegSetValueExW(k, u"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(cases[0].data()),
                       static_cast<DWORD>(cases[0].size() * 2)),
        ERROR_SUCCESS);
    std::ifstream in(mRoot + "/HKEY_CURRENT_USER/Software/Multi/@List");
    std::string head;
    std::getline(in, head);
    EXPECT_EQ(head, "REG_MULTI_SZ");
    RegCloseKey(k);
}

// A value file past the read limit is an error, never a value cut short.
TEST_F(RegistryTest, OversizedValueFileIsAnError) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Big");
    std::string file = mRoot + "/HKEY_CURRENT_USER/Software/Big/@Huge";
    { std::ofstream(file) << "REG_SZ\n"; }
    // Sparse: the text continues with NULs past 64 MiB.
    for (std::uintmax_t over : {std::uintmax_t{1}, std::uintmax_t{20000}}) {
        // The limit is 64 MiB, or 67108864 bytes; the sizes tried are one byte and 20000 bytes
        // above it. The file grows without its blocks being written, which keeps the test quick.
        fs::resize_file(file, (std::uintmax_t{64} << 20) + over);
        DWORD type = 0, size = 0;
        // Even a call that asks only for the size must fail, because a size taken from a shortened
        // read would be wrong.
        EXPECT_EQ(RegQueryValueExW(k, u"Huge", nullptr, &type, nullptr, &size), ERROR_INVALID_DATA)
            << over;
        WCHAR name[16];
        DWORD cch = 16;
        size = 0;
        // Enumeration reports the same error when it is asked for the data size.
        EXPECT_EQ(RegEnumValueW(k, 0, name, &cch, nullptr, &type, nullptr, &size),
                  ERROR_INVALID_DATA)
            << over;
    }
    // A small value beside it is still read.
    std::u16string v = u"ok";
    ASSERT_EQ(RegSetValueExW(k, u"Small", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), 6),
              ERROR_SUCCESS);
    EXPECT_EQ(getText(k, "small"), "ok");
    RegCloseKey(k);
}

// Names compare one code point to one code point (the Windows rule).
TEST_F(RegistryTest, NamesCompareBySimpleFolding) {
    // The literal is split because the hex escape would otherwise take the "e" as another digit.
    HKEY k = create(HKEY_CURRENT_USER,
                    "Software\\Stra\xC3\x9F"
                    "e");
    ASSERT_EQ(setText(k, "Ma\xC3\x9F", "1"), ERROR_SUCCESS);
    // Full folding would turn the sharp s into "ss" and find the value; the simple rule compares
    // one code point with one, so "MASS" is a different name.
    EXPECT_EQ(getText(k, "MASS"), "<missing>");
    EXPECT_EQ(getText(k, "MA\xE1\xBA\x9E"), "1");       // capital sharp s
    ASSERT_EQ(setText(k, "MASS", "2"), ERROR_SUCCESS);  // a value of its own
    EXPECT_EQ(getText(k, "ma\xC3\x9F"), "1");
    EXPECT_EQ(getText(k, "mass"), "2");
    RegCloseKey(k);
    HKEY o = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, w("SOFTWARE\\STRASSE").c_str(), 0, KEY_READ, &o),
              ERROR_FILE_NOT_FOUND);
    // The capital sharp s folds to the small one, a single code point on each side, so this
    // spelling opens the key that "STRASSE" did not.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                            w("SOFTWARE\\STRA\xE1\xBA\x9E"
                              "E")
                                .c_str(),
                            0, KEY_READ, &o),
              ERROR_SUCCESS);
    RegCloseKey(o);
    DWORD disposition = 0;
    HKEY n = create(HKEY_CURRENT_USER, "Software\\Strasse", &disposition);
    // "Strasse" is a new key beside the one with the sharp s.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(n);
}

// ===========================================================================
// 3. Concurrent writers
// ===========================================================================

// Two writers at once. Writer A runs until it reaches the call table's
// `call` on a path ending in `suffix`; there writer B starts, and A goes on
// only once B has finished or has asked for the store's lock (then B must
// wait for A). Deterministic: no timing decides the order.
class Interleave {
public:
    // Runs writer A on the calling thread and B on a thread of its own. The call to stop at is
    // "mkdir" or "rename"; any other text means "unlink". Both bodies must have finished before
    // this returns, since they usually refer to the caller's locals.
    static void run(const char* call, std::string suffix, const std::function<void()>& a,
                    const std::function<void()>& b) {
        Interleave& s = state();
        s.mSuffix = std::move(suffix);
        s.mBody = b;
        // The state is shared by all runs, so the flags of an earlier run have to be cleared
        // before the hooks can be reached.
        s.mStarted = s.mBDone = s.mBAsked = false;
        s.mAThread = std::this_thread::get_id();
        // Declared outside the branches, so the flock hook stays in place until B has been joined;
        // B may still be waiting for the lock when a() returns.
        winshim::sys::ScopedOverride f("flock", &hookFlock);
        if (std::string(call) == "mkdir") {
            winshim::sys::ScopedOverride o("mkdir", &hookMkdir);
            a();
        } else if (std::string(call) == "rename") {
            winshim::sys::ScopedOverride o("rename", &hookRename);
            a();
        } else {
            winshim::sys::ScopedOverride o("unlink", &hookUnlink);
            a();
        }
        // There is no thread to join if A never came to the watched call; the check below then
        // reports it.
        if (s.mThread.joinable())
            s.mThread.join();
        EXPECT_TRUE(s.mStarted) << "writer A never reached " << call;
    }

private:
    // The hooks go into the call table as plain function pointers and carry no object, so they
    // find the running case through this single instance.
    static Interleave& state() {
        static Interleave s;
        return s;
    }
    // Set to true on B's thread alone, which lets hookFlock tell B's request for the lock from
    // A's.
    static bool& inB() {
        static thread_local bool b = false;
        return b;
    }
    // Called by the hooks just before the real call. On A's first matching path it starts B and
    // holds A there, in the middle of its work, until B is done or is asking for the lock.
    static void reached(const char* path) {
        Interleave& s = state();
        std::string p = path;
        // The thread is compared first, so B's own calls leave before mStarted is read and only A
        // touches that flag. The suffix "/Race/Twin" matches any path that ends in it, whatever
        // the temporary folder is called.
        if (std::this_thread::get_id() != s.mAThread || s.mStarted || p.size() < s.mSuffix.size() ||
            p.compare(p.size() - s.mSuffix.size(), s.mSuffix.size(), s.mSuffix) != 0)
            return;
        s.mStarted = true;
        s.mThread = std::thread([&s] {
            inB() = true;
            s.mBody();
            std::lock_guard<std::mutex> l(s.mMutex);
            s.mBDone = true;
            s.mCv.notify_all();
        });
        std::unique_lock<std::mutex> l(s.mMutex);
        // Waiting for B's end alone could hang: if A holds the store's lock, B cannot finish
        // before A goes on. B's request for the lock is therefore enough to let A continue.
        s.mCv.wait(l, [&s] { return s.mBDone || s.mBAsked; });
    }
    static int hookFlock(int fd, int op) {
        Interleave& s = state();
        // The request is announced before the real flock, because that call may block until A has
        // released the lock. Only exclusive requests count.
        if ((op & LOCK_EX) && inB()) {
            std::lock_guard<std::mutex> l(s.mMutex);
            s.mBAsked = true;
            s.mCv.notify_all();
        }
        return ::flock(fd, op);
    }
    static int hookMkdir(const char* p, mode_t m) {
        reached(p);
        return ::mkdir(p, m);
    }
    static int hookRename(const char* a, const char* b) {
        // The target is compared, since that is the value's final name and the one the test knows.
        reached(b);
        return ::rename(a, b);
    }
    static int hookUnlink(const char* p) {
        reached(p);
        return ::unlink(p);
    }

    std::string mSuffix;
    std::function<void()> mBody;
    bool mStarted = false, mBDone = false, mBAsked = false;
    std::thread::id mAThread;
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mCv;
};

TEST_F(RegistryTest, ConcurrentCreatesOfOneKeyMakeOneKey) {
    HKEY parent = create(HKEY_CURRENT_USER, "Software\\Race");
    HKEY a = nullptr, b = nullptr;
    // ERROR_SUCCESS is 0, so a start value of -1 keeps a call that never ran from looking like a
    // success.
    LSTATUS ra = -1, rb = -1;
    // A is stopped after it has found no "Twin" and before it makes the folder. If looking up and
    // making were not under one lock, B would find nothing either and make "TWIN" as a second
    // folder.
    Interleave::run(
        "mkdir", "/Race/Twin",
        [&] {
            ra = RegCreateKeyExW(parent, u"Twin", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &a,
                                 nullptr);
        },
        [&] {
            rb = RegCreateKeyExW(parent, u"TWIN", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &b,
                                 nullptr);
        });
    ASSERT_EQ(ra, ERROR_SUCCESS);
    ASSERT_EQ(rb, ERROR_SUCCESS);
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(parent, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 1u);
    // Writing through one key and reading through the other shows that both lead to the same
    // folder.
    ASSERT_EQ(setText(a, "v", "through a"), ERROR_SUCCESS);
    EXPECT_EQ(getText(b, "V"), "through a");
    RegCloseKey(a);
    RegCloseKey(b);
    RegCloseKey(parent);
}

TEST_F(RegistryTest, ConcurrentSetsOfOneValueMakeOneValue) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Race");
    LSTATUS ra = -1, rb = -1;
    // A is held just before its file is moved into place. Without the lock B would not see "@Twin"
    // yet and would create "@TWIN" beside it.
    Interleave::run(
        "rename", "/Race/@Twin", [&] { ra = setText(k, "Twin", "a"); },
        [&] { rb = setText(k, "TWIN", "b"); });
    ASSERT_EQ(ra, ERROR_SUCCESS);
    ASSERT_EQ(rb, ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, 1u);
    EXPECT_EQ(getText(k, "twin"), "b");  // B waited for A, so B's write is the last
    RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteKeyIsNotUndoneByAConcurrentValue) {
    HKEY parent = create(HKEY_CURRENT_USER, "Software\\Race");
    HKEY k = create(parent, "Doomed");
    ASSERT_EQ(setText(k, "old", "1"), ERROR_SUCCESS);
    LSTATUS ra = -1, rb = -1;
    // A is held in the middle of the deletion, before the old value's file goes. B writes through
    // a key that was opened earlier, and must be told that the key is gone instead of bringing its
    // folder back.
    Interleave::run(
        "unlink", "/Doomed/@old", [&] { ra = RegDeleteKeyW(parent, u"Doomed"); },
        [&] { rb = setText(k, "new", "2"); });
    EXPECT_EQ(ra, ERROR_SUCCESS);
    EXPECT_EQ(rb, ERROR_KEY_DELETED);
    HKEY o = nullptr;
    EXPECT_EQ(RegOpenKeyExW(parent, u"Doomed", 0, KEY_READ, &o), ERROR_FILE_NOT_FOUND);
    RegCloseKey(k);
    RegCloseKey(parent);
}

// A writer of another process that holds the store's lock holds off ours.
TEST_F(RegistryTest, WritersTakeTheStoreLock) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\Locked");
    HKEY sub = nullptr;
    // A flock lock belongs to the open file, not to the process, so this separate open conflicts
    // with the store's own just as another process would.
    int fd = ::open((mRoot + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    for (int op = 0; op < 4; ++op) {
        // Each writer call asks for the lock and fails while another holds it.
        static int refused;
        // Counted anew for each call. The variable is static because a lambda that becomes a plain
        // function pointer cannot capture a local.
        refused = 0;
        winshim::sys::ScopedOverride f(
            "flock", +[](int lfd, int lop) {
                // LOCK_NB turns waiting into a refusal. The lock is held by this same thread, so a
                // blocking request would never return.
                int r = ::flock(lfd, lop | LOCK_NB);
                if (r != 0 && errno == EWOULDBLOCK)
                    ++refused;
                return r;
            });
        // The four rounds are setting a value, deleting a value, deleting the key itself through
        // the empty name, and creating a subkey.
        LSTATUS r = op == 0   ? setText(k, "v", "x")
                    : op == 1 ? RegDeleteValueW(k, u"v")
                    : op == 2 ? RegDeleteKeyW(k, u"")
                              : RegCreateKeyExW(k, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                                &sub, nullptr);
        EXPECT_NE(r, ERROR_SUCCESS) << op;
        // Exactly one refusal means that the call asked for the lock once and gave up, with no
        // second attempt.
        EXPECT_EQ(refused, 1) << op;
    }
    ::close(fd);
    // With the descriptor closed the lock is free and the same write succeeds.
    EXPECT_EQ(setText(k, "v", "x"), ERROR_SUCCESS);
    // The refused creation left no subkey behind, so the key can go, together with the value just
    // set.
    EXPECT_EQ(RegDeleteKeyW(k, u""), ERROR_SUCCESS);
    RegCloseKey(k);
}

// ===========================================================================
// 4. Seeded files, deletion and enumeration
// ===========================================================================

TEST_F(RegistryTest, SeededFilesAreRead) {
    fs::create_directories(mRoot + "/HKEY_CURRENT_USER/Software/Seed");
    // These files are written by hand, without the registry calls, so they show what text the
    // reader accepts: numbers in decimal, text as UTF-8, and "hex(9)" for a type without a name
    // here, with its bytes in hex.
    std::ofstream(mRoot + "/HKEY_CURRENT_USER/Software/Seed/@Count") << "REG_DWORD\n42\n";
    std::ofstream(mRoot + "/HKEY_CURRENT_USER/Software/Seed/@Name") << "REG_SZ\nJ\xC3\xA4ger\n";
    std::ofstream(mRoot + "/HKEY_CURRENT_USER/Software/Seed/@Broken")
        << "REG_DWORD\nnot a number\n";
    std::ofstream(mRoot + "/HKEY_CURRENT_USER/Software/Seed/@Odd") << "hex(9)\n01 02\n";
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\seed", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD type, n = 0, size = 4;
    ASSERT_EQ(RegQueryValueExW(k, u"count", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(n, 42u);
    EXPECT_EQ(getText(k, "name"), "J\xC3\xA4ger");
    // The calls overwrite the size, so it is set again before each read.
    size = 4;
    // The type line is valid but the text is no number, so the read is an error and not a 0.
    EXPECT_EQ(RegQueryValueExW(k, u"Broken", nullptr, &type, reinterpret_cast<BYTE*>(&n), &size),
              ERROR_INVALID_DATA);
    BYTE b[2];
    size = 2;
    ASSERT_EQ(RegQueryValueExW(k, u"odd", nullptr, &type, b, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, 9u);
    EXPECT_EQ(b[1], 2);
    RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteRemovesLeavesOnly) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\A\\B");
    ASSERT_EQ(setText(k, "v", "x"), ERROR_SUCCESS);
    RegCloseKey(k);
    // "A" still holds the subkey "B" and is refused. "B" has a value but no subkeys, and goes
    // together with that value.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"software\\a"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\b"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A\\b"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\A"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(mRoot + "/HKEY_CURRENT_USER/Software/A"));
    // Deleting a key leaves its parent in place, even when the parent is now empty.
    EXPECT_TRUE(fs::exists(mRoot + "/HKEY_CURRENT_USER/Software"));
}

TEST_F(RegistryTest, SubKeysEnumerateInNameOrder) {
    // Made in an order that is neither the expected one nor its reverse. Sorting by bytes would
    // give Beta, Zeta, alpha, so the result below also shows that the order ignores case.
    for (const char* n : {"Zeta", "alpha", "Beta"})
        RegCloseKey(create(HKEY_CLASSES_ROOT, std::string(".N\\") + n));
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".n", 0, KEY_READ, &k), ERROR_SUCCESS);
    std::vector<std::u16string> names;
    char16_t buf[32];
    for (DWORD i = 0;; ++i) {
        // Has to be reset in each round, because the call replaces the room with the length of the
        // name it returned.
        DWORD cch = 32;
        LSTATUS r = RegEnumKeyExW(k, i, buf, &cch, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        names.emplace_back(buf, cch);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"alpha", u"Beta", u"Zeta"}));
    RegCloseKey(k);
}

// ===========================================================================
// 5. Hostile names and failed writes
// ===========================================================================

TEST_F(RegistryTest, HostileNamesStayInsideTheStore) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\H");
    // Each name must become one plain file name. Slashes, backslashes and percent signs are
    // encoded wherever they stand, a dot or "@" at the start: ".." becomes "%2E.", and the later
    // dots of "../../../../escape" may stay because no slash is left to make them folders.
    struct Case {
        std::u16string name;
        const char* file;
    } cases[] = {
        {u"..", "@%2E."},     {u"../../../../escape", "@%2E.%2F..%2F..%2F..%2Fescape"},
        {u"a/b", "@a%2Fb"},   {u"a\\b", "@a%5Cb"},
        {u"100%", "@100%25"}, {u".hidden", "@%2Ehidden"},
        {u"@at", "@%40at"},
    };
    for (const auto& c : cases) {
        std::u16string v = u"x";
        ASSERT_EQ(RegSetValueExW(k, c.name.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(v.c_str()), 4),
                  ERROR_SUCCESS);
        EXPECT_TRUE(fs::is_regular_file(mRoot + "/HKEY_CURRENT_USER/Software/H/" + c.file))
            << c.file;
        EXPECT_EQ(getText(k, winshim::toUtf8(c.name)), "x");
    }
    // Key names: "\" separates, the rest is encoded.
    HKEY dots = create(k, "..\\..\\..\\..\\..\\out");
    ASSERT_NE(dots, nullptr);
    EXPECT_TRUE(
        fs::is_directory(mRoot + "/HKEY_CURRENT_USER/Software/H/%2E./%2E./%2E./%2E./%2E./out"));
    RegCloseKey(dots);
    // A NUL inside a name is encoded too.
    std::string enc;
    // The explicit length of 3 keeps the NUL and the "b" in the name; decoding must give back the
    // same three characters.
    ASSERT_TRUE(winshim::encodeRegistryName(std::u16string(u"a\0b", 3), enc));
    EXPECT_EQ(enc, "a%00b");
    EXPECT_EQ(winshim::decodeRegistryName(enc), std::u16string(u"a\0b", 3));
    // Names the store cannot hold are an error result, not a file.
    std::u16string tooLong(300, u'k');
    HKEY bad = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(k, tooLong.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
        ERROR_INVALID_PARAMETER);
    // A high surrogate without its partner is not valid UTF-16 and has no UTF-8 form.
    std::u16string lone = u"x\xD800y";
    EXPECT_EQ(RegSetValueExW(k, lone.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(u"x"), 4),
              ERROR_INVALID_PARAMETER);
    // Two backslashes in a row leave an empty key name between them, which is refused.
    EXPECT_EQ(RegCreateKeyExW(k, u"a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &bad, nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
    expectAllInsideRoot();
}

TEST_F(RegistryTest, FailedWriteLeavesTheOldValue) {
    HKEY k = create(HKEY_CURRENT_USER, "Software\\W");
    ASSERT_EQ(setText(k, "v", "old"), ERROR_SUCCESS);
    {
        // Stands in for a full disk: each write fails with ENOSPC. The leading plus turns the
        // lambda into the function pointer that the call table takes.
        auto full = +[](int, const void*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        winshim::sys::ScopedOverride o("write", full);
        EXPECT_EQ(setText(k, "v", "new"), ERROR_DISK_FULL);
    }
    // Read after the override has ended. The old text is still whole, so the failed write cannot
    // have gone into the value's own file.
    EXPECT_EQ(getText(k, "v"), "old");
    size_t files = 0;
    // Each regular file adds 1, so a leftover temporary file would make the count 2.
    for (auto& e : fs::directory_iterator(mRoot + "/HKEY_CURRENT_USER/Software/W"))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1u);  // no temporary left behind
    RegCloseKey(k);
    // A key that has been closed once is no longer a valid handle.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
}

// ===========================================================================
// 6. Environment expansion and the store's root
// ===========================================================================

TEST(ExpandEnvironment, Cases) {
    setenv("MHVX_TEST_HOME", "/home/u", 1);
    setenv("MhvxMixed", "m", 1);
    // An unknown name is copied as it stands, and its closing percent sign may open the next name:
    // in the case that starts with "a%", the sign after UNKNOWN_MHVX_VAR begins
    // "%MHVX_TEST_HOME%", which is then replaced. Names are found without regard to case.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%MHVX_TEST_HOME%\\bin", "/home/u\\bin"},
        {"%mhvx_test_home%", "/home/u"},
        {"%MHVXMIXED%", "m"},
        {"%UNKNOWN_MHVX_VAR%\\x", "%UNKNOWN_MHVX_VAR%\\x"},
        {"100% sure", "100% sure"},
        {"%%MHVX_TEST_HOME%", "%/home/u"},
        {"a%UNKNOWN_MHVX_VAR%MHVX_TEST_HOME%", "a%UNKNOWN_MHVX_VAR/home/u"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::u16string in = winshim::toUtf16(c.in);
        // With no buffer the call only measures. The count includes the terminator, so the empty
        // text needs 1.
        DWORD need = ExpandEnvironmentStringsW(in.c_str(), nullptr, 0);
        std::u16string out(need, u'#');
        ASSERT_EQ(ExpandEnvironmentStringsW(in.c_str(), out.data(), need), need) << c.in;
        EXPECT_EQ(out.back(), u'\0');
        out.pop_back();
        EXPECT_EQ(winshim::toUtf8(out), c.out) << c.in;
        // A buffer one character short must get the needed size and stay untouched, which the "#"
        // filling shows. The empty text is left out, because one less than 1 is no buffer at all.
        if (need > 1) {
            std::u16string small(need - 1, u'#');
            EXPECT_EQ(ExpandEnvironmentStringsW(in.c_str(), small.data(), need - 1), need);
            EXPECT_EQ(small, std::u16string(need - 1, u'#'));
        }
    }
    unsetenv("MHVX_TEST_HOME");
    unsetenv("MhvxMixed");
}

TEST(RegistryRoot, FollowsTheEnvironment) {
    // The fallbacks are removed one after another: without its own variable the root lies under
    // XDG_CONFIG_HOME, and without that under .config in HOME.
    unsetenv("MHVX_REGISTRY_DIR");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
    EXPECT_EQ(winshim::registryRoot(), "/tmp/xdg/mhvx/registry");
    unsetenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    // HOME may be missing where the tests run; the check is then skipped.
    if (home) {
        EXPECT_EQ(winshim::registryRoot(), std::string(home) + "/.config/mhvx/registry");
    }
    setenv("MHVX_REGISTRY_DIR", "/tmp/r", 1);
    // The variable's value is the root itself, with no "mhvx/registry" added to it.
    EXPECT_EQ(winshim::registryRoot(), "/tmp/r");
    unsetenv("MHVX_REGISTRY_DIR");
}

}  // namespace
