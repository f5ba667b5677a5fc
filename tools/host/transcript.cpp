#include "transcript.h"

void Transcript::line(const std::string& text) {
    mLines.push_back(std::string(2 * static_cast<size_t>(mDepth), ' ') + text);
    if (mEcho) {
        std::fprintf(mEcho, "%s\n", mLines.back().c_str());
        std::fflush(mEcho);
    }
}
