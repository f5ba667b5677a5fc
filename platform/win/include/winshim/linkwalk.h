// winshim/linkwalk.h: whether a link's relative target stays inside a folder.
//
// Links are judged before they exist (an archive's entries, a content's
// unpacked members about to move in), so the walk asks the caller what will
// stand at each place instead of asking the file system.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace winshim {

// The kernel's limit on the links one walk follows.
constexpr int kLinkWalkMaxLinks = 40;

// linkAt(steps, target) answers what stands at the place the steps name
// below the folder: 1 a link (its target set), 0 anything else, -1 a place
// that refuses the walk. `links` counts the links followed across a walk.

template <class LinkAt>
bool walkLinkTarget(std::vector<std::string>& at, const std::string& target, int& links,
                    const LinkAt& linkAt);

// One step down into `part`, following a link standing there; false when
// the walk leads out or is refused.
template <class LinkAt>
bool stepInside(std::vector<std::string>& at, const std::string& part, int& links,
                const LinkAt& linkAt) {
    at.push_back(part);
    std::string target;
    const int what = linkAt(static_cast<const std::vector<std::string>&>(at), target);
    if (what == 0)
        return true;
    at.pop_back();
    return what > 0 && ++links <= kLinkWalkMaxLinks && walkLinkTarget(at, target, links, linkAt);
}

// Walks `target` from the folder the steps `at` name, leaving in `at` where
// it ends; false for an absolute or empty target and for one leading out.
template <class LinkAt>
bool walkLinkTarget(std::vector<std::string>& at, const std::string& target, int& links,
                    const LinkAt& linkAt) {
    if (target.empty() || target[0] == '/')
        return false;
    for (size_t from = 0; from <= target.size();) {
        const size_t cut = std::min(target.find('/', from), target.size());
        const std::string part = target.substr(from, cut - from);
        from = cut + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
        } else if (!stepInside(at, part, links, linkAt)) {
            return false;
        }
    }
    return true;
}

// The two steps above for a judge of links that answers what stands at a
// place as linkAt does, through its own
// `int linkAtSteps(const std::vector<std::string>&, std::string&) const`
// (befriend this class where that is private). The judge resets `mLinks`
// before each walk.
template <class Judge>
class LinkSteps {
protected:
    bool step(std::vector<std::string>& at, const std::string& part) {
        return stepInside(at, part, mLinks, judge());
    }
    bool walk(std::vector<std::string>& at, const std::string& target) {
        return walkLinkTarget(at, target, mLinks, judge());
    }

    int mLinks = 0;  // links followed in the current walk

private:
    auto judge() const {
        return [this](const std::vector<std::string>& at, std::string& target) {
            return static_cast<const Judge*>(this)->linkAtSteps(at, target);
        };
    }
};

}  // namespace winshim
