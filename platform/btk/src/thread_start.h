#pragma once
// Raised by every thread this library starts: from then on the process is in
// a multi-threaded section (cthread.h).

void btkNoteThreadStarted();
