// The untyped base stores: bookkeeping, bounded growth, key handling.
#include "xobject/xbasestore.h"

#include <atomic>
#include <cstring>

#include "xobject/xexception.h"
#include "xobject/xobject.h"
#include "xobject/xstring.h"

namespace {

std::atomic<std::size_t> g_seqCeiling{std::size_t{64} << 20};
std::atomic<std::int32_t> g_dictMaxEntries{1 << 22};

// Index reported for a refused range: the element at pos, when the range is
// one element long (the typed layer's set and append).
int indexFor(std::int32_t pos, std::int32_t len) { return len > 0 ? pos / len : pos; }

}  // namespace

// ---------------------------------------------------------------------------
// xbasesequence
// ---------------------------------------------------------------------------

std::size_t xbasesequence::SetCeiling(std::size_t bytes) { return g_seqCeiling.exchange(bytes); }
std::size_t xbasesequence::GetCeiling() { return g_seqCeiling.load(); }

xbasesequence::xbasesequence(xseqcontrol control) : m_control(control) {
  if (m_control.growBy <= 0) m_control.growBy = 256;
}

xbasesequence::~xbasesequence() = default;

// Makes the block hold at least `needed` bytes, growing in steps.
void xbasesequence::ensure(std::int64_t needed, std::int32_t pos, std::int32_t len) {
  if (needed <= m_capacity) return;
  const auto ceiling = static_cast<std::int64_t>(GetCeiling());
  if (needed > ceiling || needed > INT32_MAX) ciphThrowInvalidSeqIndex(nullptr, indexFor(pos, len));
  std::int64_t want = static_cast<std::int64_t>(m_capacity) * 2;
  if (want < needed) want = needed;
  const std::int64_t step = m_control.growBy;
  want = (want + step - 1) / step * step;
  if (want > ceiling) want = needed;
  // Keep whole elements: the concrete store's element length divides every
  // position and length it passes, so round to a multiple of len.
  if (len > 0) {
    want -= want % len;
    if (want < needed) want = needed;
  }
  if (want > INT32_MAX) want = needed;
  m_block = static_cast<char*>(reallocate(static_cast<std::int32_t>(want)));
  m_capacity = static_cast<std::int32_t>(want);
}

void xbasesequence::BaseInsert(std::int32_t pos, std::int32_t len, const void* source) {
  if (pos < 0) ciphThrowNegativeIndex(pos);
  if (len < 0) ciphThrowNegativeIndex(len);
  if (len == 0) return;
  const std::int32_t start = pos > m_used ? pos : m_used;  // a position past the end extends
  ensure(static_cast<std::int64_t>(start) + len, pos, len);
  const std::int32_t oldUsed = m_used;
  if (pos < oldUsed) {
    // Move the tail up by len (overlap handled by assignElements), then
    // clear the opened room before it is filled.
    assignElements(m_block + pos + len, m_block + pos, oldUsed - pos);
    destroyElements(m_block + pos, len < oldUsed - pos ? len : oldUsed - pos);
    m_used = oldUsed + len;
  } else {
    m_used = pos + len;
  }
  if (source) assignElements(m_block + pos, source, len);
}

void xbasesequence::BaseInsertEmpty(std::int32_t pos, std::int32_t len) {
  BaseInsert(pos, len, nullptr);
}

void xbasesequence::BaseRemove(std::int32_t pos, std::int32_t len) {
  if (pos < 0) ciphThrowNegativeIndex(pos);
  if (len < 0) ciphThrowNegativeIndex(len);
  if (pos >= m_used || len == 0) return;
  if (len > m_used - pos) len = m_used - pos;
  const std::int32_t tail = m_used - pos - len;
  if (tail > 0) assignElements(m_block + pos, m_block + pos + len, tail);
  destroyElements(m_block + m_used - len, len);
  m_used -= len;
}

void xbasesequence::BaseCopy(std::int32_t pos, std::int32_t len, const void* source) {
  if (pos < 0) ciphThrowNegativeIndex(pos);
  if (len < 0) ciphThrowNegativeIndex(len);
  if (len == 0) return;
  const std::int64_t end = static_cast<std::int64_t>(pos) + len;
  if (end > m_used) {
    // A set past the end: bounded by the room a message announced.
    if (m_declared > 0 && end > m_declared) ciphThrowInvalidSeqIndex(nullptr, indexFor(pos, len));
    ensure(end, pos, len);
    m_used = static_cast<std::int32_t>(end);
  }
  if (source) assignElements(m_block + pos, source, len);
}

void xbasesequence::BaseAllocate(std::int32_t len) {
  if (len < 0) ciphThrowNegativeIndex(len);
  if (len == 0) return;
  if (static_cast<std::size_t>(len) > GetCeiling()) ciphThrowInvalidSeqIndex(nullptr, 0);
  if (len > m_declared) m_declared = len;
  if (len > m_capacity) {
    m_block = static_cast<char*>(reallocate(len));
    m_capacity = len;
  }
}

// ---------------------------------------------------------------------------
// xbasedictionary
// ---------------------------------------------------------------------------

std::int32_t xbasedictionary::SetMaxEntries(std::int32_t n) { return g_dictMaxEntries.exchange(n); }
std::int32_t xbasedictionary::GetMaxEntries() { return g_dictMaxEntries.load(); }

xbasedictionary::xbasedictionary(const xdictcontrol* control)
    : m_growBy(control && control->growBy > 0 ? control->growBy : xdictcontrol{}.growBy) {}

xbasedictionary::~xbasedictionary() = default;

namespace {

inline char** keySlot(char* entries, std::int32_t i, int entrySize) {
  return reinterpret_cast<char**>(entries + static_cast<std::ptrdiff_t>(i) * entrySize);
}

inline char* valueSlot(char* entries, std::int32_t i, int entrySize, int valueOffset) {
  return entries + static_cast<std::ptrdiff_t>(i) * entrySize + valueOffset;
}

}  // namespace

char* xbasedictionary::AllocateBlock(std::size_t bytes) {
  char* t = new char[bytes ? bytes : 1];
  std::memset(t, 0, bytes ? bytes : 1);
  return t;
}

std::int32_t xbasedictionary::indexOf(const char* key, int) const {
  auto it = m_index.find(std::string_view(key));
  return it == m_index.end() ? -1 : it->second;
}

void xbasedictionary::reindex(int entrySize) {
  m_index.clear();
  for (std::int32_t i = 0; i < m_count; ++i)
    m_index.emplace(std::string_view(*keySlot(m_entries, i, entrySize)), i);
}

void xbasedictionary::grow(std::int32_t needed, int entrySize, int valueOffset) {
  if (needed <= m_capacity) return;
  if (needed > GetMaxEntries()) ciphThrowInvalidDictIndex(nullptr, needed - 1);
  std::int64_t want = static_cast<std::int64_t>(m_capacity) * 2;
  if (want < needed) want = needed;
  if (want < m_growBy) want = m_growBy;
  if (want > GetMaxEntries()) want = needed;
  auto* table = static_cast<char*>(allocBlock(static_cast<std::int32_t>(want)));
  for (std::int32_t i = 0; i < m_count; ++i) {
    *keySlot(table, i, entrySize) = *keySlot(m_entries, i, entrySize);
    *keySlot(m_entries, i, entrySize) = nullptr;
    copyValue(valueSlot(table, i, entrySize, valueOffset),
              valueSlot(m_entries, i, entrySize, valueOffset));
  }
  char* old = m_entries;
  const std::int32_t oldCap = m_capacity;
  m_entries = table;
  m_capacity = static_cast<std::int32_t>(want);
  if (old) freeBlock(old, oldCap);  // keys cleared: frees the old values' storage only
}

bool xbasedictionary::BaseFind(const char* key, void* valueOut, int entrySize,
                               int valueOffset) const {
  if (xIsNullOrMarker(key)) return false;
  const std::int32_t i = indexOf(key, entrySize);
  if (i < 0) return false;
  if (valueOut)
    const_cast<xbasedictionary*>(this)->copyValue(
        valueOut, valueSlot(m_entries, i, entrySize, valueOffset));
  return true;
}

void xbasedictionary::BaseSet(const char* key, const void* value, int entrySize,
                              int valueOffset) {
  if (xIsNullOrMarker(key)) ciphThrowNull();
  const std::int32_t i = indexOf(key, entrySize);
  if (i >= 0) {
    copyValue(valueSlot(m_entries, i, entrySize, valueOffset), value);
    return;
  }
  grow(m_count + 1, entrySize, valueOffset);
  const std::size_t n = std::strlen(key);
  char* copy = new char[n + 1];
  std::memcpy(copy, key, n + 1);
  copyValue(valueSlot(m_entries, m_count, entrySize, valueOffset), value);
  *keySlot(m_entries, m_count, entrySize) = copy;
  m_index.emplace(std::string_view(copy, n), m_count);
  ++m_count;
}

bool xbasedictionary::BaseGetKeyByIndex(std::int32_t index, xstring* keyOut, int entrySize,
                                        int) const {
  if (index < 0 || index >= m_count) return false;
  if (keyOut) *keyOut = xstring(*keySlot(m_entries, index, entrySize));
  return true;
}

bool xbasedictionary::BaseGetByIndex(std::int32_t index, void* valueOut, int entrySize,
                                     int valueOffset) const {
  if (index < 0 || index >= m_count) return false;
  if (valueOut)
    const_cast<xbasedictionary*>(this)->copyValue(
        valueOut, valueSlot(m_entries, index, entrySize, valueOffset));
  return true;
}

bool xbasedictionary::BaseSetByIndex(std::int32_t index, const void* value, int entrySize,
                                     int valueOffset) {
  if (index < 0 || index >= m_count) return false;
  copyValue(valueSlot(m_entries, index, entrySize, valueOffset), value);
  return true;
}

bool xbasedictionary::BaseRemove(const char* key, int entrySize, int valueOffset) {
  if (xIsNullOrMarker(key)) return false;
  const std::int32_t i = indexOf(key, entrySize);
  return i >= 0 && BaseRemoveByIndex(i, entrySize, valueOffset);
}

bool xbasedictionary::BaseRemoveByIndex(std::int32_t index, int entrySize, int valueOffset) {
  if (index < 0 || index >= m_count) return false;
  char* key = *keySlot(m_entries, index, entrySize);
  for (std::int32_t j = index + 1; j < m_count; ++j) {
    *keySlot(m_entries, j - 1, entrySize) = *keySlot(m_entries, j, entrySize);
    copyValue(valueSlot(m_entries, j - 1, entrySize, valueOffset),
              valueSlot(m_entries, j, entrySize, valueOffset));
  }
  --m_count;
  destroyValue(valueSlot(m_entries, m_count, entrySize, valueOffset));
  *keySlot(m_entries, m_count, entrySize) = nullptr;
  delete[] key;
  reindex(entrySize);
  return true;
}

void xbasedictionary::BaseClearAll(int entrySize, int valueOffset) {
  for (std::int32_t i = 0; i < m_count; ++i) {
    destroyValue(valueSlot(m_entries, i, entrySize, valueOffset));
    delete[] * keySlot(m_entries, i, entrySize);
    *keySlot(m_entries, i, entrySize) = nullptr;
  }
  m_count = 0;
  m_index.clear();
}

void xbasedictionary::BaseAllocate(std::int32_t capacity, int entrySize, int valueOffset) {
  if (capacity < 0) ciphThrowNegativeIndex(capacity);
  if (capacity > GetMaxEntries()) ciphThrowInvalidDictIndex(nullptr, capacity - 1);
  grow(capacity, entrySize, valueOffset);
}

void xbasedictionary::BaseFreeAllKeys(int entrySize) {
  for (std::int32_t i = 0; i < m_capacity; ++i) {
    char** k = keySlot(m_entries, i, entrySize);
    if (!xIsNullOrMarker(*k)) delete[] * k;
    *k = nullptr;
  }
  m_count = 0;
  m_index.clear();
}
