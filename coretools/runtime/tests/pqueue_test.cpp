// Priority queues against std::priority_queue in both directions; the
// indexed queue with deletes by position and the owner's record of positions
// kept through the "moved" callback, against a multiset; reports on empty
// queues, bad positions and unknown directions.

#include "coretools/pqueue.h"

#include "ct_reports.h"

#include "btk/xar.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <vector>

namespace {

using cttest::ReportCapture;

// Compares absolute values and returns only -1, 0 or 1, since a difference of two intptr_t values
// could be cut when narrowed to int. Negating INTPTR_MIN would overflow, so callers must keep
// values above it.
int byMagnitude(void*, intptr_t a, intptr_t b) {
    const intptr_t x = a < 0 ? -a : a, y = b < 0 ? -b : b;
    return x < y ? -1 : (x > y ? 1 : 0);
}

TEST(Pqueue, DocumentedExamples) {
    ReportCapture reports;
    pqueue* q = pqueue_create(nullptr, nullptr, 0, 0);
    for (intptr_t v : {5, 1, 3})
        pqueue_push(q, v);
    EXPECT_EQ(q->capacity, 3);  // one element per push beyond capacity 0
    EXPECT_EQ(pqueue_inquire_smallest(q), 1);
    EXPECT_EQ(pqueue_pop(q), 1);
    EXPECT_EQ(pqueue_pop(q), 3);
    EXPECT_EQ(pqueue_pop(q), 5);
    EXPECT_EQ(pqueue_is_empty(q), 1);
    reports.take();
    // An empty queue answers -1, but negative values may also be pushed, so a caller has to ask
    // pqueue_is_empty first to tell the two apart.
    EXPECT_EQ(pqueue_pop(q), -1);
    EXPECT_TRUE(reports.reported("pqueue_pop", "queue is empty"));
    EXPECT_EQ(pqueue_inquire_smallest(q), -1);
    EXPECT_TRUE(reports.reported("pqueue_inquire_smallest", "queue is empty"));
    pqueue_free(&q);
    EXPECT_EQ(q, nullptr);
    // The first free set q to null, so this second call passes the address of a null pointer and
    // must do nothing.
    pqueue_free(&q);
    EXPECT_EQ(pqueue_is_empty(nullptr), 1);

    // Direction 1 puts the largest value on top. Capacity 2 makes the third push grow the array,
    // and the queue is freed with two values still in it.
    q = pqueue_create(nullptr, nullptr, 2, 1);
    for (intptr_t v : {5, 1, 3})
        pqueue_push(q, v);
    EXPECT_EQ(pqueue_pop(q), 5);
    pqueue_free(&q);

    // Direction 2 is neither order: the push reports it but still stores the value, so 9 stays
    // ahead of 1, where a smallest-first heap would have swapped them.
    q = pqueue_create(nullptr, nullptr, 4, 2);
    pqueue_push(q, 9);
    pqueue_push(q, 1);
    EXPECT_TRUE(reports.reported("pqueue_push", "unknown direction"));
    EXPECT_EQ(q->values[0], 9);  // appended unsorted
    EXPECT_EQ(q->values[1], 1);
    pqueue_free(&q);
}

TEST(Pqueue, AgreesWithPriorityQueueInBothDirections) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        pqueue* minq = pqueue_create(nullptr, nullptr, static_cast<int>(random() % 4), 0);
        pqueue* maxq = pqueue_create(byMagnitude, nullptr, 0, 1);
        // std::priority_queue keeps its largest element on top, so std::greater is needed to model
        // the smallest-first queue.
        std::priority_queue<intptr_t, std::vector<intptr_t>, std::greater<>> wantMin;
        auto magLess = [](intptr_t a, intptr_t b) { return byMagnitude(nullptr, a, b) < 0; };
        std::priority_queue<intptr_t, std::vector<intptr_t>, decltype(magLess)> wantMax(magLess);
        for (int step = 0; step < 400; ++step) {
            // Two steps in three push, so the queues grow to roughly 130 values over 400 steps.
            // The empty check forces a push, because top() on an empty std::priority_queue is
            // undefined.
            if (random() % 3 != 0 || wantMin.empty()) {
                // Values far apart on 64 bits still order by size.
                const intptr_t v =
                    static_cast<intptr_t>(random() % 100) * (INTPTR_MAX / 128) - INTPTR_MAX / 3;
                // Only 100 different values can occur, so duplicates are common. They run from
                // about -0.33 to 0.44 of INTPTR_MAX, which keeps the negation in byMagnitude from
                // overflowing.
                pqueue_push(minq, v);
                pqueue_push(maxq, v);
                wantMin.push(v);
                wantMax.push(v);
            } else {
                ASSERT_EQ(pqueue_pop(minq), wantMin.top()) << "seed " << seed;
                // Equal magnitudes may come in either order: compare magnitudes.
                const intptr_t got = pqueue_pop(maxq);
                ASSERT_EQ(byMagnitude(nullptr, got, wantMax.top()), 0) << "seed " << seed;
                wantMin.pop();
                wantMax.pop();
            }
            ASSERT_EQ(minq->count, static_cast<int>(wantMin.size()));
        }
        pqueue_free(&minq);
        pqueue_free(&maxq);
    }
}

// The indexed queue's owner: where each value sits, kept by the callback.
struct Owner {
    // Keyed by value, so two equal values would share one entry. The callback only adds or
    // overwrites; the test itself must erase a value once it leaves the queue.
    std::map<intptr_t, int> where;
    // Counts callback calls, which lets a test prove that an operation moved nothing.
    int moves = 0;
};

void recordMove(void* user, intptr_t value, int index) {
    auto* owner = static_cast<Owner*>(user);
    owner->where[value] = index;
    ++owner->moves;
}

// Looks up every value in the heap array and requires the recorded index to equal its real one. A
// failed ASSERT returns from this helper only, not from the calling test.
void expectPositionsMatch(const pqueued* q, const Owner& owner, unsigned seed) {
    for (int i = 0; i < q->count; ++i) {
        auto it = owner.where.find(q->values[i]);
        ASSERT_NE(it, owner.where.end()) << "seed " << seed;
        ASSERT_EQ(it->second, i) << "seed " << seed;
    }
}

TEST(Pqueued, AgreesWithMultisetThroughPushPopAndDelete) {
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        const int direction = static_cast<int>(seed % 3);  // 2 acts as 0
        Owner owner;
        pqueued* q = pqueued_create(nullptr, recordMove, &owner, 0, direction);
        std::multiset<intptr_t> want;
        // Keeps values unique: it stays below 300 while the random part is a multiple of 1000, so
        // 7 drawn at next = 5 gives 7005 and the last three digits never repeat.
        intptr_t next = 0;
        for (int step = 0; step < 300; ++step) {
            const unsigned op = random() % 4;
            if (op < 2 || want.empty()) {
                // Distinct values, so the owner's map is exact.
                const intptr_t v = static_cast<intptr_t>(random() % 1000) * 1000 + next++;
                const int at = pqueued_push(q, v);
                ASSERT_EQ(q->values[at], v);
                ASSERT_EQ(owner.where[v], at);
                want.insert(v);
            } else if (op == 2) {
                // The multiset is sorted ascending, so its last element is the expected top for
                // direction 1 and its first for directions 0 and 2.
                const intptr_t top = direction == 1 ? *want.rbegin() : *want.begin();
                ASSERT_EQ(pqueued_inquire_top(q), top) << "seed " << seed;
                ASSERT_EQ(pqueued_pop(q), top) << "seed " << seed;
                want.erase(want.find(top));
                owner.where.erase(top);
            } else {
                // Delete a chosen value by the position its owner recorded.
                auto it = want.begin();
                std::advance(it, static_cast<long>(random() % want.size()));
                const intptr_t v = *it;
                // The returned value proves the recorded position was current; a stale index would
                // remove some other value.
                ASSERT_EQ(pqueued_del(q, owner.where[v]), v) << "seed " << seed;
                want.erase(it);
                owner.where.erase(v);
            }
            ASSERT_EQ(q->count, static_cast<int>(want.size()));
            // Checked after every step, because a push, pop or delete can shift values other than
            // the one it names.
            expectPositionsMatch(q, owner, seed);
        }
        while (!want.empty()) {
            const intptr_t top = direction == 1 ? *want.rbegin() : *want.begin();
            ASSERT_EQ(pqueued_pop(q), top);
            want.erase(want.find(top));
        }
        EXPECT_EQ(pqueued_is_empty(q), 1);
        pqueued_free(&q);
        EXPECT_EQ(q, nullptr);
    }
}

TEST(Pqueued, EdgesAndReports) {
    ReportCapture reports;
    Owner owner;
    pqueued* q = pqueued_create(nullptr, recordMove, &owner, 2, 0);
    EXPECT_EQ(pqueued_pop(q), -1);
    // An empty pqueued_pop reports under the name pqueue_pop, so the search has to use that name.
    EXPECT_TRUE(reports.reported("pqueue_pop", "queue is empty"));
    EXPECT_EQ(pqueued_inquire_top(q), -1);
    EXPECT_TRUE(reports.reported("pqueued_inquire_top", "queue is empty"));
    for (intptr_t v : {4, 8, 6})
        pqueued_push(q, v);
    EXPECT_EQ(q->capacity, 3);
    // Taken after the pushes, which leave 4, 8, 6 in that order, so the last position holds 6 and
    // removing it leaves no hole to fill.
    const int moves = owner.moves;
    EXPECT_EQ(pqueued_del(q, q->count - 1), 6);  // the last position only shrinks the heap
    EXPECT_EQ(owner.moves, moves);
    EXPECT_EQ(q->count, 2);
    EXPECT_EQ(pqueued_del(q, -1), -1);
    EXPECT_TRUE(reports.reported("pqueued_del", "out of bounds"));
    // With two values left the valid positions are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(pqueued_del(q, 2), -1);
    EXPECT_EQ(pqueued_del(nullptr, 0), -1);
    EXPECT_EQ(q->count, 2);
    pqueued_free(&q);
}

}  // namespace
