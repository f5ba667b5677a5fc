// The one owner of the layers' C handles: which disposer runs, when, and on
// what, as PfaHandle and UgcHandle rely on it.

#include "coretools/handleowner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks an owning handle by giving it disposers that write to gLog instead of freeing anything,
// then comparing the log with the expected text. The records sit on the test's stack, so one
// record can go through many disposals. A case in the table ends its owners' scopes inside its own
// lambda, which completes the log before it is compared. The second test uses gSlot to look into
// the owner while the closer is still running.
struct Rec {
    char name;
};

std::string gLog;       // one entry a disposal: the disposer's letter and the handle's
Rec** gSlot;            // the owner's slot while a closer runs
Rec* gSlotDuringClose;  // what that slot held then

int disposeA(Rec** p) {
    gLog += std::string("A") + (*p ? (*p)->name : '0') + ' ';
    *p = nullptr;
    return 0;
}

int disposeB(Rec** p) {
    gLog += std::string("B") + (*p ? (*p)->name : '0') + ' ';
    *p = nullptr;
    return 0;
}

// The 7 lets the test tell the closer's result from the 0 that closeTaken gives for a null handle.
// gSlot is null when closeTaken is called without an owner.
int closeC(Rec* p) {
    gSlotDuringClose = gSlot ? *gSlot : nullptr;
    gLog += std::string("C") + p->name + ' ';
    return 7;
}

using Owner = coretools::HandleOwner<Rec, disposeA>;
using Closing = coretools::HandleOwner<Rec, coretools::closeTaken<Rec, closeC>>;

TEST(HandleOwner, DisposesOnceAtTheRightTimeWithTheNamedDisposerEvenWhenNull) {
    Rec x{'x'}, y{'y'}, z{'z'};
    struct Case {
        const char* what;
        void (*run)(Rec*, Rec*, Rec*);
        const char* log;
    };
    const Case cases[] = {
        {"scope end", [](Rec* a, Rec*, Rec*) { Owner o(a); }, "Ax "},
        {"null: the disposer still runs", [](Rec*, Rec*, Rec*) { Owner o; }, "A0 "},
        {"named disposer", [](Rec* a, Rec*, Rec*) { Owner o(a, disposeB); }, "Bx "},
        {"release hands on",
         [](Rec* a, Rec*, Rec*) {
             Owner o(a);
             EXPECT_EQ(o.release(), a);
         },
         "A0 "},
        {"reset early, then the empty owner",
         [](Rec* a, Rec*, Rec*) {
             Owner o(a);
             o.reset();
             gLog += "| ";
         },
         "Ax | A0 "},
        {"address fills the owned slot",
         [](Rec* a, Rec*, Rec*) {
             Owner o;
             *o.address() = a;
             EXPECT_EQ(o.get(), a);
             EXPECT_EQ(o->name, 'x');
         },
         "Ax "},
        {"move assignment disposes of the old one with its own disposer",
         [](Rec* a, Rec* b, Rec*) {
             Owner o(a, disposeB);
             // x goes first, through disposeB; the emptied temporary then logs "A0 " at the end of
             // this statement, ahead of the bar. y ends under disposeA, so the disposer moved with
             // the handle.
             o = Owner(b);
             gLog += "| ";
         },
         "Bx A0 | Ay "},
        {"move construction keeps the disposer",
         [](Rec* a, Rec*, Rec*) {
             Owner o(a, disposeB);
             Owner p(std::move(o));
             // p dies first and logs "Bx "; the emptied o kept disposeB and logs "B0 ".
             EXPECT_EQ(o.get(), nullptr);
         },
         "Bx B0 "},
        {"swap trades handles and disposers, disposing of neither",
         [](Rec* a, Rec* b, Rec*) {
             Owner o(a, disposeB);
             Owner p(b);
             o.swap(p);
             gLog += "| ";
         },
         "| Bx Ay "},
        {"three owners go in reverse order",
         [](Rec* a, Rec* b, Rec* c) {
             Owner o(a);
             Owner p(b, disposeB);
             Owner q(c);
         },
         "Az By Ax "},
    };
    for (const Case& c : cases) {
        gLog.clear();
        c.run(&x, &y, &z);
        EXPECT_EQ(gLog, c.log) << c.what;
    }
}

TEST(HandleOwner, ClosingThroughCloseTakenEmptiesTheOwnerFirstAndSkipsNull) {
    Rec x{'x'};
    gLog.clear();
    {
        Closing o(&x);
        gSlot = o.address();
        // Set to non-null so that the null found after reset() can only have come from closeC.
        gSlotDuringClose = &x;
        o.reset();
        EXPECT_EQ(gSlotDuringClose, nullptr);  // the owner let go before the closer ran
        EXPECT_EQ(o.get(), nullptr);
    }
    { Closing empty; }
    // The owner is gone, so closeC would read a dead slot in the direct calls below.
    gSlot = nullptr;
    EXPECT_EQ(gLog, "Cx ");
    Rec* one = &x;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((coretools::closeTaken<Rec, closeC>(&one)), 7);
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ((coretools::closeTaken<Rec, closeC>(&one)), 0);
    EXPECT_EQ(gLog, "Cx Cx ");
}

}  // namespace
