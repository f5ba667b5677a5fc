#pragma once
// Slot tables of the queue transports: connectors, acceptors and connections
// are numbered by their index, and a freed slot is reused by the next one.
// Every slot is filled by storeInSlot and emptied by freeSlot, so a table
// ends at its last slot in use and is empty once every slot is freed.

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

// The item in `slot`, or null when the number is out of range or free.
template <class T>
T* slotOf(const std::vector<std::unique_ptr<T>>& table, int slot) {
    if (slot < 0 || slot >= static_cast<int>(table.size()))
        return nullptr;
    return table[static_cast<std::size_t>(slot)].get();
}

// Puts `item` in the lowest free slot and answers its number.
template <class T>
int storeInSlot(std::vector<std::unique_ptr<T>>& table, std::unique_ptr<T> item) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(item);
            return static_cast<int>(i);
        }
    }
    table.push_back(std::move(item));
    return static_cast<int>(table.size() - 1);
}

// Frees `slot` (which must be in range) and drops the free slots at the end.
template <class T>
void freeSlot(std::vector<std::unique_ptr<T>>& table, int slot) {
    table[static_cast<std::size_t>(slot)].reset();
    while (!table.empty() && !table.back())
        table.pop_back();
}
