/* The library's first call made by two threads at once, as a host that slips
 * from its one thread might: after each fresh load, two threads released
 * together through a barrier both call mhvxGetAdapter_X12, each gives its
 * adapter back, and the library is unloaded; many rounds. The start-up runs
 * once whichever thread comes first, the other waiting for it. Exits 0 when
 * every round held; each failure is named on the standard error.
 *
 *   adapter_first_call [<rounds>]   (default 200) */
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

typedef void* (*Entry)(void);
typedef void (*Release)(void*);

static int failures;

static void fail(int round, const char* what, const char* detail) {
    fprintf(stderr, "first call: round %d: %s%s%s\n", round, what, detail ? ": " : "",
            detail ? detail : "");
    ++failures;
}

typedef struct {
    Entry entry;
    pthread_barrier_t* barrier;
    void* adapter;
} Caller;

static void* callEntry(void* arg) {
    Caller* caller = (Caller*)arg;
    pthread_barrier_wait(caller->barrier);
    caller->adapter = caller->entry();
    return NULL;
}

/* The entry answers one reference that the caller owns; a C++ host adopts it
 * into xrchandle<Adapter_X12>, whose destructor gives it back through the
 * object model's xrcrelease. A C host calls that function itself with the
 * object's xobject part, a virtual base: the C++ ABI keeps that base's offset
 * just before the offset-to-top and type slots of the object's table. */
static void giveBack(Release release, void* adapter) {
    const ptrdiff_t* table = *(const ptrdiff_t* const*)adapter;
    release((char*)adapter + table[-3]);
}

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 200;
    if (rounds < 1) {
        fprintf(stderr, "usage: adapter_first_call [<rounds>]\n");
        return 2;
    }
    for (int round = 1; round <= rounds && !failures; ++round) {
        void* library = dlopen(ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            fail(round, "the adapter library did not load", dlerror());
            break;
        }
        Entry entry = (Entry)dlsym(library, "mhvxGetAdapter_X12");
        /* The object model's library came with the adapter library. */
        Release release = (Release)dlsym(library, "_Z10xrcreleaseP7xobject");
        if (!entry || !release) {
            fail(round, "the entry or xrcrelease does not resolve", dlerror());
            dlclose(library);
            break;
        }
        pthread_barrier_t barrier;
        pthread_barrier_init(&barrier, NULL, 2);
        Caller callers[2] = {{entry, &barrier, NULL}, {entry, &barrier, NULL}};
        pthread_t threads[2];
        int started = 0;
        for (; started < 2; ++started)
            if (pthread_create(&threads[started], NULL, callEntry, &callers[started]) != 0) {
                fail(round, "a thread did not start", NULL);
                break;
            }
        if (started < 2) {
            /* The lone thread waits at the barrier: this thread takes the
             * other place. */
            pthread_barrier_wait(&barrier);
        }
        for (int t = 0; t < started; ++t)
            pthread_join(threads[t], NULL);
        pthread_barrier_destroy(&barrier);
        if (started == 2 && callers[0].adapter == callers[1].adapter)
            fail(round, "both threads got the same adapter", NULL);
        for (int t = 0; t < started; ++t) {
            if (!callers[t].adapter)
                fail(round, "the entry answered no adapter", NULL);
            else
                giveBack(release, callers[t].adapter);
        }
        if (dlclose(library) != 0)
            fail(round, "the adapter library did not unload", dlerror());
    }
    if (failures)
        return 1;
    printf("first call: %d rounds of two threads calling the entry first at once\n", rounds);
    return 0;
}
