#pragma once
// Containers of the base library. None of them locks: the owner guards them.
//
//   btkClassXArray<T>   growable array of values, in order
//   btkXArray<T>        array of T* whose index is a slot number; empty slots
//                       hold null (T defaults to void)
//   btkClassQueue<T>    first in, first out
//   btkClassMap<K,V>    ordered map with a three-way comparator
//                       (Cmp_btkStrings, Cmp_integers, or the caller's own)

#include "btk/string.h"

#include <cstddef>
#include <deque>
#include <map>
#include <vector>

template <typename T>
class btkClassXArray {
public:
    int GetCount() const { return static_cast<int>(mItems.size()); }
    bool IsEmpty() const { return mItems.empty(); }
    int Add(const T& item) {
        mItems.push_back(item);
        return GetCount() - 1;
    }
    // Inserts before `index` (clamped to 0..count).
    void Insert(int index, const T& item) {
        index = index < 0 ? 0 : (index > GetCount() ? GetCount() : index);
        mItems.insert(mItems.begin() + index, item);
    }
    // False when `index` is out of range.
    bool Remove(int index) {
        if (index < 0 || index >= GetCount())
            return false;
        mItems.erase(mItems.begin() + index);
        return true;
    }
    void RemoveAll() { mItems.clear(); }
    T& operator[](int index) { return mItems.at(static_cast<size_t>(index)); }
    const T& operator[](int index) const { return mItems.at(static_cast<size_t>(index)); }
    auto begin() { return mItems.begin(); }
    auto end() { return mItems.end(); }
    auto begin() const { return mItems.begin(); }
    auto end() const { return mItems.end(); }

private:
    std::vector<T> mItems;
};

template <typename T = void>
class btkXArray {
public:
    int GetCount() const { return static_cast<int>(mSlots.size()); }
    // Null for an index outside the array.
    T* Get(int index) const {
        return index >= 0 && index < GetCount() ? mSlots[static_cast<size_t>(index)] : nullptr;
    }
    // Stores at `index`, growing the array with null slots as needed; false
    // for a negative index.
    bool Set(int index, T* item) {
        if (index < 0)
            return false;
        if (index >= GetCount())
            mSlots.resize(static_cast<size_t>(index) + 1, nullptr);
        mSlots[static_cast<size_t>(index)] = item;
        return true;
    }
    int Add(T* item) {
        mSlots.push_back(item);
        return GetCount() - 1;
    }
    // The first null slot, or the count when every slot is used.
    int FindFree() const {
        for (int i = 0; i < GetCount(); ++i)
            if (!mSlots[static_cast<size_t>(i)])
                return i;
        return GetCount();
    }
    void RemoveAll() { mSlots.clear(); }
    T* operator[](int index) const { return Get(index); }

private:
    std::vector<T*> mSlots;
};

template <typename T>
class btkClassQueue {
public:
    int GetCount() const { return static_cast<int>(mItems.size()); }
    bool IsEmpty() const { return mItems.empty(); }
    void Put(const T& item) { mItems.push_back(item); }
    // Takes the oldest item; false when empty.
    bool Get(T& item) {
        if (mItems.empty())
            return false;
        item = std::move(mItems.front());
        mItems.pop_front();
        return true;
    }
    // The oldest item without taking it; null when empty.
    T* Peek() { return mItems.empty() ? nullptr : &mItems.front(); }
    void RemoveAll() { mItems.clear(); }
    auto begin() const { return mItems.begin(); }
    auto end() const { return mItems.end(); }

private:
    std::deque<T> mItems;
};

int Cmp_integers(const int& a, const int& b);

template <typename K, typename V>
class btkClassMap {
public:
    using Comparator = int (*)(const K& a, const K& b);  // <0, 0, >0

    explicit btkClassMap(Comparator cmp) : mItems(Less{cmp}) {}

    int GetCount() const { return static_cast<int>(mItems.size()); }
    bool IsEmpty() const { return mItems.empty(); }
    // Adds or replaces.
    void Set(const K& key, const V& value) { mItems.insert_or_assign(key, value); }
    bool Lookup(const K& key, V& value) const {
        auto it = mItems.find(key);
        if (it == mItems.end())
            return false;
        value = it->second;
        return true;
    }
    V* Find(const K& key) {
        auto it = mItems.find(key);
        return it == mItems.end() ? nullptr : &it->second;
    }
    bool Contains(const K& key) const { return mItems.count(key) != 0; }
    bool Remove(const K& key) { return mItems.erase(key) != 0; }
    void RemoveAll() { mItems.clear(); }
    // Entries in ascending key order.
    auto begin() { return mItems.begin(); }
    auto end() { return mItems.end(); }
    auto begin() const { return mItems.begin(); }
    auto end() const { return mItems.end(); }

private:
    struct Less {
        Comparator cmp;
        bool operator()(const K& a, const K& b) const { return cmp(a, b) < 0; }
    };
    std::map<K, V, Less> mItems;
};

using btkStringMap = btkClassMap<btkString, btkString>;
