#pragma once
// The session script: the host's steps, kept as data, one a line ("#" starts
// a comment; words are separated by blanks; the rest of a "file" line is the
// file's text):
//
//   file <name> <text...>        writes a model file into the models folder
//   open <cad>:<file>...         openInSession of those models (location WS1)
//   present <n>                  isPresentModelInSession must answer n
//   save <location> <cad>...     saveModels of session models, no target folder
//   update <cad>:<file>...       propagateUpdates with the models' new files
//   erase <location> <true|false>  eraseFromSession must answer that
//
// The workspace steps (wldsession.h), after the session's own:
//   wld <workspace>              the WLD adapter from the adapter's WLD factory,
//                                given the host's WLD client; its editor
//   cache <cad> <text...>        a new revision of the model's file in the cache
//   syncup <cad>[:<file>]...     syncUp of the workspace file (default: cad)
//   syncdown <n> <change>...     syncDown must answer n conflicts; a change is
//                                +cad (added), =cad (updated), -cad (deleted)
//                                or old>new (renamed); a trailing "!" makes the
//                                cache refuse that item's file
//   status <cad>...              getModelSyncStatus of each model
//   clean <cad>...               removeFilesNotInModels with those models
// wld, syncup, syncdown and clean are followed by the files in the workspace.
//
// The runner writes each host call into the transcript with its wire name,
// its arguments in brief and its result or exception; callbacks served while
// it waits come nested under it. It stops at the first failed step.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appadapter_x12_i.h"
#include "transcript.h"
#include "wldsession.h"

struct SessionStep {
    int line = 0;
    std::string verb;
    std::vector<std::string> words;
    std::string rest;  // the text after the verb's first word
};

// Whether the step is one of the workspace steps (wld, cache, ...).
bool isWorkspaceStep(const SessionStep& step);

// False with "line <n>: <why>" on an unknown verb or missing words.
bool parseSessionScript(const std::string& text, std::vector<SessionStep>& steps,
                        std::string& error);

class SessionRunner {
public:
    // modelsDir: Linux path of the folder the "file" steps write into.
    SessionRunner(Transcript& transcript, xrchandle<AppAdapter_X12> app, std::string modelsDir);

    // The workspace steps' adapter and folders (Linux paths).
    void useWorkspace(xrchandle<Adapter_X12> adapter, std::string workspaceDir,
                      std::string cacheDir);

    // The host lets go of the application adapter (inside a callback of a
    // running step); a later step fails.
    void dropApp() { mApp = xrchandle<AppAdapter_X12>(); }

    // Runs once the library call of the script's last step other than a
    // `file` step has returned (on the session's thread): from then on no
    // step is left that a release could fail. Never when that step is a
    // workspace step, whose calls are not marked.
    void onLastCallReturned(std::function<void()> f) { mOnLastCallReturned = std::move(f); }

    // True when every step passed; otherwise the failure is in failure().
    bool run(const std::vector<SessionStep>& steps);
    const std::string& failure() const { return mFailure; }
    // Whether the failed step failed by an exception the library raised
    // (not by the harness's own check of an answer or of its state).
    bool failedByException() const { return mRaised; }

private:
    bool step(const SessionStep& s);
    xrchandle<DBModel_X12> model(const std::string& cadAndFile, std::string* cad = nullptr);
    bool fail(const SessionStep& s, const std::string& why);
    // The running step's library call has returned.
    void returned();

    Transcript& mT;
    xrchandle<AppAdapter_X12> mApp;
    std::string mModelsDir;
    std::string mFailure;
    bool mRaised = false;
    std::function<void()> mOnLastCallReturned;
    size_t mStep = 0;      // the running step's index
    size_t mLastCall = 0;  // the index of the last step that calls the library
    std::unique_ptr<WorkspaceSteps> mWorkspace;
};

// The order of a host's release on another thread ("+thread") and the
// return of the script's last library call, for the harness's verdict: a
// release after that return could fail no step.
class ReleaseOrder {
public:
    // The runner's onLastCallReturned hook (on the session's thread).
    void lastCallReturned();
    // Runs drop, the release, in order with lastCallReturned, and marks
    // whether the last call had returned before it.
    void release(const std::function<void()>& drop);
    // The release came once the last call had returned.
    bool afterLastCall() const;

private:
    mutable std::mutex mOrder;
    bool mLastCallReturned = false;
    bool mAfterLastCall = false;
};

// The harness's verdict on a session in which the host released the adapter
// inside a callback (spec: "<callback>[+app|+thread]"): empty when the run
// is accepted, else why not. Every step passing (passed) is accepted only
// after a release that came once the last step's call had returned; a failed
// step only when it failed by the library's exception (byException).
std::string releaseVerdict(const std::string& spec, bool passed, const ReleaseOrder& order,
                           bool byException);
