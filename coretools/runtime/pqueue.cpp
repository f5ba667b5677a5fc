// Priority queues: binary heaps in an expandable array, plain and indexed.

#include "coretools/pqueue.h"

#include "coretools/report.h"

#include "btk/mem.h"
#include "btk/xar.h"

namespace {

// Without a comparison the values order by size. (A 32-bit difference would
// wrap for values further apart than 2^31, and pointers need all their bits.)
int compareValues(pqueue_compare_fn compare, void* user, intptr_t a, intptr_t b) {
    if (compare)
        return compare(user, a, b);
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Room for one more value: the array grows by one element when full.
template <typename Queue>
bool makeRoom(Queue* q) {
    if (q->count < q->capacity)
        return true;
    if (!xar_extend(&q->values, 1))
        return false;
    ++q->capacity;
    return true;
}

template <typename Queue>
Queue* createQueue(int capacity) {
    auto* q = static_cast<Queue*>(getmem(sizeof(Queue)));
    if (!q)
        return nullptr;
    if (capacity < 0)
        capacity = 0;
    q->values =
        static_cast<intptr_t*>(xar_alloc(capacity, sizeof(intptr_t), capacity > 0 ? capacity : 1));
    if (!q->values) {
        rlsmem(q);
        return nullptr;
    }
    q->capacity = capacity;
    return q;
}

template <typename Queue>
void freeQueue(Queue** queue) {
    if (!queue || !*queue)
        return;
    xar_free(&(*queue)->values);
    rlsmem(*queue);
    *queue = nullptr;
}

}  // namespace

// ===========================================================================
// Plain queue
// ===========================================================================

pqueue* pqueue_create(pqueue_compare_fn compare, void* user, int capacity, int direction) {
    pqueue* q = createQueue<pqueue>(capacity);
    if (q) {
        q->compare = compare;
        q->user = user;
        q->direction = direction;
    }
    return q;
}

void pqueue_push(pqueue* q, intptr_t value) {
    if (!q || !makeRoom(q))
        return;
    int i = q->count++;
    if (q->direction != 0 && q->direction != 1) {
        dbg_err_crash("pqueue_push", "unknown direction");
        q->values[i] = value;
        return;
    }
    while (i > 0) {
        const int p = (i - 1) / 2;
        const int c = compareValues(q->compare, q->user, q->values[p], value);
        if (q->direction == 0 ? c <= 0 : c >= 0)
            break;
        q->values[i] = q->values[p];
        i = p;
    }
    q->values[i] = value;
}

intptr_t pqueue_pop(pqueue* q) {
    if (!q || q->count == 0) {
        dbg_err_crash("pqueue_pop", "queue is empty");
        return -1;
    }
    intptr_t* v = q->values;
    const intptr_t top = v[0];
    if (--q->count == 0)
        return top;
    v[0] = v[q->count];
    const bool max = q->direction == 1;
    for (int i = 0;;) {
        int best = i;
        const int l = 2 * i + 1;
        const int r = 2 * i + 2;
        if (l < q->count) {
            const int c = compareValues(q->compare, q->user, v[i], v[l]);
            if (!(max ? c >= 0 : c <= 0))
                best = l;
        }
        if (r < q->count) {
            const int c = compareValues(q->compare, q->user, v[best], v[r]);
            if (max ? c < 0 : c > 0)
                best = r;
        }
        if (best == i)
            break;
        const intptr_t t = v[i];
        v[i] = v[best];
        v[best] = t;
        i = best;
    }
    return top;
}

intptr_t pqueue_inquire_smallest(pqueue* q) {
    if (!q || q->count == 0) {
        dbg_err_order_debug("pqueue_inquire_smallest", "queue is empty");
        return -1;
    }
    return q->values[0];
}

int pqueue_is_empty(const pqueue* q) { return !q || q->count == 0; }

void pqueue_free(pqueue** queue) { freeQueue(queue); }

// ===========================================================================
// Indexed queue
// ===========================================================================

namespace {

int sign(const pqueued* q) { return q->direction == 1 ? -1 : 1; }

int ordered(const pqueued* q, intptr_t a, intptr_t b) {
    return sign(q) * compareValues(q->compare, q->user, a, b);
}

void place(pqueued* q, intptr_t value, int index) {
    q->values[index] = value;
    if (q->moved)
        q->moved(q->user, value, index);
}

int siftUp(pqueued* q, intptr_t v, int i) {
    if (i < q->count / 2)
        return -1;  // only from a leaf
    while (i > 0) {
        const int p = (i - 1) / 2;
        if (ordered(q, q->values[p], v) <= 0)
            break;
        place(q, q->values[p], i);
        i = p;
    }
    place(q, v, i);
    return i;
}

int betterChild(const pqueued* q, int l) {
    const int r = l + 1;
    return r < q->count && ordered(q, q->values[l], q->values[r]) > 0 ? r : l;
}

void siftDownFromRoot(pqueued* q, intptr_t v) {
    int i = 0;
    for (int l = 1; l < q->count; l = 2 * i + 1) {
        const int child = betterChild(q, l);
        if (ordered(q, v, q->values[child]) <= 0)
            break;
        place(q, q->values[child], i);
        i = child;
    }
    place(q, v, i);
}

}  // namespace

pqueued* pqueued_create(pqueue_compare_fn compare, pqueue_moved_fn moved, void* user, int capacity,
                        int direction) {
    pqueued* q = createQueue<pqueued>(capacity);
    if (q) {
        q->compare = compare;
        q->moved = moved;
        q->user = user;
        q->direction = direction;
    }
    return q;
}

int pqueued_push(pqueued* q, intptr_t value) {
    if (!q || !makeRoom(q))
        return -1;
    const int i = q->count++;
    return siftUp(q, value, i);
}

intptr_t pqueued_pop(pqueued* q) {
    if (!q || q->count == 0) {
        dbg_err_crash("pqueue_pop", "queue is empty");
        return -1;
    }
    const intptr_t top = q->values[0];
    if (--q->count > 0)
        siftDownFromRoot(q, q->values[q->count]);
    return top;
}

intptr_t pqueued_inquire_top(pqueued* q) {
    if (!q || q->count == 0) {
        dbg_err_order_debug("pqueued_inquire_top", "queue is empty");
        return -1;
    }
    return q->values[0];
}

int pqueued_is_empty(const pqueued* q) { return !q || q->count == 0; }

intptr_t pqueued_del(pqueued* q, int index) {
    if (!q || index < 0 || index >= q->count) {
        dbg_err_crash("pqueued_del", "out of bounds");
        return -1;
    }
    const intptr_t result = q->values[index];
    int hole = index;
    for (int l = 2 * hole + 1; l < q->count; l = 2 * hole + 1) {
        const int child = betterChild(q, l);
        place(q, q->values[child], hole);
        hole = child;
    }
    const int last = --q->count;
    if (hole != last)
        siftUp(q, q->values[last], hole);
    return result;
}

void pqueued_free(pqueued** queue) { freeQueue(queue); }
