#pragma once
// Area runtime: binary heaps of pointer-sized values in an expandable array: the plain
// queue and the indexed queue, which tells its owner through a callback
// where each value came to rest so that it can delete a value by position.
//
// Without a comparison the values order by their own size. Direction 0 puts
// the smallest on top, 1 the largest. A queue belongs to one caller.

#include <cstdint>

using pqueue_compare_fn = int (*)(void* user, intptr_t a, intptr_t b);
using pqueue_moved_fn = void (*)(void* user, intptr_t value, int index);

struct pqueue {
    pqueue_compare_fn compare;
    void* user;
    int direction;
    intptr_t* values;  // expandable array; the heap, root at 0
    int capacity;      // elements the values array holds
    int count;         // values in the heap
};

struct pqueued {
    pqueue_compare_fn compare;
    pqueue_moved_fn moved;
    void* user;
    int direction;  // 1 largest on top; any other value smallest on top
    intptr_t* values;
    int capacity;
    int count;
};

pqueue* pqueue_create(pqueue_compare_fn compare, void* user, int capacity, int direction);
void pqueue_push(pqueue* queue, intptr_t value);
intptr_t pqueue_pop(pqueue* queue);               // -1 when empty (reported)
intptr_t pqueue_inquire_smallest(pqueue* queue);  // the top; -1 when empty
int pqueue_is_empty(const pqueue* queue);
void pqueue_free(pqueue** queue);

pqueued* pqueued_create(pqueue_compare_fn compare, pqueue_moved_fn moved, void* user, int capacity,
                        int direction);
int pqueued_push(pqueued* queue, intptr_t value);  // where it came to rest
intptr_t pqueued_pop(pqueued* queue);
intptr_t pqueued_inquire_top(pqueued* queue);
int pqueued_is_empty(const pqueued* queue);
intptr_t pqueued_del(pqueued* queue, int index);  // -1 for an index outside the heap
void pqueued_free(pqueued** queue);
