// The action queue: the registry of kinds, the ring of queued actions with
// its growth, saving, restoring and filtering, the "action_queue" listeners,
// and the rank table.

#include "coretools/actionqueue.h"

#include "coretools/notify.h"
#include "coretools/report.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

namespace {

// A kind's index in sKinds is the type number that queued actions carry. Nothing here removes a
// kind, so a type stays valid once it is given out.
struct ActionKind {
    aq_execute_fn execute;
    aq_discard_fn discard;
    char* name;  // owned copy
};

ActionKind* sKinds = nullptr;  // xarray, grown 3 at a time
aq_action* sRing = nullptr;    // xarray; its count is the capacity
// The queued actions are the sCount slots from sHead on, wrapping at the capacity: position i lies
// at (sHead + i) % capacity().
int sHead = 0;
int sCount = 0;
int sApp = -1;  // the "action_queue" application

int* sRankKeys = nullptr;  // getmem copies, set once
int* sRankCounters = nullptr;
// Stays -1 until aq_set_rank_keys succeeds; until then the rank search has nothing to run over and
// finds no key.
int sRankCount = -1;

int app() {
    if (sApp < 0)
        sApp = kdx_notification_add_application("action_queue");
    return sApp;
}

bool validType(int type) { return sKinds && type >= 0 && type < xar_count(sKinds); }

bool ensureRing() {
    if (sRing)
        return true;
    sRing = static_cast<aq_action*>(xar_alloc(0, sizeof(aq_action), AQ_GROWTH));
    if (!sRing || !xar_extend(&sRing, AQ_INITIAL_CAPACITY)) {
        xar_free(&sRing);
        return false;
    }
    for (int i = 0; i < AQ_INITIAL_CAPACITY; ++i)
        sRing[i] = {-1, 0};
    sHead = 0;
    sCount = 0;
    return true;
}

// Needs an existing ring, and slot divides by this count, so both are for use after ensureRing has
// succeeded or while sCount is above 0.
int capacity() { return xar_count(sRing); }

// 16 empty slots at `at`; the head moves up when they went before it.
bool grow(int at) {
    aq_action empty[AQ_GROWTH];
    for (aq_action& a : empty)
        a = {-1, 0};
    if (!xar_insert(&sRing, at, AQ_GROWTH, empty))
        return false;
    if (at <= sHead && sCount > 0)
        sHead += AQ_GROWTH;
    return true;
}

int putAction(const char* self, int type, int value, bool front) {
    if (type < 0 || !validType(type)) {
        dbg_err_crash(self, "Invalid action type, %d", type);
        return 0;
    }
    if (!ensureRing())
        return 0;
    // A full ring is reported, yet the action is still taken if the ring can grow. With 32 slots
    // and the head at 5, the new slots are 5 to 20, the head moves to 21, and the back is (21 +
    // 32) % 48 = 5, the first empty one.
    if (sCount == capacity()) {
        dbg_err_crash(self, "Too many actions (%d) on queue!!", sCount);
        // Full: the back and the head are one position; the slots go there
        // and the head moves past them.
        if (!grow(sHead))
            return 0;
    }
    const int cap = capacity();
    if (front) {
        // In an empty queue the head's own slot is free, so the head stays; otherwise it steps
        // back, from 0 to the last slot.
        if (sCount > 0)
            sHead = sHead == 0 ? cap - 1 : sHead - 1;
        sRing[sHead] = {type, value};
    } else {
        sRing[(sHead + sCount) % cap] = {type, value};
    }
    ++sCount;
    return 1;
}

aq_action& slot(int position) { return sRing[(sHead + position) % capacity()]; }

void discard(const aq_action& a) {
    if (validType(a.type) && sKinds[a.type].discard)
        sKinds[a.type].discard(a.type, a.value);
}

// The registry keeps one function type, so aq_notify must cast back to aq_handler_fn before it
// calls the listener.
kdx_notify_fn toRegistry(aq_handler_fn fn) {
    return reinterpret_cast<kdx_notify_fn>(reinterpret_cast<void (*)()>(fn));
}

}  // namespace

int aq_register_action(const char* name, aq_execute_fn execute, aq_discard_fn discard) {
    app();
    if (!sKinds)
        sKinds = static_cast<ActionKind*>(xar_alloc(0, sizeof(ActionKind), 3));
    const ActionKind kind{execute, discard, name ? mbs_dup(name) : nullptr};
    // On success the array's element holds the pointer to the name copy, so the copy is released
    // here just when the append fails.
    if (!sKinds || !xar_append(&sKinds, 1, &kind)) {
        char* copy = kind.name;
        if (copy)
            relmem(&copy);
        return -1;
    }
    return xar_count(sKinds) - 1;
}

aq_execute_fn aq_set_action_func(int type, aq_execute_fn execute) {
    if (!validType(type))
        return nullptr;
    const aq_execute_fn previous = sKinds[type].execute;
    sKinds[type].execute = execute;
    return previous;
}

int aq_enqueue_action(int type, int value) {
    return putAction("aq_enqueue_action", type, value, false);
}

int aq_insert_action(int type, int value) {
    return putAction("aq_insert_action", type, value, true);
}

int aq_peek_action(int* type, int* value) {
    if (sCount == 0)
        return 0;
    if (type)
        *type = slot(0).type;
    if (value)
        *value = slot(0).value;
    return 1;
}

int aq_notify(int event) {
    Kdx_notify_pos pos;
    kdx_notifications_init_loop(app(), event, &pos);
    int result = 1;
    kdx_notify_fn function = nullptr;
    int id = -1;
    intptr_t data = 0;
    // The first listener that returns 0 ends the loop and refuses the event; with no listeners the
    // answer is 1.
    while (result != 0 && kdx_notifications_get_next(app(), event, &pos, &function, &id, &data)) {
        if (!function)
            continue;
        result = reinterpret_cast<aq_handler_fn>(reinterpret_cast<void (*)()>(function))(id, data);
    }
    return result == 0 ? 0 : 1;
}

int aq_execute_next() {
    // sCount is tested again because a listener may have emptied the queue. After a refusal the
    // action stays queued.
    if (sCount == 0 || !aq_notify(AQ_EVENT_EXECUTE) || sCount == 0)
        return 0;
    // Copied and taken off before it runs, so its function may itself enqueue or execute actions.
    // That function's result is returned, so 0 does not tell whether an action was removed.
    const aq_action front = slot(0);
    sHead = (sHead + 1) % capacity();
    --sCount;
    const aq_execute_fn execute = validType(front.type) ? sKinds[front.type].execute : nullptr;
    return execute ? execute(front.type, front.value) : 0;
}

int aq_discard_next() {
    if (sCount == 0)
        return 0;
    const aq_action front = slot(0);
    slot(0) = {-1, 0};
    sHead = (sHead + 1) % capacity();
    --sCount;
    discard(front);
    return 1;
}

int aq_count() { return sCount; }

int aq_front_type() { return sCount ? slot(0).type : -1; }

int aq_contains(int type) {
    for (int i = 0; i < sCount; ++i) {
        if (slot(i).type == type)
            return 1;
    }
    return 0;
}

int aq_save_queue(aq_action** list) {
    if (!list)
        return 0;
    aq_action* saved = static_cast<aq_action*>(xar_alloc(0, sizeof(aq_action), AQ_GROWTH));
    if (!saved)
        return 0;
    // The slots are cleared after the whole copy is made, so a failed append leaves the queue as
    // it was. The caller then owns the list until aq_restore_queue or aq_discard_saved releases
    // it.
    for (int i = 0; i < sCount; ++i) {
        if (!xar_append(&saved, 1, &slot(i))) {
            xar_free(&saved);
            return 0;
        }
    }
    for (int i = 0; i < sCount; ++i)
        slot(i) = {-1, 0};
    sCount = 0;
    *list = saved;
    return 1;
}

int aq_restore_queue(aq_action* list) {
    if (!list || !ensureRing())
        return 0;
    const int n = xar_count(list);
    // Checked before anything is inserted, so a refusal leaves the queue unchanged and the list
    // still belongs to the caller.
    if (capacity() < n + sCount) {
        dbg_err_crash("aq_restore_queue", "Not enough space to add restore actions!!");
        return 0;
    }
    if (sCount > 0)
        dbg_err_info("aq_restore_queue",
                     "Warning! queue is not empty, restored actions will be added at the start.");
    // Going backwards puts the first saved action at the head: restoring A, B to a queue holding C
    // inserts B, then A, and gives A, B, C.
    for (int i = n - 1; i >= 0; --i)
        aq_insert_action(list[i].type, list[i].value);
    xar_free(&list);
    return 1;
}

int aq_discard_saved(aq_action* list) {
    if (!list)
        return 0;
    for (int i = 0; i < xar_count(list); ++i)
        discard(list[i]);
    xar_free(&list);
    return 1;
}

int aq_filter_queue(aq_filter_fn function, void* user) {
    if (!function)
        return 0;
    for (int i = 0; i < sCount;) {
        const aq_action a = slot(i);
        const int answer = function(a.type, a.value, user);
        if (answer == AQ_FILTER_STOP)
            break;
        if (answer != AQ_FILTER_REMOVE) {
            ++i;
            continue;
        }
        discard(a);
        // Closing the gap moves the next action into position i, so i is not advanced. The filter
        // and discard functions must leave the queue alone, since the loop relies on its
        // positions.
        for (int j = i; j + 1 < sCount; ++j)
            slot(j) = slot(j + 1);
        slot(sCount - 1) = {-1, 0};
        --sCount;
    }
    return 1;
}

int aq_add_handler(aq_handler_fn function, intptr_t data) {
    return kdx_notification_add(app(), AQ_EVENT_EXECUTE, toRegistry(function), data, nullptr);
}

void aq_remove_handler(aq_handler_fn function) {
    kdx_notification_remove(app(), AQ_EVENT_EXECUTE, toRegistry(function));
}

void aq_print_queue() {
    for (int i = 0; i < sCount; ++i) {
        const int type = slot(i).type;
        const char* name = validType(type) && sKinds[type].name ? sKinds[type].name : "";
        mbs_printf("%d: %s\n", i, name);
    }
}

// ---------------------------------------------------------------------------
// Rank table
// ---------------------------------------------------------------------------

void aq_set_rank_keys(const int* keys, int count) {
    if (sRankCount >= 0 || !keys || count < 0)
        return;
    const size_t bytes = static_cast<size_t>(count > 0 ? count : 1) * sizeof(int);
    sRankKeys = static_cast<int*>(getmem(bytes));
    sRankCounters = static_cast<int*>(getmem(bytes));
    if (!sRankKeys || !sRankCounters) {
        relmem(&sRankKeys);
        relmem(&sRankCounters);
        return;
    }
    for (int i = 0; i < count; ++i)
        sRankKeys[i] = keys[i];
    // Set last, so a failed allocation leaves the table unset and another call can try again; once
    // set, the table is fixed.
    sRankCount = count;
}

int aq_rank_of(int key) {
    // Searched from the end, so a key listed twice has its later rank.
    for (int i = sRankCount - 1; i >= 0; --i) {
        if (sRankKeys[i] == key)
            return i;
    }
    return -1;
}

// An unknown key has rank -1 and so comes before the listed ones; two unknown keys compare as
// equal.
int aq_rank_compare(int a, int b) { return aq_rank_of(a) - aq_rank_of(b); }

int aq_is_last_rank(int key) { return sRankCount > 0 && sRankKeys[sRankCount - 1] == key ? 1 : 0; }

int aq_rank_known(int key) { return aq_rank_of(key) >= 0 ? 1 : 0; }

int aq_rank_free(int key) {
    const int rank = aq_rank_of(key);
    // A counter of 0 gives 1 and a counter of 1 gives 0. An unknown key gives -1, as does a
    // counter of 2.
    return rank < 0 ? -1 : 1 - sRankCounters[rank];
}

void aq_rank_enter(int key) {
    const int rank = aq_rank_of(key);
    // Entering a rank also counts in the lower ones: with keys 10, 20, 30 and counters at 0,
    // entering 20 gives 1, 1, 0. An unknown key changes nothing.
    for (int i = 0; i <= rank; ++i)
        ++sRankCounters[i];
}

void aq_rank_leave(int key) {
    const int rank = aq_rank_of(key);
    if (rank < 0 || sRankCounters[rank] < 1)
        return;
    // Undoes aq_rank_enter for the same key; the test keeps the counters from going below 0.
    for (int i = 0; i <= rank && sRankCounters[i] >= 1; ++i)
        --sRankCounters[i];
}
