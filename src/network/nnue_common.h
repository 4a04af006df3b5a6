// Little-endian reading and writing of network parameters, from streams
// and from bytes in memory.
#ifndef QUIVRA_NETWORK_NNUE_COMMON_H
#define QUIVRA_NETWORK_NNUE_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <ostream>
#include <streambuf>
#include <vector>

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

// The count values stored little-endian at bytes, which need not be aligned.
template<typename T>
inline void load_little_endian(const char* bytes, T* out, size_t count) {
  std::memcpy(out, bytes, sizeof(T) * count);
  if constexpr (!HostIsLittleEndian && sizeof(T) > 1)
    for (size_t i = 0; i < count; ++i)
      out[i] = byte_swap(out[i]);
}

// One value of load_little_endian, for loops the compiler can vectorise.
template<typename T>
inline T load_little_endian(const char* bytes) {
  T v;
  std::memcpy(&v, bytes, sizeof(T));
  if constexpr (!HostIsLittleEndian && sizeof(T) > 1)
    v = byte_swap(v);
  return v;
}

// Gives the whole pages between from and to back to the system. Only for
// bytes of a read-only file mapping (the network built into the program):
// they are read again from the file should they be needed.
void release_pages(const char* from, const char* to);

// A read-only stream over the bytes of a read-only file mapping: the
// network built into the program. Readers that can take the parameters
// where they lie borrow them with lend() instead of copying them out. The
// pages read are given back as the read goes on (release_pages), so that
// the program never holds the embedded bytes and the network's storage in
// memory at once; a reader that borrows a large block gives back its pages
// itself.
class MemoryBuffer : public std::streambuf {
public:
  MemoryBuffer(const char* p, size_t n);

  // The next n bytes in place, consumed; valid until the next read from
  // the buffer. Null, with nothing consumed, when fewer are left.
  const char* lend(size_t n);

protected:
  std::streamsize xsgetn(char* out, std::streamsize n) override;

private:
  void release_read_pages();

  const char* released; // the pages before this one are given back
};

// The stream's buffer when the stream runs over memory, else null.
inline MemoryBuffer* memory_buffer(std::istream& stream) { return dynamic_cast<MemoryBuffer*>(stream.rdbuf()); }

// The next n bytes of the stream: in place when it runs over a MemoryBuffer,
// otherwise read into scratch. Null, and the stream failed, when it holds
// fewer than n.
const char* read_bytes(std::istream& stream, size_t n, std::vector<char>& scratch);

inline bool read_little_endian(std::istream& stream, uint32_t& value) {
  return read_little_endian(stream, &value, 1);
}

inline bool write_little_endian(std::ostream& stream, uint32_t value) {
  return write_little_endian(stream, &value, 1);
}

} // namespace Zelkor::Eval::NNUE

#endif // QUIVRA_NETWORK_NNUE_COMMON_H
