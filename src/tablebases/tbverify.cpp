// The tbverify command: checks every table file of a folder, by its own
// structure and against a list of published checksums.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "misc.h"
#include "tablebases/tbprobe.h"
#include "tablebases/tbverify.h"

namespace Zelkor {

namespace {

// Here and in rotr32, r must lie between 1 and 31: with 0, the opposite shift would be by 32,
// which is undefined for a 32-bit value. The hashes below pass constants from 2 to 25.
uint32_t rotl32(uint32_t x, int r) { return (x << r) | (x >> (32 - r)); }
uint32_t rotr32(uint32_t x, int r) { return (x >> r) | (x << (32 - r)); }

// MD5 (RFC 1321): 64-byte blocks, little-endian words.
struct Md5 {
  static constexpr int BlockSize = 64;
  // Chaining state: each block is added onto it and nothing resets it, so one object hashes one
  // message.
  uint32_t h[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };

  static constexpr int Shift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5,  9, 14, 20, 5,  9, 14, 20, 5,  9, 14, 20, 5,  9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21 };

  static constexpr uint32_t K[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391 };

  // Reads exactly 64 bytes from p and folds them into h; blocks must come in message order.
  void block(const uint8_t* p) {
    uint32_t m[16];
    // Building words from single bytes makes the result independent of the host's byte order and
    // of p's alignment. The bytes 80 00 00 00 give 0x00000080 here, but 0x80000000 in Sha256.
    for (int i = 0; i < 16; ++i)
      m[i] = uint32_t(p[4 * i]) | uint32_t(p[4 * i + 1]) << 8 | uint32_t(p[4 * i + 2]) << 16 | uint32_t(p[4 * i + 3]) << 24;

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      // Each round of 16 steps visits all 16 message words in its own order: step 16 takes word 81
      // % 16 = 1, step 17 word 6, step 32 word 101 % 16 = 5.
      if (i < 16)      f = (b & c) | (~b & d), g = i;
      else if (i < 32) f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
      else if (i < 48) f = b ^ c ^ d,          g = (3 * i + 5) % 16;
      else             f = c ^ (b | ~d),       g = (7 * i) % 16;
      // The old d is saved because it becomes the new a, while the old a is still needed in the
      // sum for b. Each variable is copied before it is overwritten, so these lines cannot be
      // reordered freely.
      uint32_t t = d;
      d = c;
      c = b;
      b = b + rotl32(a + f + K[i] + m[g], Shift[i]);
      a = t;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d;
  }

  static void length(uint8_t* p, uint64_t bits) {
    for (int i = 0; i < 8; ++i)
      p[i] = uint8_t(bits >> (8 * i));
  }

  // Emits each word's low byte first, so 0x67452301 comes out as 01 23 45 67. It only reads the
  // state, so the padding must already have been hashed.
  std::vector<uint8_t> digest() const {
    std::vector<uint8_t> out;
    for (uint32_t w : h)
      for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(w >> (8 * i)));
    return out;
  }
};

// SHA-256 (FIPS 180-4): 64-byte blocks, big-endian words.
struct Sha256 {
  static constexpr int BlockSize = 64;
  uint32_t h[8] = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };

  static constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2 };

  void block(const uint8_t* p) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | uint32_t(p[4 * i + 3]);
    // Stretches the 16 message words to 64. Each new word needs earlier ones, so i must ascend:
    // w[16] is made from w[0], w[1], w[9] and w[14].
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }

    // k is the eighth working variable, distinct from the constant table K.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t t1 = k + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
      uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The assignments run left to right, each value moving on before its variable is
      // overwritten. In particular e takes d + t1 before d changes, and a is set last.
      k = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += k;
  }

  // Highest byte first: a three-byte message has 24 bits, so only the last byte is non-zero, 0x18.
  static void length(uint8_t* p, uint64_t bits) {
    for (int i = 0; i < 8; ++i)
      p[i] = uint8_t(bits >> (56 - 8 * i));
  }

  std::vector<uint8_t> digest() const {
    std::vector<uint8_t> out;
    for (uint32_t w : h)
      for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(w >> (8 * i)));
    return out;
  }
};

std::string to_hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes)
    s += digits[b >> 4], s += digits[b & 15];
  return s;
}

// Both hashes pad the same way: a one bit, zeros, then the length in bits
// in the last 8 bytes of a block (little-endian for MD5, big-endian for SHA-256).
template<typename Hash>
struct Hasher {
  Hash hash;
  uint8_t buffer[Hash::BlockSize];
  // Stays below BlockSize between calls, because add hashes a full buffer at once. finish relies
  // on this to have room for the 0x80 byte.
  size_t used = 0;
  uint64_t total = 0;

  // Input may arrive in pieces of any size. With an empty buffer, 100 bytes fill and hash one
  // block of 64 and leave 36 waiting for the next call.
  void add(const uint8_t* p, size_t n) {
    total += n;
    while (n) {
      size_t take = std::min(n, sizeof(buffer) - used);
      std::memcpy(buffer + used, p, take);
      used += take, p += take, n -= take;
      if (used == sizeof(buffer))
        hash.block(buffer), used = 0;
    }
  }

  // Ends the message and may be called once, since the padding goes into the same buffer and
  // state. The bit count comes from total, which leaves the padding out.
  std::string finish() {
    uint64_t bits = total * 8;
    buffer[used++] = 0x80;
    // The length needs the last 8 bytes. A 55-byte message has used = 56 after the 0x80 and still
    // fits in one block; a 56-byte one has 57, so this block is zero-filled and hashed, and the
    // length goes into another.
    if (used > sizeof(buffer) - 8) {
      std::memset(buffer + used, 0, sizeof(buffer) - used);
      hash.block(buffer), used = 0;
    }
    // The buffer still holds bytes of earlier blocks, so the gap before the length must be
    // cleared.
    std::memset(buffer + used, 0, sizeof(buffer) - 8 - used);
    Hash::length(buffer + sizeof(buffer) - 8, bits);
    hash.block(buffer);
    return to_hex(hash.digest());
  }
};

template<typename Hash>
std::string hash_stream(std::istream& in) {
  Hasher<Hash> h;
  char chunk[1 << 16];
  // The last, short read sets the stream's fail state but still delivers bytes, which gcount
  // reports. The read after it delivers none and ends the loop.
  while (in.read(chunk, sizeof(chunk)) || in.gcount())
    h.add(reinterpret_cast<const uint8_t*>(chunk), size_t(in.gcount()));
  return h.finish();
}

// The parameter is unsigned char because isxdigit is undefined for negative values, which a plain
// char can hold.
bool is_hex(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

} // namespace

std::string TBVerify::md5(const std::string& bytes) {
  std::istringstream in(bytes);
  return hash_stream<Md5>(in);
}

std::string TBVerify::sha256(const std::string& bytes) {
  std::istringstream in(bytes);
  return hash_stream<Sha256>(in);
}

// Lines as md5sum and sha256sum print them: "<hex digest>  <name>" (a '*'
// before the name marks binary mode), or "<name> <hex digest>". Names are
// taken without their folder. Blank lines and lines starting with '#' are
// skipped; any other line that is not of this form is counted as bad.
TBVerify::ChecksumList TBVerify::parse_list(std::istream& in) {
  ChecksumList list;
  std::string line;

  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string a, b, rest;
    if (!(ls >> a) || a[0] == '#')
      continue;

    // Exactly two words are accepted; a missing second or an extra third makes the line bad.
    if (!(ls >> b) || (ls >> rest)) {
      list.badLines++;
      continue;
    }

    if (!b.empty() && b[0] == '*')
      b.erase(0, 1);

    // The first word decides the form: if it is all hex digits it is the digest, otherwise the
    // second must be. A file name with an extension cannot pass as hex because of its dot.
    std::string digest = is_hex(a) ? a : b, name = is_hex(a) ? b : a;
    if (!is_hex(digest) || (digest.size() != 32 && digest.size() != 64)) {
      list.badLines++;
      continue;
    }
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole name. A
    // name listed twice keeps its later digest. Lower case matches what to_hex produces.
    list.digests[name.substr(name.find_last_of('/') + 1)] = lower(digest);
  }
  return list;
}

// An empty result can only mean that the file did not open, since even an empty file has a digest.
// Lengths other than 32 select SHA-256; parse_list stores only 32 and 64.
std::string TBVerify::file_digest(const std::string& path, size_t hexLength) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return "";
  return hexLength == 32 ? hash_stream<Md5>(in) : hash_stream<Sha256>(in);
}

// A file is good when its checksum matches the list, damaged when it does
// not or when its structure is unsound, unknown when it is sound but the
// list does not have it (or no list was given).
std::string TBVerify::verdict(const std::string& path, const ChecksumList& list) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  // The structure is checked before the list is consulted, so an unsound file is damaged even when
  // unlisted, and is not hashed.
  std::string problem = Tablebases::check_file(path);
  if (!problem.empty())
    return "damaged (" + problem + ")";

  auto it = list.digests.find(name);
  if (it == list.digests.end())
    return "unknown (no checksum listed)";

  std::string digest = file_digest(path, it->second.size());
  if (digest.empty())
    return "damaged (cannot be read)";
  return digest == it->second ? "good" : "damaged (checksum differs)";
}

void Tablebases::verify(std::istream& is) {
  std::string folder, listFile;
  is >> folder >> listFile;

  if (folder.empty()) {
    sync_cout << "info string tbverify needs a folder: tbverify <folder> [checksum list]" << sync_endl;
    return;
  }

  TBVerify::ChecksumList list;
  if (!listFile.empty()) {
    // A non-empty answer keeps the stream closed, so the is_open test below covers both this case
    // and a failed open, and the message adds the reason if there is one.
    std::string problem = Files::blocking_kind(listFile);
    std::ifstream in;
    if (problem.empty())
      in.open(listFile);
    if (!in.is_open()) {
      sync_cout << "info string Could not open checksum list " << listFile
                << (problem.empty() ? "" : ": " + problem) << sync_endl;
      return;
    }
    list = TBVerify::parse_list(in);
    // Bad lines are reported, but the digests that could be read are still used.
    if (list.badLines)
      sync_cout << "info string " << list.badLines << " lines of " << listFile
                << " are not checksum lines" << sync_endl;
  }

  std::error_code ec;
  std::vector<std::string> files;
  // With ec passed, a folder that cannot be opened gives an empty range instead of an exception,
  // so the error is tested after the loop.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string ext = entry.path().extension().string();
    if (ext == ".rtbw" || ext == ".rtbz")
      files.push_back(entry.path().filename().string());
  }
  if (ec) {
    sync_cout << "info string tbverify: cannot read folder " << folder << sync_endl;
    return;
  }
  // Directory order is unspecified; sorting makes the output repeatable.
  std::sort(files.begin(), files.end());

  int good = 0, damaged = 0, unknown = 0;
  for (const std::string& name : files) {
    // The verdict's text selects the counter: exactly "good", a "damaged" prefix (rfind from
    // position 0 matches only at the start), or else unknown. The wording in verdict must keep to
    // this.
    std::string v = TBVerify::verdict(folder + "/" + name, list);
    (v == "good" ? good : v.rfind("damaged", 0) == 0 ? damaged : unknown)++;
    sync_cout << name << " " << v << sync_endl;
  }

  // Printed even when the folder holds no table files, with all three counts at 0.
  sync_cout << "tbverify " << folder << ": " << good << " good, " << damaged << " damaged, "
            << unknown << " unknown" << sync_endl;
}

} // namespace Zelkor
