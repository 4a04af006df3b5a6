// The registry's hash table from a material key to the WDL and DTZ tables of
// that material.
#ifndef QUIVRA_TBREGISTRY_H
#define QUIVRA_TBREGISTRY_H

#include <cstddef>

#include "types.h"

namespace Zelkor::Tablebases {

// Open addressing with Robin Hood displacement: an entry that is further from
// its home bucket takes the place of one that is closer to its own. Buckets
// is a power of two; one more bucket stays empty for good, so a look-up walk
// always ends.
template<typename WdlTable, typename DtzTable, size_t Buckets>
class MaterialHash {
  static_assert((Buckets & (Buckets - 1)) == 0, "Buckets must be a power of two");

  struct Entry {
    Key key;
    WdlTable* wdl;
    DtzTable* dtz;
  };

  Entry buckets[Buckets + 1] = {};

  static size_t home(Key key) { return size_t(key & (Buckets - 1)); }

public:
  void clear() {
    for (Entry& e : buckets)
      e = Entry{};
  }

  // Stores the pair under the key, replacing an entry with the same key.
  // Returns false, leaving the table as it was, when there is no room.
  bool insert(Key key, WdlTable* wdl, DtzTable* dtz) {
    // Robin Hood insertion never moves an entry past the first free bucket
    // at or after the home bucket, so that bucket must exist below the
    // terminator before anything is moved.
    size_t free = home(key);
    while (free < Buckets && buckets[free].wdl && buckets[free].key != key)
      ++free;
    if (free == Buckets)
      return false;

    Entry entry{ key, wdl, dtz };
    for (size_t idx = home(key); ; ++idx) {
      Entry& b = buckets[idx];
      if (!b.wdl || b.key == entry.key) {
        b = entry;
        return true;
      }
      if (home(b.key) > home(entry.key)) {
        Entry displaced = b;
        b = entry;
        entry = displaced;
      }
    }
  }

  WdlTable* wdl(Key key) const { const Entry* e = find(key); return e ? e->wdl : nullptr; }
  DtzTable* dtz(Key key) const { const Entry* e = find(key); return e ? e->dtz : nullptr; }

private:
  const Entry* find(Key key) const {
    for (size_t idx = home(key); buckets[idx].wdl; ++idx)
      if (buckets[idx].key == key)
        return &buckets[idx];
    return nullptr;
  }
};

} // namespace Zelkor::Tablebases

#endif // QUIVRA_TBREGISTRY_H
