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
// The runner writes each host call into the transcript with its wire name,
// its arguments in brief and its result or exception; callbacks served while
// it waits come nested under it. It stops at the first failed step.

#include <string>
#include <vector>

#include "appadapter_x12_i.h"
#include "transcript.h"

struct SessionStep {
    int line = 0;
    std::string verb;
    std::vector<std::string> words;
    std::string rest;  // the text after the verb's first word
};

// False with "line <n>: <why>" on an unknown verb or missing words.
bool parseSessionScript(const std::string& text, std::vector<SessionStep>& steps,
                        std::string& error);

class SessionRunner {
public:
    // modelsDir: Linux path of the folder the "file" steps write into.
    SessionRunner(Transcript& transcript, xrchandle<AppAdapter_X12> app, std::string modelsDir);

    // True when every step passed; otherwise the failure is in failure().
    bool run(const std::vector<SessionStep>& steps);
    const std::string& failure() const { return mFailure; }

private:
    bool step(const SessionStep& s);
    xrchandle<DBModel_X12> model(const std::string& cadAndFile, std::string* cad = nullptr);
    bool fail(const SessionStep& s, const std::string& why);

    Transcript& mT;
    xrchandle<AppAdapter_X12> mApp;
    std::string mModelsDir;
    std::string mFailure;
};
