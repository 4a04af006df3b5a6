// Checking table files against published checksums: the pieces of the
// tbverify command, open to the tests.
#ifndef QUIVRA_TBVERIFY_H
#define QUIVRA_TBVERIFY_H

#include <cstddef>
#include <istream>
#include <map>
#include <string>

namespace Zelkor::TBVerify {

// Hex digests, lower case.
std::string md5(const std::string& bytes);
std::string sha256(const std::string& bytes);

// File name (no folder) -> expected digest: 32 hex digits for MD5, 64 for
// SHA-256.
struct ChecksumList {
  std::map<std::string, std::string> digests;
  int badLines = 0;
};

ChecksumList parse_list(std::istream& in);

// The file's digest by the kind of hash a listed digest of that length
// names; empty when the file cannot be read.
std::string file_digest(const std::string& path, size_t hexLength);

// "good", "damaged (why)" or "unknown (why)".
std::string verdict(const std::string& path, const ChecksumList& list);

} // namespace Zelkor::TBVerify

#endif // QUIVRA_TBVERIFY_H
