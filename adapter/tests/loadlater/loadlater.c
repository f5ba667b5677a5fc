/* The adapter library loaded after start-up by a plain C program that links
 * none of the system's libraries, as a host, tool or plug-in chain that loads
 * its platform on demand does: dlopen with RTLD_NOW (the platform libraries
 * come with it), the six exports, the base library's memory calls on two
 * threads at once, dlclose. Exits 0 when every step held; each failure is
 * named on the standard error. */
#define _GNU_SOURCE /* dladdr */
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef void* (*Getmem)(size_t);
typedef void (*Rlsmem)(void*);

static Getmem getmemCall;
static Rlsmem rlsmemCall;
static int failures;

static void fail(const char* what, const char* detail) {
    fprintf(stderr, "load later: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    ++failures;
}

enum { kRounds = 20000, kKept = 64 };

/* One thread's turn: blocks of changing sizes, each zeroed when it comes,
 * written and released; the last kKept stay for the main thread to release
 * once this thread has ended. */
typedef struct {
    unsigned char fill;
    void* kept[kKept];
    int faults;
} Turn;

static void* runTurn(void* arg) {
    Turn* turn = (Turn*)arg;
    for (int i = 0; i < kRounds; ++i) {
        const size_t size = 1 + (size_t)(i * 37 % 2000);
        unsigned char* p = (unsigned char*)getmemCall(size);
        if (!p) {
            ++turn->faults;
            break;
        }
        for (size_t k = 0; k < size; ++k)
            turn->faults += p[k] != 0;
        memset(p, turn->fill, size);
        if (i >= kRounds - kKept)
            turn->kept[i - (kRounds - kKept)] = p;
        else
            rlsmemCall(p);
    }
    return NULL;
}

int main(void) {
    /* The platform's base library is not in the process before the load. */
    if (dlopen("libbtk.so", RTLD_NOW | RTLD_NOLOAD))
        fail("the base library was loaded before the adapter library", NULL);

    void* library = dlopen(ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fail("the adapter library did not load", dlerror());
        return 1;
    }

    /* Every export resolves, in the adapter library itself. */
    static const char* const exports[] = {"mhvxGetAdapter_X12", "vcLogFile",   "vcLogMutex",
                                          "vcCurTime",          "vcTimeStamp", "getpid"};
    Dl_info entry = {0};
    void* entryAddress = dlsym(library, exports[0]);
    if (!entryAddress || !dladdr(entryAddress, &entry))
        fail("mhvxGetAdapter_X12 does not resolve", dlerror());
    for (size_t i = 1; i < sizeof exports / sizeof exports[0]; ++i) {
        void* address = dlsym(library, exports[i]);
        Dl_info info = {0};
        if (!address || !dladdr(address, &info))
            fail("an export does not resolve", exports[i]);
        else if (info.dli_fbase != entry.dli_fbase)
            fail("an export resolves outside the adapter library", exports[i]);
    }
    pid_t (*libraryGetpid)(void) = (pid_t(*)(void))dlsym(library, "getpid");
    if (libraryGetpid && libraryGetpid() != (pid_t)syscall(SYS_getpid))
        fail("the library's getpid answers another process id", NULL);

    /* The base library's getmem and rlsmem (C++ names), through the adapter
     * library's scope. */
    getmemCall = (Getmem)dlsym(library, "_Z6getmemm");
    rlsmemCall = (Rlsmem)dlsym(library, "_Z6rlsmemPv");
    if (!getmemCall || !rlsmemCall) {
        fail("getmem or rlsmem does not resolve", dlerror());
        return 1;
    }
    Turn turns[2] = {{.fill = 0x5a}, {.fill = 0xa5}};
    pthread_t threads[2];
    int started = 0;
    for (; started < 2; ++started)
        if (pthread_create(&threads[started], NULL, runTurn, &turns[started]) != 0) {
            fail("a thread did not start", NULL);
            break;
        }
    for (int t = 0; t < started; ++t)
        pthread_join(threads[t], NULL);
    /* The kept blocks still hold what their thread wrote; released here, by
     * a thread that did not get them, after theirs has ended. */
    for (int t = 0; t < started; ++t) {
        if (turns[t].faults)
            fail("a block did not come zeroed", NULL);
        for (int k = 0; k < kKept; ++k) {
            const unsigned char* p = (const unsigned char*)turns[t].kept[k];
            if (!p || p[0] != turns[t].fill)
                fail("a kept block lost its contents", NULL);
            rlsmemCall(turns[t].kept[k]);
        }
    }

    if (dlclose(library) != 0)
        fail("the adapter library did not unload", dlerror());
    if (failures)
        return 1;
    printf("load later: the adapter library loaded, answered and unloaded\n");
    return 0;
}
