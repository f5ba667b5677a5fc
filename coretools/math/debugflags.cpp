// Numbered debug flags: one process-wide expandable array of entries indexed
// by flag number, made on first use outside the normal run mode (or by a
// set) and grown on demand. Unlocked: flags are read and set from one
// thread.

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "btk/crt.h"
#include "btk/xar.h"
#include "coretools/math/debugflags.h"
#include "math_internal.h"

namespace {

struct FlagEntry {
    int value;         // -1: not yet read from the environment
    const char* name;  // the first caller's, not owned
};

constexpr int kMaxFlag = 9999;  // "DEBUG_FLAG_9999" fills the 16-byte name

FlagEntry* gFlags = nullptr;

// The entry for number (0 .. 9999), the table grown to hold it; null when
// the table cannot grow.
FlagEntry* flag_entry(int number) {
    int count = xar_count(gFlags);
    if (number >= count) {
        FlagEntry* added = static_cast<FlagEntry*>(
            xar_alloc_or_extend(&gFlags, number + 1 - count, sizeof(FlagEntry), 8));
        if (added == nullptr) {
            return nullptr;
        }
        for (int i = 0; i < number + 1 - count; ++i) {
            added[i] = FlagEntry{-1, nullptr};
        }
    }
    return &gFlags[number];
}

// The decimal number at the start of text, clamped to int (atoi's value
// where it is defined).
int leading_int(const char* text) {
    errno = 0;
    long v = std::strtol(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
}

const char* shown(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

int get_debug_flag(int number, const char* name) {
    if (is_normal_run_mode()) {
        return 0;
    }
    if (number < 0 || number > kMaxFlag) {
        return 0;
    }
    FlagEntry* e = flag_entry(number);
    if (e == nullptr) {
        return 0;
    }
    if (e->name == nullptr) {
        e->name = name;
    }
    if (e->value == -1) {
        char var[16];
        std::snprintf(var, sizeof var, "DEBUG_FLAG_%d", number);
        const char* text = btk_getenv(var);
        if (text == nullptr && e->name != nullptr && e->name[0] != '\0') {
            text = btk_getenv(e->name);
        }
        e->value = text != nullptr ? leading_int(text) : 0;
        char line[256];
        std::snprintf(line, sizeof line, "%s: %d  (%s)", var, e->value, shown(name));
        spg_printf("get_debug_flag: %s\n", line);
    }
    return e->value;
}

int set_debug_flag(int number, int value) {
    if (number < 0 || number > kMaxFlag) {
        return 0;
    }
    FlagEntry* e = flag_entry(number);
    if (e == nullptr) {
        return 0;
    }
    int previous = e->value;
    e->value = value;
    spg_printf("set_debug_flag: flag_number:%d, (%s), prev_val:%d, val:%d\n", number,
               shown(e->name), previous, value);
    return previous;
}

int toggle_debug_flag(int number) {
    if (number < 0 || number > kMaxFlag) {
        return 0;
    }
    return set_debug_flag(number, get_debug_flag(number, "") == 0 ? 1 : 0);
}

int list_used_debug_flags() {
    spg_printf("*** Used debug_flags: ***\n");
    int count = xar_count(gFlags);
    for (int i = 0; i < count; ++i) {
        if (gFlags[i].name != nullptr) {
            spg_printf("#%3d, (%s), val:%d\n", i, gFlags[i].name, gFlags[i].value);
        }
    }
    return 0;
}

int free_debug_flags() {
    xar_free(&gFlags);
    return 0;
}
