// Counted references: handles stored, overwritten, copied, moved and
// destroyed; markers never touched; xrcunihandle and non-counted objects.
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "btk/abort.h"

#include "xobject/xobjectlib.h"

namespace {

struct Counter {
    int freed = 0;
    int onDelete = 0;
};

class Node : public virtual xobject {
public:
    explicit Node(Counter* c) : mC(c) {}
    ~Node() override { ++mC->freed; }
    void onDelete() override { ++mC->onDelete; }
    xrchandle<Node> next;  // a chain of owned references

private:
    Counter* mC;
};

class Derived : public Node {
public:
    using Node::Node;
};

class Pinned : public virtual xobject {
public:
    bool isDeletable() override { return false; }
};

class Uncounted : public virtual xobject {
public:
    Uncounted() { setRefCountable(false); }
};

TEST(Handles, StoreOverwriteCopyDestroyBalance) {
    Counter c;
    auto* a = new Node(&c);
    auto* b = new Node(&c);
    EXPECT_EQ(a->getRefCount(), 0);  // factories do not attach
    {
        xrchandle<Node> h(a);
        EXPECT_EQ(a->getRefCount(), 1);
        xrchandle<Node> copy(h);
        EXPECT_EQ(a->getRefCount(), 2);
        xrchandle<xobject> up(copy);  // converting copy
        EXPECT_EQ(a->getRefCount(), 3);
        copy = b;  // overwrite releases the old one
        EXPECT_EQ(a->getRefCount(), 2);
        EXPECT_EQ(b->getRefCount(), 1);
        const auto& same = h;
        h = same;  // self-assignment keeps the count
        EXPECT_EQ(a->getRefCount(), 2);
        xrchandle<Node> moved(std::move(h));
        EXPECT_TRUE(h.isNull());
        EXPECT_EQ(a->getRefCount(), 2);
        moved = nullptr;
        EXPECT_EQ(a->getRefCount(), 1);
        EXPECT_EQ(c.freed, 0);
    }
    EXPECT_EQ(c.freed, 2);
    EXPECT_EQ(c.onDelete, 2);
}

TEST(Handles, AdoptAndDetachTransferTheReference) {
    Counter c;
    auto* a = new Node(&c);
    xrcattach(a);  // an interface operation's result: already attached
    {
        auto h = xrchandle<Node>::adopt(a);
        EXPECT_EQ(a->getRefCount(), 1);
        Node* raw = h.detach();
        EXPECT_EQ(raw->getRefCount(), 1);
        xrcrelease(raw);
    }
    EXPECT_EQ(c.freed, 1);
}

TEST(Handles, ChainsReleaseInOrderWithoutLeaks) {
    Counter c;
    {
        xrchandle<Node> head(new Node(&c));
        Node* cur = head.get();
        for (int i = 0; i < 100; ++i) {
            cur->next = new Derived(&c);
            cur = cur->next.get();
        }
        head->next = head->next->next;  // drop one from the middle
        EXPECT_EQ(c.freed, 1);
    }
    EXPECT_EQ(c.freed, 101);
}

TEST(Handles, MarkersHoldNullAndAreNeverTouched) {
    xrchandle<Node> h22(xUninitObject<Node>());
    xrchandle<Node> h1(reinterpret_cast<Node*>(1));
    EXPECT_EQ(h22.get(), nullptr);
    EXPECT_EQ(h1.get(), nullptr);
    xrcattach(xUninitObject());  // must not dereference
    xrcrelease(xUninitObject());
    xrcrelease(reinterpret_cast<xobject*>(2));
    EXPECT_FALSE(xrcuniattach(xUninitObject()));
    EXPECT_STREQ(getCipTypeName(xUninitObject()), "null");
    EXPECT_STREQ(getCipTypeName(nullptr), "null");
    xrcunihandle<xobject> u(xUninitObject());
    EXPECT_EQ(u.get(), nullptr);
}

TEST(Handles, OverReleaseIsReportedAndFreesNothing) {
    std::string text;
    btkAbortHandler old = btkSetAbortHandler([&](const char* t, const char*, int) { text = t; });
    Counter c;
    auto* n = new Node(&c);
    n->xrelease();  // never attached
    btkSetAbortHandler(old);
    EXPECT_EQ(text, "xrelease of an object that holds no reference");
    EXPECT_EQ(n->getRefCount(), 0);
    EXPECT_EQ(c.freed, 0);
    { xrchandle<Node> h(n); }
    EXPECT_EQ(c.freed, 1);
}

TEST(Handles, NotDeletableObjectsSurviveTheirLastReference) {
    Pinned p;  // on the stack: a release to 0 must not free it
    { xrchandle<Pinned> h(&p); }
    EXPECT_EQ(p.getRefCount(), 0);
}

TEST(Handles, UniHandleCountsOnlyRefCountableObjects) {
    Counter c;
    Uncounted u;
    {
        xrcunihandle<xobject> h(&u);
        EXPECT_FALSE(h.isAttached());
        EXPECT_EQ(u.getRefCount(), 0);
        xrcunihandle<xobject> copy(h);
        EXPECT_EQ(u.getRefCount(), 0);
    }
    auto* n = new Node(&c);
    {
        xrcunihandle<xobject> h(n);
        EXPECT_TRUE(h.isAttached());
        xrcunihandle<xobject> copy(h);
        EXPECT_EQ(n->getRefCount(), 2);
        copy = &u;
        EXPECT_EQ(n->getRefCount(), 1);
    }
    EXPECT_EQ(c.freed, 1);
}

}  // namespace

// References taken and dropped on several threads at once (the RPC threads
// release objects the host's thread holds): the count stays exact and the
// object is freed once, by whichever thread drops the last reference.
TEST(Handles, ReferencesFromSeveralThreadsBalance) {
    Counter c;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    {
        xrchandle<Node> shared(new Node(&c));
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([shared] {  // each thread starts with its own copy
                for (int i = 0; i < kRounds; ++i) {
                    xrchandle<Node> a(shared);
                    xrchandle<Node> b;
                    b = a;
                    a = nullptr;
                }
            });
        }
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(shared->getRefCount(), 1);
        // The last reference is dropped on another thread.
        std::thread last([h = std::move(shared)]() mutable { h = nullptr; });
        last.join();
    }
    EXPECT_EQ(c.freed, 1);
    EXPECT_EQ(c.onDelete, 1);
}
