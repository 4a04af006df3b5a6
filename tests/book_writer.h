// Writes small opening books for the tests, entry by entry, in the book
// file format: 16 big-endian bytes an entry, sorted by key.
#ifndef QUIVRA_TESTS_BOOK_WRITER_H
#define QUIVRA_TESTS_BOOK_WRITER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "types.h"

namespace BookWriter {

// The book's move code, written from the coordinates: destination in bits
// 0-5, origin in bits 6-11, promoted piece (1 knight .. 4 queen) in 12-14.
inline uint16_t pg(const std::string& m) {
  int from = (m[1] - '1') * 8 + (m[0] - 'a');
  int to = (m[3] - '1') * 8 + (m[2] - 'a');
  int promotion = m.size() > 4 ? int(std::string("nbrq").find(m[4])) + 1 : 0;
  return uint16_t(to | from << 6 | promotion << 12);
}

struct TestEntry {
  Zelkor::Key key;
  uint16_t move;
  uint16_t weight;
};

// The files written by this process, removed when it ends. The process id
// in their names keeps test runs side by side apart.
struct BookFiles {
  std::vector<std::string> paths;
  ~BookFiles() {
    for (const std::string& p : paths)
      std::remove(p.c_str());
  }
};

inline std::string book_path(const std::string& name) {
  static BookFiles files;
  std::string path = ::testing::TempDir() + "quivra_book_" + name + "_" + std::to_string(getpid()) + ".bin";
  if (std::find(files.paths.begin(), files.paths.end(), path) == files.paths.end())
    files.paths.push_back(path);
  return path;
}

// Writes the entries big-endian, 16 bytes each, in ascending key order
// unless told otherwise (entries of one key keep their order), followed by
// the given number of stray bytes. The learn field holds a marker the engine
// must ignore.
inline std::string write_book(const std::string& name, std::vector<TestEntry> entries, int strayBytes = 0,
                              bool sortKeys = true) {
  if (sortKeys)
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TestEntry& a, const TestEntry& b) { return a.key < b.key; });

  std::string path = book_path(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (!f)
    return path;

  for (const TestEntry& e : entries) {
    unsigned char b[16];
    for (int i = 0; i < 8; ++i)
      b[i] = (unsigned char)(e.key >> (56 - 8 * i));
    b[8] = (unsigned char)(e.move >> 8), b[9] = (unsigned char)e.move;
    b[10] = (unsigned char)(e.weight >> 8), b[11] = (unsigned char)e.weight;
    b[12] = 0xDE, b[13] = 0xAD, b[14] = 0xBE, b[15] = 0xEF;
    std::fwrite(b, 1, 16, f);
  }
  for (int i = 0; i < strayBytes; ++i)
    std::fputc(0x5A, f);

  std::fclose(f);
  return path;
}

} // namespace BookWriter

#endif // QUIVRA_TESTS_BOOK_WRITER_H
