#pragma once
// Catalogue identifiers of the adapter's messages that several sources show.

// The connection to NX was lost; there is none.
constexpr int kMsgLost = 89407491;
constexpr int kMsgNoConnection = 89407492;
// NX's program is missing; it did not start.
constexpr int kMsgMissing = 98848817;
constexpr int kMsgNotStarted = 98848818;
