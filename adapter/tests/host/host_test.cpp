// The adapter library as the host sees it: loaded with dlopen, entered by
// its one function, used through the interfaces (the host's own bindings);
// and its export list, read by nm.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapter_x12_i.h"
#include "appadapter_x12_i.h"
#include "nxfixture.h"
#include "tempdir.h"

// Runs two independent checks on the library at ADAPTER_LIBRARY. One turns a child process's
// output into a sorted list of names and compares it whole. The other sets up the environment
// first, then goes from the entry's raw pointer through the adapter and app adapter to
// openInSession, and judges the result by the router's report, not by a return value.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs a program with an argument vector (no shell); its standard output.
std::string output(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // These pointers lead into the strings of args, a by-value copy that stays alive and writable
    // through the spawn; the list must end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    // End of file comes only when every write end is closed, so the parent's own copy had to be
    // closed first or this loop would never end. A failed spawn skips it and yields empty text.
    for (ssize_t n; rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    if (rc == 0)
        ::waitpid(pid, nullptr, 0);
    return text;
}

class HostFactory : public ClientFactory_X12_i {
public:
    xrchandle<Client_X12> getClient(const char*) override {
        return xrchandle<Client_X12>(new Client_X12_i());
    }
};

xrchandle<DBModel_X12> model(const char* rootPath) {
    xrchandle<ContentItem_X12> content(
        new ContentItem_X12_i(xstring("c"), xstring(), xstring(), xstring(rootPath), nullptr));
    return xrchandle<DBModel_X12>(new DBModel_X12_i(xstring("m"), xstring(), xstring(), xstring(),
                                                    content, nullptr, nullptr, 1e126, xstring()));
}

}  // namespace

TEST(AdapterLibrary, ExportsExactlyItsSixNames) {
    std::istringstream nm(output({"nm", "-D", "--defined-only", ADAPTER_LIBRARY}));
    std::vector<std::string> names;
    for (std::string line; std::getline(nm, line);) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // With --defined-only each line has an address, so "0000000000001139 T getpid" yields
        // getpid; an undefined symbol has none, and its name would land in kind.
        fields >> address >> kind >> name;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want = {"getpid",    "mhvxGetAdapter_X12", "vcCurTime",
                                           "vcLogFile", "vcLogMutex",         "vcTimeStamp"};
    // Whole vectors are compared, so an extra export fails as surely as a missing one; want must
    // stay in byte order to match the sort.
    EXPECT_EQ(names, want);
}

// NX 4 on a mapped drive with a router that reports its arguments through a
// FIFO; the host opens two models.
TEST(AdapterLibrary, AHostLoadsItInitializesItAndOpensTwoModels) {
    const TempDir temp;
    const fs::path root = temp.path();
    ::setenv("MHVX_DRIVE_Q", root.c_str(), 1);
    ::setenv("MHVX_REGISTRY_DIR", (root / "reg").c_str(), 1);
    ::setenv("ZERITH_HVX_ROOT", (root / "home").c_str(), 1);
    ::unsetenv("MHVX_NX_ENABLE_ASYNC_COMM");
    installNx(root, root / "reg");
    RouterLog router(root);

    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL
    // keeps exports such as getpid from serving libraries loaded later.
    void* library = ::dlopen(ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using Entry = Adapter_X12* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, "mhvxGetAdapter_X12"));
    ASSERT_NE(entry, nullptr);
    {
        // The entry's answer already carries one reference owned by the caller; adopt takes it
        // over, and the handle gives it back at the block's end.
        xrchandle<Adapter_X12> adapter = xrchandle<Adapter_X12>::adopt(entry());
        ASSERT_FALSE(adapter.isNull());
        EXPECT_STREQ(adapter->giveRtti()->getName(), "adapter_x12::Adapter_X12");
        adapter->initialize(xrchandle<ClientFactory_X12>(new HostFactory()));
        EXPECT_EQ(adapter->getAppDescriptor()->getName().str(), "AdapterUG22");
        xrchandle<AppAdapter_X12> app = adapter->getAppAdapter();
        ASSERT_FALSE(app.isNull());
        xrchandle<DBModelSeq_X12> models(DBModelSeq_X12::create());
        models->append(model("Q:\\work\\one.prt"));
        models->append(model("Q:\\work\\two.prt"));
        app->openInSession(models);
    }
    // Unescaped, a double backslash remains before ugs_router.exe. Arguments are joined by "|", so
    // the first line ends in "-version=V22.0|Q:\work\one.prt".
    const std::string start = "Q:\\nx4\\ugii\\\\ugs_router.exe|-ug|-enable_cancel|-version=V22.0|";
    EXPECT_EQ(router.lines(2),
              (std::vector<std::string>{start + "Q:\\work\\one.prt", start + "Q:\\work\\two.prt"}));
}
