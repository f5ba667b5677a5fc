#pragma once
// UnZip's in-process alternate main entry, realised on Debian's unzip program.
//
// UzpAltMain takes the argument vector a command line would give unzip
// (argv[0] is ignored) and runs the unzip program with it, argv[0] "unzip",
// as a child process: no shell, standard input empty, no controlling
// terminal (so it can never stop to ask), standard error dropped. Its
// standard output reaches init->msgfn in pieces as it arrives. The program is
// the file named by MHVX_UNZIP when that is set, else "unzip" in PATH.
//
// Arguments: options first ("-lqq", "-tqq", "-uoqq"), then the archive, then
// entry patterns, then "-d" and the target folder. The archive and the folder
// are path texts (Windows or Linux form) and pass the path boundary; entry
// arguments are unzip's wildcard patterns and pass unchanged: UzpPattern
// makes one that matches only the given name. A path that begins with "-"
// must come as "./path", as on a command line.
//
// Result: unzip's exit status:
//   0      success
//   1      warning (some entries skipped or not processed in full)
//   2, 3   error, severe error in the archive
//   4..8   out of memory
//   9      not a zip archive (also a missing or truncated one)
//   10     bad options
//   11     no entry matched
//   50     disk full
//   51     unexpected end of the archive
//   80     stopped by the progress callback
//   128+n  the program was ended by signal n
//   -1     the program could not be started
//
// Beyond what the program does by itself:
//   - An archive without entries (its end record says none) answers 0 with
//     no output, and 11 when entry patterns were given; unzip 6.0 calls it
//     an error.
//   - Extraction never writes through a symbolic link: an entry is refused
//     (result 2) when a folder on its way below the target is an existing
//     link. One run guards itself (unzip makes links only at its end), but a
//     link left by an earlier run, or one already in the target, would be
//     followed. When such an entry is found, or a progress callback is
//     installed, the entries are extracted one run each, checked just before
//     their run.
//   - Extraction never makes a symbolic link that leads out of the target
//     folder: each chosen link entry is resolved through every link of the
//     archive, in any order, and the links already in the folder; when one
//     leads out (an absolute target, a climb above the folder, more links on
//     the way than the kernel follows), the run is refused (result 2) before
//     anything is written. After the run each link entry is resolved again
//     on disk; one that now leads out is removed (result 2).
//   - Entry names are taken whole (zipinfo's one-name listing, never split
//     at blanks). An entry whose name holds a control code (a line feed, a
//     carriage return, ...), which the listings cannot show as it is, is
//     refused (result 2) and the others are extracted one run each.
//   - Progress: with a callback installed, each entry's size is passed to it
//     before the entry is written; a zero answer stops the run with 80. The
//     stop holds for that run only.
//
// Threads: runs may go on several threads at once; the progress callback is
// one for the process.

#include <string>
#include <string_view>

using UzpMsgFn = int(void* engine, unsigned char* text, unsigned long size, int flag);
using UzpInputFn = int(void* engine, unsigned char* buffer, int* size, int flag);
using UzpPauseFn = int(void* engine, const char* prompt, int flag);
using UzpUserFn = int(void* engine, int request, const char* archive, const char* text);

// The initialisation record. Only msgfn is used (null: output dropped); it is
// called with a null engine and flag 0, and its answer is ignored.
struct UzpInit {
    unsigned long structlen;  // sizeof(UzpInit)
    UzpMsgFn* msgfn;
    UzpInputFn* inputfn;  // accepted, never called: the program never asks
    UzpPauseFn* pausefn;  // accepted, never called
    UzpUserFn* userfn;    // accepted, never called
};

int UzpAltMain(int argc, char* argv[], UzpInit* init);

// Called with the byte count of each entry about to be extracted; zero stops.
using UzpProgressFn = int(unsigned long bytes);
// Installs the callback for later extraction runs (null: none); answers the
// one it replaces.
UzpProgressFn* UzpSetProgress(UzpProgressFn* callback);

// An entry name as a pattern that matches that name only: "\", "*", "?",
// "[", "]" and a leading "-" get a backslash.
std::string UzpPattern(std::string_view name);
