// Keyed bucket tables: records of a fixed size that begin with their key,
// spread over a fixed number of buckets by a Pearson hash of the key.
//
// A text key is hashed over every character but its last, so keys that
// differ only there share a bucket and are told apart by comparison.

#include "coretools/dirvars.h"

#include "coretools/casemap.h"
#include "coretools/text.h"

#include "btk/mem.h"
#include "btk/xar.h"

#include <cstring>
#include <vector>

namespace {

// The Pearson permutation (11 appears twice and 111 not at all).
constexpr unsigned char kPearson[256] = {
    1,   87,  49,  12,  176, 178, 102, 166, 121, 193, 6,   84,  249, 230, 44,  163, 14,  197, 213,
    181, 161, 85,  218, 80,  64,  239, 24,  226, 236, 142, 38,  200, 110, 177, 104, 103, 141, 253,
    255, 50,  77,  101, 81,  18,  45,  96,  31,  222, 25,  107, 190, 70,  86,  237, 240, 34,  72,
    242, 20,  214, 244, 227, 149, 235, 97,  234, 57,  22,  60,  250, 82,  175, 208, 5,   127, 199,
    11,  62,  135, 248, 174, 169, 211, 58,  66,  154, 106, 195, 245, 171, 17,  187, 182, 179, 0,
    243, 132, 56,  148, 75,  128, 133, 158, 100, 130, 126, 91,  13,  153, 246, 216, 219, 119, 68,
    223, 78,  83,  88,  201, 99,  122, 11,  92,  32,  136, 114, 52,  10,  138, 30,  48,  183, 156,
    35,  61,  26,  143, 74,  251, 94,  129, 162, 63,  152, 170, 7,   115, 167, 241, 206, 3,   150,
    55,  59,  151, 220, 90,  53,  23,  131, 125, 173, 15,  238, 79,  95,  89,  16,  105, 137, 225,
    224, 217, 160, 37,  123, 118, 73,  2,   157, 46,  116, 9,   145, 134, 228, 207, 212, 202, 215,
    69,  229, 27,  188, 67,  124, 168, 252, 42,  4,   29,  108, 21,  247, 19,  205, 39,  203, 233,
    40,  186, 147, 198, 192, 155, 33,  164, 191, 98,  204, 165, 180, 117, 76,  140, 36,  210, 172,
    41,  54,  159, 8,   185, 232, 113, 196, 231, 47,  146, 120, 51,  65,  28,  144, 254, 221, 93,
    189, 194, 139, 112, 43,  71,  109, 184, 209,
};

bool isText(const KeyedTable* t) {
    return t->key_type == KT_KEY_WIDE || t->key_type == KT_KEY_NARROW;
}

// The key as stored: a text cut to the room (and upper-cased when asked),
// zero-padded; other keys copied byte for byte.
void storedKey(const KeyedTable* t, const void* key, int upper, std::vector<unsigned char>& out) {
    // Zeroing the whole key first supplies both the terminator and the padding, so the copies
    // below write characters only.
    out.assign(static_cast<size_t>(t->key_size), 0);
    if (t->key_type == KT_KEY_WIDE) {
        // The room is counted in units and one is kept for the terminator: a key_length of 8 makes
        // 16 bytes and holds 7 characters. Longer keys that agree in those 7 are the same key.
        const int room = t->key_size / 2;
        auto* dst = reinterpret_cast<wchar16*>(out.data());
        const auto* src = static_cast<const wchar16*>(key);
        if (upper)
            wcs_to_upper_n(src, dst, room);
        else
            for (int i = 0; i < room - 1 && src[i]; ++i)
                dst[i] = src[i];
    } else if (t->key_type == KT_KEY_NARROW) {
        auto* dst = reinterpret_cast<char*>(out.data());
        const auto* src = static_cast<const char*>(key);
        for (int i = 0; i < t->key_size - 1 && src[i]; ++i)
            dst[i] = upper ? static_cast<char>(char_to_upper(static_cast<unsigned char>(src[i])))
                           : src[i];
    } else {
        // This reads key_size bytes from the caller's key, which must be at least that long.
        std::memcpy(out.data(), key, out.size());
    }
}

// Expects a key already prepared by storedKey, since the text loops rely on its terminator. A text
// of one character or none never enters its loop and lands in bucket 0.
int hashOf(const KeyedTable* t, const unsigned char* key) {
    unsigned h = 0;
    if (t->key_type == KT_KEY_WIDE) {
        const auto* s = reinterpret_cast<const wchar16*>(key);
        const int n = wcs_len(s);
        // The mask lets only the low byte of each unit into the hash, so characters that differ
        // just in the high byte collide and are left to keysEqual.
        for (int i = 0; i + 1 < n; ++i)
            h = kPearson[(h ^ s[i]) & 0xFF];
    } else if (t->key_type == KT_KEY_NARROW) {
        const auto* s = reinterpret_cast<const char*>(key);
        const size_t n = std::strlen(s);
        for (size_t i = 0; i + 1 < n; ++i)
            h = kPearson[(h ^ static_cast<unsigned char>(s[i])) & 0xFF];
    } else {
        for (int i = 0; i < t->key_size; ++i)
            h = kPearson[(h ^ key[i]) & 0xFF];
    }
    // Every step leaves h between 0 and 255, so at most 256 buckets are ever used; with 300
    // buckets, numbers 256 to 299 stay empty.
    return static_cast<int>(h % static_cast<unsigned>(t->bucket_count));
}

bool keysEqual(const KeyedTable* t, const unsigned char* stored, const unsigned char* key) {
    switch (t->key_type) {
        case KT_KEY_WIDE:
            return wcs_cmp(reinterpret_cast<const wchar16*>(stored),
                           reinterpret_cast<const wchar16*>(key)) == 0;
        case KT_KEY_NARROW:
            return std::strcmp(reinterpret_cast<const char*>(stored),
                               reinterpret_cast<const char*>(key)) == 0;
        // Floats are compared by value, so a NaN key matches nothing, not even its own bytes. The
        // copies avoid reading a float at an address that may not be aligned for it.
        case KT_KEY_FLOAT: {
            float a, b;
            std::memcpy(&a, stored, sizeof a);
            std::memcpy(&b, key, sizeof b);
            return a == b;
        }
        default:
            return std::memcmp(stored, key, static_cast<size_t>(t->key_size)) == 0;
    }
}

// Callers get the record from its key on, or just the payload after the key: with a 16-byte key
// that is record + 16.
void* answer(const KeyedTable* t, unsigned char* record) {
    return t->whole_records ? record : record + t->key_size;
}

}  // namespace

// Key types other than the text and byte kinds have a fixed key of 4 bytes, and key_length is
// ignored for them. A payload of 12 bytes with a wide key_length of 8 gives a 16-byte key and
// 28-byte records. Bad arguments or a lack of memory give null, with nothing left allocated.
KeyedTable* keyed_table_create(int payload_size, int bucket_count, int key_type,
                               keyed_bucket_alloc_fn bucket_alloc, int key_length,
                               int whole_records, int) {
    if (payload_size < 0 || bucket_count < 1 || key_type < KT_KEY_WIDE || key_type > KT_KEY_BYTES)
        return nullptr;
    int keySize = 4;
    if (key_type == KT_KEY_WIDE)
        keySize = 2 * key_length;
    else if (key_type == KT_KEY_NARROW || key_type == KT_KEY_BYTES)
        keySize = key_length;
    if (keySize < 1 || (key_type == KT_KEY_WIDE && key_length < 1))
        return nullptr;
    auto* t = static_cast<KeyedTable*>(getmem(sizeof(KeyedTable)));
    if (!t)
        return nullptr;
    t->bucket_count = bucket_count;
    // An allocator passed in must keep a bucket's records contiguous in a xar array:
    // keyed_table_find steps through them by record_size, and keyed_table_free releases them with
    // xar_free.
    t->bucket_alloc = bucket_alloc ? bucket_alloc : keyed_table_default_alloc;
    t->key_size = keySize;
    t->record_size = payload_size + keySize;
    t->whole_records = whole_records;
    t->key_type = key_type;
    t->buckets = static_cast<keyed_bucket*>(xar_alloc(0, sizeof(keyed_bucket), 1));
    if (!t->buckets || xar_resize(&t->buckets, bucket_count) != 0) {
        xar_free(&t->buckets);
        rlsmem(t);
        return nullptr;
    }
    keyed_table_iter_start(t);
    return t;
}

// The key is cut and padded as for storage but keeps its case. The result is a bucket index, or -1
// for a null argument.
int keyed_table_bucket_of(const KeyedTable* t, const void* key) {
    if (!t || !key)
        return -1;
    std::vector<unsigned char> k;
    storedKey(t, key, 0, k);
    return hashOf(t, k.data());
}

// The key_type argument only decides on upper-casing: when it names a text type and the table has
// text keys, the key is upper-cased both for searching and for storing. Any other value means the
// exact case. Null means not found, bad arguments or a failed allocation.
void* keyed_table_find(KeyedTable* t, const void* key, int key_type, int, int mode) {
    if (!t || !key || mode < KT_FIND || mode > KT_REMOVE)
        return nullptr;
    std::vector<unsigned char> k;
    storedKey(t, key, (key_type == KT_KEY_WIDE || key_type == KT_KEY_NARROW) && isText(t), k);
    keyed_bucket* b = &t->buckets[hashOf(t, k.data())];
    // KT_INSERT skips the search, so it can add a second record with an equal key; a later find or
    // remove then meets the one at the lower position first.
    if (mode != KT_INSERT) {
        auto* records = static_cast<unsigned char*>(b->records);
        for (int i = 0; i < b->count && records; ++i) {
            unsigned char* r = records + static_cast<size_t>(i) * t->record_size;
            if (!keysEqual(t, r, k.data()))
                continue;
            if (mode != KT_REMOVE)
                return answer(t, r);
            // On removal the allocator only takes the record out, and the count is lowered here.
            // An allocator that lowered it too would make the last record unreachable.
            t->bucket_alloc(t->record_size, b, 1, i);
            if (--b->count <= 0) {
                b->count = 0;
                xar_free(&b->records);
            }
            // A removal answers with the bucket's remaining records, which is null once the last
            // one has gone.
            return b->records;
        }
        if (mode != KT_FIND_OR_INSERT)
            return nullptr;
    }
    // For an insertion the allocator itself must raise b->count, as the default one does. It may
    // also replace the array, so record pointers obtained earlier from this bucket must not be
    // kept.
    auto* r = static_cast<unsigned char*>(t->bucket_alloc(t->record_size, b, 0, b->count));
    if (!r)
        return nullptr;
    // A new record starts with a zero payload, which lets a KT_FIND_OR_INSERT caller recognise a
    // fresh one if its own payloads are never all zero.
    std::memset(r, 0, static_cast<size_t>(t->record_size));
    std::memcpy(r, k.data(), k.size());
    return answer(t, r);
}

// The two directions treat the count differently: adding raises b->count, removing leaves that to
// keyed_table_find. Positions are checked against the array's own count, and an emptied array is
// freed.
void* keyed_table_default_alloc(int record_size, keyed_bucket* b, int remove, int position) {
    if (!b || record_size < 1)
        return nullptr;
    if (remove) {
        if (!b->records || position < 0 || position >= xar_count(b->records))
            return nullptr;
        xar_remove(&b->records, position, 1);
        if (xar_count(b->records) == 0)
            xar_free(&b->records);
        return b->records;
    }
    void* r = xar_alloc_or_extend(&b->records, 1, record_size, 4);
    if (!r)
        return nullptr;
    ++b->count;
    return r;
}

// The position starts at -1 because keyed_table_iter_next advances before it looks.
void keyed_table_iter_start(KeyedTable* t) {
    if (!t)
        return;
    t->iter_bucket = 0;
    t->iter_position = -1;
}

// The walk's place is kept in the table, so one table supports one walk at a time. Removing the
// record just returned puts another in its position, and the next call steps past that one. After
// the end, null is returned until the walk is restarted.
void* keyed_table_iter_next(KeyedTable* t) {
    if (!t)
        return nullptr;
    while (t->iter_bucket < t->bucket_count) {
        keyed_bucket* b = &t->buckets[t->iter_bucket];
        if (++t->iter_position < b->count && b->records)
            return answer(t, static_cast<unsigned char*>(b->records) +
                                 static_cast<size_t>(t->iter_position) * t->record_size);
        ++t->iter_bucket;
        t->iter_position = -1;
    }
    return nullptr;
}

// The record arrays go first, because they can be reached only through the bucket array. Memory
// that payloads point to is not released and stays the caller's concern.
void keyed_table_free(KeyedTable* t) {
    if (!t)
        return;
    for (int i = 0; i < t->bucket_count; ++i)
        xar_free(&t->buckets[i].records);
    xar_free(&t->buckets);
    rlsmem(t);
}
