// Host, user and machine identity.
//
// Divisions, in order:
//   1. Computer and display host
//   2. Host look-ups
//   3. Machine description
//   4. User name
//   5. Release stamps

#include "coretools/identity.h"

#include "coretools/fileversions.h"
#include "coretools/memutil.h"
#include "coretools/runmode.h"
#include "coretools/text.h"

#include "ct_testutil.h"

#include "btk/env.h"
#include "btk/time.h"
#include "btk/uwin.h"
#include "winshim/syscall.h"
#include "winshim/sysinfo.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using cttest::narrowOf;

// Pins down how host, user, machine and file release are found, using steered inputs: environment
// variables, a temporary registry directory, a fake resolver and clock, and replaced system calls.
// Several answers are cached for the whole process, so a changed input may show only after
// identity_reset_caches(), which the fixture calls before and after a test. HostCache extends the
// fixture with a resolver that counts its calls, which is how its tests tell a cache hit from a
// miss.
class Identity : public testing::Test {
protected:
    void SetUp() override {
        identity_reset_caches();
        // Registry keys made by a test land in its own temporary directory, so they cannot reach
        // the next test.
        btkPutEnv("MHVX_REGISTRY_DIR", mRegistry.path().c_str());
    }
    void TearDown() override {
        identity_reset_caches();
        // These settings belong to the process, not to the fixture object, and a later test would
        // inherit them. HostCache has no TearDown of its own and relies on this one to drop its
        // resolver and clock.
        winshim::setResolver(nullptr);
        winshim::setWSAStartupFailure(0);
        winshim::resetVersionInfo();
        winshim::setProcessorType(0);
        btkSetClock(nullptr);
        unsetenv("MHVX_REGISTRY_DIR");
    }
    cttest::TempDir mRegistry;
};

// ===========================================================================
// 1. Computer and display host
// ===========================================================================

TEST_F(Identity, DisplayHostByTable) {
    char computer[256] = "";
    get_computer_name(computer, sizeof computer);
    // The computer's name differs from machine to machine, so it is read rather than written down.
    // Were it empty, the fallback rows would prove nothing.
    ASSERT_TRUE(computer[0]);
    struct Case {
        const char* display;  // null: unset
        std::string host;
    };
    // The host is the text before the colon. An empty host, "unix", an empty variable and an unset
    // one lead to the computer's own name.
    const Case cases[] = {
        {"workstation:0.0", "workstation"},
        {":0", computer},
        {"unix:0", computer},
        {"", computer},
        {nullptr, computer},
        {"h", "h"},
    };
    for (const Case& c : cases) {
        if (c.display)
            btkPutEnv("DISPLAY", c.display);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(std::string(get_display_host()), c.host) << (c.display ? c.display : "unset");
    }
    const std::string longHost(300, 'h');
    btkPutEnv("DISPLAY", (longHost + ":0").c_str());
    // The 300-character host is cut to 255 characters, not refused.
    EXPECT_EQ(std::string(get_display_host()), longHost.substr(0, 255));
    unsetenv("DISPLAY");
}

TEST_F(Identity, PutenvIsTheBaseLibrarys) {
    EXPECT_EQ(kdx_putenv("MHVX_IDENTITY_TEST=set"), 0);
    EXPECT_STREQ(std::getenv("MHVX_IDENTITY_TEST"), "set");
    // Text without an equals sign is refused.
    EXPECT_EQ(kdx_putenv("no assignment"), -1);
    unsetenv("MHVX_IDENTITY_TEST");
}

TEST_F(Identity, HostNameIsCutToTheBuffer) {
    char computer[256] = "";
    get_computer_name(computer, sizeof computer);
    wchar16 out[80];
    ASSERT_EQ(get_host_name_w(out, 80), 1);
    EXPECT_EQ(narrowOf(out), computer);
    // The size counts the terminator, so 3 leaves room for two characters, and the cut still
    // counts as success.
    ASSERT_EQ(get_host_name_w(out, 3), 1);
    EXPECT_EQ(narrowOf(out), std::string(computer).substr(0, 2));
    // This call must come before the override below, because the last check expects the name to be
    // in the cache by then.
    EXPECT_EQ(narrowOf(get_cached_host_name_w()), computer);
    // The override lasts until the end of the test. The plus sign turns the lambda into a plain
    // function pointer.
    winshim::sys::ScopedOverride failing(
        "gethostname", +[](char*, size_t) {
            errno = EPERM;
            return -1;
        });
    EXPECT_EQ(get_host_name_w(out, 80), 0);
    // A failure empties the buffer, so the name written by the earlier call does not linger.
    EXPECT_EQ(narrowOf(out), "");
    EXPECT_EQ(narrowOf(get_cached_host_name_w()), computer);  // cached before
}

// ===========================================================================
// 2. Host look-ups
// ===========================================================================

int gResolved = 0;
int64_t gNow = 1000;

// The count goes up before a name is refused, so failed look-ups are counted too. The last address
// byte is the count itself, which shows which call made a record, and the "canon-" prefix keeps
// the record's name apart from the name asked for.
bool fakeResolver(const std::string& name, winshim::HostAddresses& out) {
    ++gResolved;
    if (name.rfind("unknown", 0) == 0)
        return false;
    out.canonicalName = "canon-" + name;
    out.addresses.push_back({10, 0, 0, static_cast<unsigned char>(gResolved)});
    return true;
}

class HostCache : public Identity {
protected:
    void SetUp() override {
        // The base set-up clears the caches, so the count starts against an empty cache.
        Identity::SetUp();
        gResolved = 0;
        gNow = 1000;
        winshim::setResolver(fakeResolver);
        // The clock reads gNow at each call, so a test moves time by changing that variable.
        btkSetClock([] { return btkTime(gNow); });
    }
};

TEST_F(HostCache, LeastRecentlyUsedEntryGivesWay) {
    for (int i = 0; i < HOST_CACHE_SIZE; ++i) {
        // A separate time for each entry makes host0 the oldest and gives the evictions below a
        // definite order.
        ++gNow;
        ASSERT_NE(kdx_gethostbyname(("host" + std::to_string(i)).c_str()), nullptr);
    }
    EXPECT_EQ(gResolved, HOST_CACHE_SIZE);
    ++gNow;
    const hostent* h0 = kdx_gethostbyname("host0");  // a hit refreshes host0
    ASSERT_NE(h0, nullptr);
    EXPECT_STREQ(h0->h_name, "canon-host0");
    EXPECT_EQ(h0->h_length, 4);
    // The byte is still 1, so this is the record made by the first resolver call.
    EXPECT_EQ(static_cast<unsigned char>(h0->h_addr_list[0][3]), 1);
    EXPECT_EQ(gResolved, HOST_CACHE_SIZE);
    ++gNow;
    // The name must lie outside those of the filling loop, so the test counts on HOST_CACHE_SIZE
    // being at most 30.
    kdx_gethostbyname("host30");  // evicts host1, the oldest now
    EXPECT_EQ(gResolved, HOST_CACHE_SIZE + 1);
    ++gNow;
    kdx_gethostbyname("host2");  // still cached
    EXPECT_EQ(gResolved, HOST_CACHE_SIZE + 1);
    ++gNow;
    kdx_gethostbyname("host1");  // gone: looked up again, evicting host3
    EXPECT_EQ(gResolved, HOST_CACHE_SIZE + 2);
    // host0 was refreshed and host30 is recent, so both must have survived. The miss on host3
    // afterwards confirms which entry made room for host1.
    kdx_gethostbyname("host0");
    kdx_gethostbyname("host30");
    EXPECT_EQ(gResolved, HOST_CACHE_SIZE + 2);
    kdx_gethostbyname("host3");
    EXPECT_EQ(gResolved, HOST_CACHE_SIZE + 3);
}

TEST_F(HostCache, EqualTimesEvictTheFirstEntry) {
    // The loop asks for one name more than the cache holds while gNow stands still, so no entry is
    // older than another.
    for (int i = 0; i <= HOST_CACHE_SIZE; ++i)
        kdx_gethostbyname(("same" + std::to_string(i)).c_str());
    const int before = gResolved;
    // The surviving name is asked for first, because the miss on same0 stores a new record and may
    // push another out.
    kdx_gethostbyname("same1");
    EXPECT_EQ(gResolved, before);
    kdx_gethostbyname("same0");
    EXPECT_EQ(gResolved, before + 1);
}

TEST_F(HostCache, MatchesByHostNameAndShortName) {
    ASSERT_NE(kdx_gethostbyname("alpha.example.com"), nullptr);
    kdx_gethostbyname("canon-alpha.example.com");  // the record's host name
    EXPECT_EQ(gResolved, 1);
    kdx_gethostbyname("ALPHA");  // no short-name matching yet
    EXPECT_EQ(gResolved, 2);
    EXPECT_EQ(get_host_short_name_match(), 0);
    set_host_short_name_match();
    EXPECT_EQ(get_host_short_name_match(), 1);
    kdx_gethostbyname("beta.example.com");
    EXPECT_EQ(gResolved, 3);
    // With the switch on, a bare name matches the part of a cached name before its first dot,
    // whatever the case, so no new look-up is made.
    const hostent* beta = kdx_gethostbyname("Beta");
    EXPECT_EQ(gResolved, 3);
    ASSERT_NE(beta, nullptr);
    EXPECT_STREQ(beta->h_name, "canon-beta.example.com");
    // The first argument has to be a bare name equal to the whole first label of the second: "bet"
    // is too short, and "beta.x" fails even against itself because it carries a domain.
    EXPECT_EQ(host_short_name_equals("beta", "BETA.x.y"), 1);
    EXPECT_EQ(host_short_name_equals("bet", "beta.x"), 0);
    EXPECT_EQ(host_short_name_equals("beta.x", "beta.x"), 0);
}

TEST_F(HostCache, UnknownAndOverlongNamesAndTheTrace) {
    EXPECT_EQ(kdx_gethostbyname("unknown-host"), nullptr);
    EXPECT_EQ(kdx_gethostbyname(nullptr), nullptr);
    const std::string longName(HOST_LOOKUP_NAME_MAX + 1, 'l');
    ASSERT_NE(kdx_gethostbyname(longName.c_str()), nullptr);
    ASSERT_NE(kdx_gethostbyname(longName.c_str()), nullptr);
    // The three calls are the unknown name and the overlong name twice; the null name did not
    // reach the resolver.
    EXPECT_EQ(gResolved, 3);  // never cached
    // The limit is inclusive: a name of exactly HOST_LOOKUP_NAME_MAX characters is cached, so two
    // requests add one call.
    const std::string fits(HOST_LOOKUP_NAME_MAX, 'f');
    kdx_gethostbyname(fits.c_str());
    kdx_gethostbyname(fits.c_str());
    EXPECT_EQ(gResolved, 4);

    cttest::CapturedOutput out;
    const int previous = set_run_mode(HOST_TRACE_RUN_MODE);
    kdx_gethostbyname("gamma");
    kdx_gethostbyname("gamma");
    kdx_gethostbyname(fits.c_str());
    set_run_mode(previous);
    // The second request for gamma is met by the record matched last. The long name is cached too
    // but was not the last match, so its line lacks that remark.
    EXPECT_EQ(out.take(),
              "kdx_gethostbyname( gamma ): cache MISS\n"
              "kdx_gethostbyname( gamma ): cache HIT (matched last)\n"
              "kdx_gethostbyname( " +
                  fits + " ): cache HIT\n");
}

TEST_F(HostCache, FailedSocketStartUpIsAnsweredNotAnExit) {
    winshim::setWSAStartupFailure(WSASYSNOTREADY);
    cttest::CapturedOutput out;
    EXPECT_EQ(start_socket_services(), 0);
    EXPECT_EQ(kdx_gethostbyname("delta"), nullptr);
    // The look-up gave up before it reached the resolver.
    EXPECT_EQ(gResolved, 0);
    const std::string text = out.take();
    EXPECT_NE(text.find("Failed to startup socket communications\n"), std::string::npos);
    EXPECT_NE(text.find("WSA ERROR = "), std::string::npos);
    winshim::setWSAStartupFailure(0);
    EXPECT_EQ(start_socket_services(), 1);
    // Neither the failed start nor the null answer was remembered, so the same name now resolves.
    EXPECT_NE(kdx_gethostbyname("delta"), nullptr);
}

TEST_F(HostCache, OwnAddressIsTheComputersFirst) {
    char computer[256] = "";
    get_computer_name(computer, sizeof computer);
    const char* address = get_own_host_address();
    ASSERT_NE(address, nullptr);
    // The address is raw bytes, not text; 10 is the first byte that fakeResolver hands out.
    EXPECT_EQ(static_cast<unsigned char>(address[0]), 10);
    winshim::setResolver(+[](const std::string&, winshim::HostAddresses&) { return false; });
    // Without the reset the address found above could still be served from a cache, hiding the
    // failing resolver.
    identity_reset_caches();
    EXPECT_EQ(get_own_host_address(), nullptr);
}

// ===========================================================================
// 3. Machine description
// ===========================================================================

std::string machineText(int which) { return get_machine_description() + which * MACHINE_TEXT_SIZE; }

TEST_F(Identity, MachineDescriptionByTable) {
    struct Case {
        DWORD major, minor, build, platform, processor;
        const char* os;
        const char* version;
        const char* buildText;
        const char* cpu;
        int win95, above5;
    };
    // The first row shows that the build is the low 16 bits: 0x12345678 gives 0x5678, which is
    // 22136. The Windows 95 flag is also 1 for the unknown platform 0, and the last flag needs a
    // major version strictly above 5.
    const Case cases[] = {
        {5, 1, 0x12345678, 2, 586, "Windows NT", "5.1", "22136", "Pentium", 0, 0},
        {4, 10, 1998, 1, 486, "Windows 95", "4.10", "1998", "486", 1, 0},
        {6, 0, 6000, 2, 386, "Windows NT", "6.0", "6000", "386", 0, 1},
        {3, 51, 1057, 0, 4000, "Unknown", "3.51", "1057", "Mips R4000", 1, 0},
        {5, 0, 2195, 2, 21064, "Windows NT", "5.0", "2195", "Alpha 21064", 0, 0},
        {5, 0, 2195, 2, 8664, "Windows NT", "5.0", "2195", "Unknown", 0, 0},
    };
    for (const Case& c : cases) {
        identity_reset_caches();
        winshim::setVersionInfo(c.major, c.minor, c.build, c.platform);
        winshim::setProcessorType(c.processor);
        // The description is one block of fixed-size text fields, and machineText steps
        // MACHINE_TEXT_SIZE characters for each index.
        EXPECT_EQ(machineText(MACHINE_OS_NAME), c.os);
        EXPECT_EQ(machineText(MACHINE_OS_VERSION), c.version);
        EXPECT_EQ(machineText(MACHINE_OS_BUILD), c.buildText);
        EXPECT_EQ(machineText(MACHINE_RESERVED), "");
        EXPECT_EQ(machineText(MACHINE_PROCESSOR), c.cpu);
        EXPECT_EQ(is_win95_platform(), c.win95);
        EXPECT_EQ(is_os_major_above_5(), c.above5);
        wchar16 id[80];
        const std::string expected = std::string("_") + c.os + "_" + c.version + "_" +
                                     std::string(c.buildText).substr(0, 15);
        // The result counts the terminator: "_Windows NT_5.1_22136" has 21 characters and gives
        // 22.
        EXPECT_EQ(get_machine_id_string(id), static_cast<int>(expected.size()) + 1);
        EXPECT_EQ(narrowOf(id), expected);
    }
    // Null gets a fixed answer, not the 21 that the last row's text would give.
    EXPECT_EQ(get_machine_id_string(nullptr), 92);
}

TEST_F(Identity, ProcessorFromTheRegistry) {
    const char* key = "hardware\\description\\system\\centralprocessor";
    HKEY root = nullptr;
    ASSERT_EQ(uRegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &root, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(root);
    // The key without sub-keys: the description stays empty.
    EXPECT_EQ(machineText(MACHINE_PROCESSOR), "");
    HKEY cpu = nullptr;
    ASSERT_EQ(uRegCreateKeyEx(HKEY_LOCAL_MACHINE, (std::string(key) + "\\0").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &cpu, nullptr),
              ERROR_SUCCESS);
    const std::string identifier = "x86 Family 6 Model 8";
    // The byte count of a REG_SZ value includes the terminating zero, hence the added 1.
    uRegSetValueEx(cpu, "identifier", 0, REG_SZ, reinterpret_cast<const BYTE*>(identifier.c_str()),
                   static_cast<DWORD>(identifier.size() + 1));
    const DWORD mhz = 2400;
    uRegSetValueEx(cpu, "~MHz", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mhz), sizeof mhz);
    RegCloseKey(cpu);
    // The empty text read above is cached and would be returned again without this reset.
    identity_reset_caches();
    // The identifier is written with a space on both sides and the speed with one in front, which
    // makes the double space between them.
    EXPECT_EQ(machineText(MACHINE_PROCESSOR), " x86 Family 6 Model 8  2400 MHz");
    cpu = nullptr;
    // The key is opened again, not made anew, so the identifier and speed stay and the vendor text
    // appears between them.
    ASSERT_EQ(uRegOpenKeyEx(HKEY_LOCAL_MACHINE, (std::string(key) + "\\0").c_str(), 0,
                            KEY_ALL_ACCESS, &cpu),
              ERROR_SUCCESS);
    const std::string vendor = "GenuineIntel";
    uRegSetValueEx(cpu, "vendoridentifier", 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(vendor.c_str()),
                   static_cast<DWORD>(vendor.size() + 1));
    RegCloseKey(cpu);
    identity_reset_caches();
    EXPECT_EQ(machineText(MACHINE_PROCESSOR), " x86 Family 6 Model 8  GenuineIntel  2400 MHz");
}

// ===========================================================================
// 4. User name
// ===========================================================================

int noAccount(uid_t, struct passwd*, char*, size_t, struct passwd** out) {
    *out = nullptr;
    // The null entry and the error code together report that the user has no account.
    return ENOENT;
}

TEST_F(Identity, UserNameFallbacksByTable) {
    struct Case {
        const char* user;
        const char* lowerUser;
        const char* userName;
        const char* expected;
    };
    // The order is USER, user, USERNAME, then the fixed "nobody". The 41-character name in the
    // last row is cut to 32.
    const Case cases[] = {
        {"alice", "bob", "carol", "alice"},
        {nullptr, "bob", "carol", "bob"},
        {nullptr, nullptr, "carol", "carol"},
        {nullptr, nullptr, nullptr, "nobody"},
        {"a-name-of-more-than-thirty-two-characters", nullptr, nullptr,
         "a-name-of-more-than-thirty-two-c"},
    };
    // A real account name would win over the variables, so the account look-up has to fail for the
    // whole table.
    winshim::sys::ScopedOverride failing("getpwuid_r", &noAccount);
    // The junk shows that a failed look-up empties the buffer.
    char login[32] = "junk";
    EXPECT_STREQ(get_login_name(login, sizeof login), "");
    for (const Case& c : cases) {
        identity_reset_caches();
        // Null removes the variable, which is not the same as setting it to empty text.
        const auto put = [](const char* name, const char* value) {
            if (value)
                btkPutEnv(name, value);
            else
                unsetenv(name);
        };
        put("USER", c.user);
        put("user", c.lowerUser);
        put("USERNAME", c.userName);
        EXPECT_EQ(narrowOf(get_user_name_w()), c.expected);
    }
    identity_reset_caches();
    btkPutEnv("USER", "mixed.Case");
    EXPECT_EQ(narrowOf(get_user_name_upper_w()), "MIXED.CASE");
    unsetenv("USER");
    unsetenv("user");
    unsetenv("USERNAME");
}

TEST_F(Identity, LoginNameComesFirstAndSetKeepsThePrevious) {
    std::string account;
    ASSERT_TRUE(winshim::userName(account));
    // A differing USER proves that the account name is preferred to the environment.
    btkPutEnv("USER", "someone-else");
    char login[64];
    EXPECT_EQ(std::string(get_login_name(login, sizeof login)), account);
    EXPECT_EQ(narrowOf(get_user_name_w()), account.substr(0, USER_NAME_MAX));
    EXPECT_EQ(narrowOf(set_user_name_w(u"guest")), account.substr(0, USER_NAME_MAX));
    EXPECT_EQ(narrowOf(get_user_name_w()), "guest");
    // Null changes nothing and just returns the current name.
    EXPECT_EQ(narrowOf(set_user_name_w(nullptr)), "guest");
    EXPECT_EQ(narrowOf(get_user_name_w()), "guest");
    unsetenv("USER");
}

// ===========================================================================
// 5. Release stamps
// ===========================================================================

// The oracle: the first marker by memmem, the six bytes after it read by atof.
double expectedRelease(const std::string& data) {
    const char marker[] = "ZERITH/*RLSE";
    const void* at = memmem(data.data(), data.size(), marker, sizeof marker - 1);
    if (!at)
        return 17.0;
    const size_t from = static_cast<const char*>(at) - data.data() + sizeof marker - 1;
    // At most six bytes are read, fewer at the end of the data, and atof stops at the first
    // character that does not fit: "19.1.4" gives 19.1 and "7.25xx" gives 7.25.
    return std::atof(data.substr(from, 6).c_str());
}

TEST_F(Identity, FileReleaseAcrossBlockEdges) {
    cttest::TempDir dir;
    // The fixed seed gives the same file contents on each run.
    std::mt19937 random(7);
    std::vector<std::string> contents;
    const std::string marker = "ZERITH/*RLSE";
    // Markers placed across the 4,096-byte block edges, with decoys that
    // share a prefix of the marker.
    for (size_t at :
         {0ul, 100ul, 4084ul, 4085ul, 4090ul, 4095ul, 4096ul, 8180ul, 8191ul, 12280ul}) {
        // The marker is 12 bytes long. At 4084 it ends exactly on the edge and the number starts
        // the next block, while at 4085 its last byte falls in the next block.
        std::string data(at, 'x');
        for (size_t i = 0; i < at; ++i)
            data[i] = static_cast<char>('A' + random() % 26);
        // The decoy lacks the marker's last letter and ends nine bytes before the real one. The
        // test on the offset also keeps the unsigned subtraction from wrapping. Should a random E
        // complete the decoy, the oracle sees that earlier marker too.
        if (at > 20)
            data.replace(at - 20, 11, "ZERITH/*RLS");
        data += marker + "19.1.4 trailing";
        contents.push_back(data);
    }
    contents.push_back(std::string(9000, 'R') + "ZERITH/*RLSE" + "21");  // fewer than six bytes
    contents.push_back(std::string(5000, 'z'));                          // no marker
    contents.push_back("ZERITH/*RLS");                                   // a prefix only
    // The first marker straddles the block edge at 4096 and must win over the one behind it.
    contents.push_back(std::string(4090, 'q') + "ZERITH/*RLSE7.25xx" + "ZERITH/*RLSE9");
    for (size_t i = 0; i < contents.size(); ++i) {
        std::string file = "f";
        file += std::to_string(i);
        file += ".bin";
        const std::string path = dir / file;
        cttest::writeFile(path, contents[i]);
        EXPECT_DOUBLE_EQ(get_file_release(path.c_str()), expectedRelease(contents[i])) << i;
    }
    // A file that cannot be read gives 0.0, unlike a readable one without a marker, which gives
    // 17.0.
    EXPECT_DOUBLE_EQ(get_file_release((dir / "missing.bin").c_str()), 0.0);
    EXPECT_DOUBLE_EQ(get_file_release(nullptr), 0.0);
}

}  // namespace
