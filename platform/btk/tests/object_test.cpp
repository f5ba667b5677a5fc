/*
 * Checks reference counting and the base object's defaults: a new object holds one reference,
 * AddRef and Release answer the new count, and Recycle runs once, when it reaches zero.
 */
#include "btk/object.h"

#include <gtest/gtest.h>

namespace {

int gRecycled = 0;

class Counted : public btkObject {
public:
    void Recycle() override {
        ++gRecycled;
        btkObject::Recycle();
    }
};

TEST(BtkObject, TheLastReleaseRecyclesTheObject) {
    gRecycled = 0;
    auto* o = new Counted;
    EXPECT_EQ(o->CountRefs(), 1);
    EXPECT_EQ(o->AddRef(), 2);
    EXPECT_EQ(o->Release(), 1);
    EXPECT_EQ(gRecycled, 0);
    EXPECT_EQ(o->Release(), 0);
    EXPECT_EQ(gRecycled, 1);
}

TEST(BtkObject, ErrorCodeAndWhatTheBaseCannotDo) {
    btkObject o;
    EXPECT_EQ(o.GetError(), 0);
    o.SetError(579);
    EXPECT_EQ(o.GetError(), 579);
    o.SetError(0);
    EXPECT_EQ(o.GetError(), 0);
    EXPECT_EQ(o.Clone(), nullptr);
    btkMemStream out;
    out.Open();
    EXPECT_FALSE(o.SerializeTo(out));
    // A refused SerializeTo must leave the stream empty, not half written.
    EXPECT_EQ(out.GetSize(), 0u);
}

}  // namespace
