#pragma once
// The application descriptor NX's WLD adapter answers (and the test traits copy).

#include <gtest/gtest.h>

#include "wldadapter_x12_i.h"

inline void expectNxWldDescriptor(const xrchandle<WLDAppDescriptor_X12>& d) {
    ASSERT_FALSE(d.isNull());
    EXPECT_EQ(d->getCADAuthAppName(), "UG");
    EXPECT_EQ(d->getHasInstanceFile(), 1);
    EXPECT_EQ(d->getDefaultAppRole(), "GENERAL");
    EXPECT_EQ(d->getUseCadToolMultiPrimaryContentNames(), 0);
    EXPECT_EQ(d->getSupportsAutoAttach(), 1);
    EXPECT_EQ(d->getShouldZipOnUpsync(), 0);
}
