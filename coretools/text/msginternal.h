#pragma once
// Shared between the message look-up, formatting and producers.

#include "coretools/cttypes.h"

// The limit that run mode 744's pseudo-translation keeps to while a producer
// formats (-1 none); answers the previous one.
int msg_set_pseudo_translate_limit(int limit);

#include <map>
#include <string>
#include <utility>
#include <vector>

// Until the catalogue's stores exist: the key texts (a stored key may begin
// with "%C" and its class letter) and numbered texts that look-ups find.
void interim_msg_set_texts(const std::vector<std::pair<std::u16string, std::u16string>>& keys,
                           const std::map<int, std::u16string>& ids);
