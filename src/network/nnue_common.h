// Little-endian reading and writing of network parameters.
#ifndef QUIVRA_NETWORK_NNUE_COMMON_H
#define QUIVRA_NETWORK_NNUE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>

namespace Zelkor::Eval::NNUE {

// A compiler that does not define these macros is taken to target a little-endian host.
constexpr bool HostIsLittleEndian =
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  false;
#else
  true;
#endif

template<typename T>
inline T byte_swap(T v) {
  T r;
  // Going through unsigned char is allowed for any object type; 0x7AF32F20 becomes 0x202FF37A.
  const unsigned char* s = reinterpret_cast<const unsigned char*>(&v);
  unsigned char* d = reinterpret_cast<unsigned char*>(&r);
  for (size_t i = 0; i < sizeof(T); ++i)
    d[i] = s[sizeof(T) - 1 - i];
  return r;
}

// Reads count values straight into their storage; false if the stream ran dry.
template<typename T>
inline bool read_little_endian(std::istream& stream, T* out, size_t count) {
  // A short read sets the stream's fail state, which the return value reports; out may then be
  // partly overwritten.
  stream.read(reinterpret_cast<char*>(out), std::streamsize(sizeof(T) * count));
  // Single bytes have no order to fix.
  if constexpr (!HostIsLittleEndian && sizeof(T) > 1)
    for (size_t i = 0; i < count; ++i)
      out[i] = byte_swap(out[i]);
  return bool(stream);
}

template<typename T>
inline bool write_little_endian(std::ostream& stream, const T* values, size_t count) {
  if constexpr (HostIsLittleEndian || sizeof(T) == 1)
    stream.write(reinterpret_cast<const char*>(values), std::streamsize(sizeof(T) * count));
  else
    for (size_t i = 0; i < count; ++i) {
      // The values are const, so each is swapped in a copy and written on its own.
      T v = byte_swap(values[i]);
      stream.write(reinterpret_cast<const char*>(&v), sizeof(T));
    }
  // True means the stream took the bytes; buffered ones may still fail at a later flush.
  return bool(stream);
}

inline bool read_little_endian(std::istream& stream, uint32_t& value) {
  return read_little_endian(stream, &value, 1);
}

inline bool write_little_endian(std::ostream& stream, uint32_t value) {
  return write_little_endian(stream, &value, 1);
}

} // namespace Zelkor::Eval::NNUE

#endif // QUIVRA_NETWORK_NNUE_COMMON_H
