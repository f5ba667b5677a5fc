/* An installed copy of the adapter library loaded by a plain C program that
 * links none of the system's libraries: dlopen of the given path with
 * RTLD_NOW, the entry called and its adapter given back, then every file
 * the process maps is checked: none may come from the given build folder
 * (this program's own file aside), and the platform libraries must come
 * from the installed copy's folder. Exits 0 when every step held; each
 * failure is named on the standard error.
 *
 *   adapter_load_installed <installed libmhvxadapter.so> <build folder> */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

typedef void* (*Entry)(void);
typedef void (*Release)(void*);

static int failures;

static void fail(const char* what, const char* detail) {
    fprintf(stderr, "load installed: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    ++failures;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: adapter_load_installed <library> <build folder>\n");
        return 2;
    }
    const char* path = argv[1];
    const char* build = argv[2];
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fail("the installed adapter library did not load", dlerror());
        return 1;
    }
    Entry entry = (Entry)dlsym(library, "mhvxGetAdapter_X12");
    Release release = (Release)dlsym(library, "_Z10xrcreleaseP7xobject");
    if (!entry || !release) {
        fail("the entry or xrcrelease does not resolve", dlerror());
    } else {
        void* adapter = entry();
        if (!adapter) {
            fail("the entry answered no adapter", NULL);
        } else {
            /* The xobject part of the answer, a virtual base (see
             * tests/loadlater/firstcall.c), gets the reference back. */
            const ptrdiff_t* table = *(const ptrdiff_t* const*)adapter;
            release((char*)adapter + table[-3]);
        }
    }

    /* The installed copy's folder: the path up to its last "/". */
    char folder[4096];
    snprintf(folder, sizeof folder, "%s", path);
    char* slash = strrchr(folder, '/');
    if (!slash) {
        fail("the library path names no folder", path);
        return 1;
    }
    slash[1] = '\0';
    static const char* const shared[] = {"libwinshim.so", "libbtk.so", "libxobject.so",
                                         "libcipsoap.so", "libmhvxadapter.so"};
    int found[sizeof shared / sizeof shared[0]] = {0};
    /* This program itself lives in the build folder: its own mappings are
     * not the library's. */
    char self[4096] = {0};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0)
        fail("/proc/self/exe cannot be read", NULL);
    FILE* maps = fopen("/proc/self/maps", "r");
    if (!maps) {
        fail("/proc/self/maps cannot be read", NULL);
        return 1;
    }
    char line[8192];
    while (fgets(line, sizeof line, maps)) {
        const char* file = strchr(line, '/');
        if (!file)
            continue;
        line[strcspn(line, "\n")] = '\0';
        if (strcmp(file, self) == 0)
            continue;
        if (strncmp(file, build, strlen(build)) == 0) {
            fail("a file of the build folder is mapped", file);
            break;
        }
        const char* name = strrchr(file, '/') + 1;
        for (size_t i = 0; i < sizeof shared / sizeof shared[0]; ++i)
            if (strcmp(name, shared[i]) == 0) {
                if (strncmp(file, folder, strlen(folder)) != 0 ||
                    strchr(file + strlen(folder), '/'))
                    fail("a platform library is mapped from another folder", file);
                found[i] = 1;
            }
    }
    fclose(maps);
    for (size_t i = 0; i < sizeof shared / sizeof shared[0]; ++i)
        if (!found[i])
            fail("a library is not mapped", shared[i]);
    if (dlclose(library) != 0)
        fail("the installed adapter library did not unload", dlerror());
    if (failures)
        return 1;
    printf("load installed: %s loaded with its platform libraries from %s\n", path, folder);
    return 0;
}
