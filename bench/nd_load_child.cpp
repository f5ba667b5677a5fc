// Loads the libraries named on its command line with dlopen, in order, and
// ends: 0 when every one loaded, 1 otherwise.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL)) {
            std::fprintf(stderr, "%s\n", ::dlerror());
            return 1;
        }
    }
    return 0;
}
