#pragma once
// Shared helpers of the binding tests: counting element types and a probe
// that records the exception an operation raised.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bindtest_i.h"

// Records which counted objects were destroyed, in order.
struct Graveyard {
    static std::vector<std::string>& log() {
        static std::vector<std::string> l;
        return l;
    }
    static int& live() {
        static int n = 0;
        return n;
    }
};

// A Leaf_T that counts its instances and logs its destruction by name.
class CountedLeaf : public Leaf_T_i {
public:
    explicit CountedLeaf(const char* name)
        : Leaf_T_i(name, xstring(), XINT_NULL, 0, XREAL_NULL, xany()), mTag(name) {
        ++Graveyard::live();
    }
    ~CountedLeaf() override {
        --Graveyard::live();
        Graveyard::log().push_back(mTag);
    }

private:
    std::string mTag;
};

// A Gadget_T (interface element) that counts its instances.
class CountedGadget : public Gadget_T_i {
public:
    explicit CountedGadget(const char* name) : mTag(name) { ++Graveyard::live(); }
    ~CountedGadget() override {
        --Graveyard::live();
        Graveyard::log().push_back(mTag);
    }

private:
    std::string mTag;
};

// What an operation raised, read through reflection (as catch sites do).
struct Raised {
    std::string type;            // "none", "negative", "seqindex", "dictindex", "null", "other"
    int index = 0;               // the index the exception carries
    xobject* carried = nullptr;  // the collection it names (index exceptions)
};

inline Raised raisedBy(const std::function<void()>& op) {
    Raised r;
    r.type = "none";
    xtry<xthrowable>(op, [&](xthrowable* e) {
        xobject* o = xAsObject(e);
        if (auto* n = cipXNegativeIndex::softcast(o)) {
            r.type = "negative";
            r.index = n->getIndex();
        } else if (auto* s = cipXInvalidSeqIndex::softcast(o)) {
            r.type = "seqindex";
            r.index = s->getIndex();
            r.carried = s->getCipObject().toObject();
        } else if (auto* d = cipXInvalidDictIndex::softcast(o)) {
            r.type = "dictindex";
            r.index = d->getIndex();
            r.carried = d->getCipObject().toObject();
        } else if (cipXNull::softcast(o)) {
            r.type = "null";
        } else {
            r.type = "other";
        }
    });
    return r;
}

class BindTest : public ::testing::Test {
protected:
    void SetUp() override {
        Graveyard::log().clear();
        mLiveBefore = Graveyard::live();
    }
    void TearDown() override { EXPECT_EQ(Graveyard::live(), mLiveBefore) << "objects leaked"; }
    int mLiveBefore = 0;
};
