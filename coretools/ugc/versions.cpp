// Format versions, the trail input version and the long-term compatibility
// numbers of the model data types.
//
// The long-term table is built once under a mutex made on first use; its
// increments and the trail version are plain values for one saving thread at
// a time (atomics here, so a reader on another thread is well defined).

#include "coretools/ugc.h"

#include "coretools/message.h"
#include "coretools/report.h"

#include "../runtime/ctinternal.h"

#include <atomic>
#include <vector>

// ===========================================================================
// Format versions
// ===========================================================================

int ugc_current_version() { return UGC_CURRENT_VERSION; }

int get_save_version(int selector) {
    static constexpr int kVersions[] = {UGC_CURRENT_VERSION, 1161, 1250, 1300, 1350, 1400};
    if (selector < 0 || selector >= static_cast<int>(std::size(kVersions))) {
        dbg_err_crash("get_save_version", "bad version %d", selector);
        return UGC_CURRENT_VERSION;
    }
    return kVersions[selector];
}

// ===========================================================================
// Trail input version
// ===========================================================================

namespace {

std::atomic<int> sTrailVersion{0};

void checkForbidden(const char* name) {
    if (trl_version_checks_forbidden())
        dbg_err_crash(name, "caller should not be checking trail version");
}

}  // namespace

int trl_input_version() { return sTrailVersion.load(); }
void trl_set_input_version(int version) { sTrailVersion.store(version); }
int trl_has_input_version() { return sTrailVersion.load() != 0; }

int trl_vers_is_less(int version) {
    checkForbidden("trl_vers_is_less");
    const int trail = sTrailVersion.load();
    return trail != 0 && trail < version;
}

int trl_vers_ge_lt(int lo, int hi) {
    checkForbidden("trl_vers_ge_lt");
    const int trail = sTrailVersion.load();
    return lo <= trail && trail < hi;
}

// ===========================================================================
// Long-term compatibility numbers
// ===========================================================================

namespace {

struct LongTermRow {
    int valid = 0;
    int out = 0;
    int in = 0;
    std::atomic<int> increment{0};
};

std::atomic<thrMutex*> sTableMutex{nullptr};
std::atomic<std::vector<LongTermRow>*> sTable{nullptr};

// One row per model type code from 0 to the largest. Code 35 ("any model
// type") is not in the model type table yet has an explicit row: the row
// wins and it is valid.
std::vector<LongTermRow>& table() {
    std::vector<LongTermRow>* rows = sTable.load(std::memory_order_acquire);
    if (rows)
        return *rows;
    coretools::detail::ScopedMutex lock(coretools::detail::lazyMutex(sTableMutex, false));
    rows = sTable.load(std::memory_order_relaxed);
    if (rows)
        return *rows;
    const int max = ugc_max_type_code();
    rows = new std::vector<LongTermRow>(max + 1);
    for (const ugc_model_type& type : ugc_model_types)
        (*rows)[type.type_code].valid = 1;
    (*rows)[UGC_TYPE_ANY_ALT].valid = 1;
    for (int code = 0; code <= max; ++code) {
        LongTermRow& row = (*rows)[code];
        if (!row.valid)
            continue;
        row.out = row.in = 780;
        if (code == 35)
            row.out = row.in = 1;
        else if (code == 39)
            row.out = row.in = 260;
        else if (code == 7) {
            row.out = 440;
            row.in = 1000;
        }
    }
    sTable.store(rows, std::memory_order_release);
    return *rows;
}

// The row of a code, or null after reporting "no type" or "bad type".
LongTermRow* rowOf(const char* name, int code) {
    std::vector<LongTermRow>& rows = table();
    if (code < 0 || code >= static_cast<int>(rows.size())) {
        dbg_err_crash(name, "no type %d", code);
        return nullptr;
    }
    if (!rows[code].valid) {
        dbg_err_crash(name, "bad type %d", code);
        return nullptr;
    }
    return &rows[code];
}

}  // namespace

void dbg_check_long_term_incs() {
    std::vector<LongTermRow>& rows = table();
    for (size_t code = 0; code < rows.size(); ++code)
        if (rows[code].increment.load() != 0)
            dbg_err_crash("dbg_check_long_term_incs",
                          "long term increment not reset for data type %d", static_cast<int>(code));
}

int ugc_add_long_term_vers_incs(int type_code, const ugc_long_term_inc* items, int count,
                                void* argument) {
    dbg_check_long_term_incs();
    LongTermRow* row = rowOf("ugc_add_long_term_vers_incs", type_code);
    if (!row)
        return 0;
    const int before = row->increment.load();
    int m = before;
    const int trail = sTrailVersion.load();
    for (int i = 0; items && i < count; ++i) {
        const ugc_long_term_inc& item = items[i];
        if (!item.predicate)
            continue;
        const int present = item.predicate(argument);
        if (present && item.trail_version > 0 && trail != 0 && trail < item.trail_version)
            dbg_err_crash("ugc_add_long_term_vers_incs",
                          "trying to bump the long-term-version for an old trail");
        if (item.min_comp < row->out)
            continue;
        if (item.increment > m) {
            if (item.increment > 0)
                dbg_err_crash("ugc_add_long_term_vers_incs", "increment %d is too large!",
                              item.increment);
            if (present)
                m = item.increment;
        }
    }
    row->increment.store(m);
    return before;
}

void ugc_clear_long_term_vers_incs(int type_code, int value) {
    if (LongTermRow* row = rowOf("ugc_clear_long_term_vers_incs", type_code))
        row->increment.store(value);
    dbg_check_long_term_incs();
}

int get_long_term_comp_num_in(int type_code) {
    const LongTermRow* row = rowOf("get_long_term_comp_num_in", type_code);
    return row ? row->in : 0;
}

int get_long_term_comp_num_out(int type_code, int version) {
    const LongTermRow* row = rowOf("get_long_term_comp_num_out", type_code);
    if (!row)
        return 0;
    if (version < 1250)
        return 500;
    if (version < 1300)
        return 560;
    if (version < 1350)
        return 580;
    if (version < 1400)
        return 660;
    return row->out + row->increment.load();
}
