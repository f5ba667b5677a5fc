#pragma once
// A small message catalogue for the message layer's tests: key texts (a key
// may begin with "%C" and its class letter) and numbered texts, in effect
// while the object lives.

#include "msginternal.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace msgtest {

class TestCatalogue {
public:
    TestCatalogue(std::vector<std::pair<std::u16string, std::u16string>> keys,
                  std::map<int, std::u16string> ids) {
        interim_msg_set_texts(keys, ids);
    }
    ~TestCatalogue() { interim_msg_set_texts({}, {}); }
    TestCatalogue(const TestCatalogue&) = delete;
    TestCatalogue& operator=(const TestCatalogue&) = delete;
};

}  // namespace msgtest
