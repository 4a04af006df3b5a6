// Output folders of the tools, made or refused before any work starts, so
// that a long run never fails at its first write.
#ifndef QUIVRA_FOLDERS_H
#define QUIVRA_FOLDERS_H

#include <string>

namespace Zelkor::Tools {

// Makes the folder if it is missing (with the folders above it when parents
// is set) and checks that files can be created in it. On failure says why in
// a line that names the folder.
bool ensure_folder(const std::string& path, bool parents, std::string& why);

// Whether ensure_folder would succeed without making anything yet: the
// folder is writable, or the folder above it is (a refused run leaves no
// folder behind).
bool folder_can_be_made(const std::string& path, std::string& why);

// The folder part of a file path ("." for a bare name).
std::string folder_of(const std::string& path);

} // namespace Zelkor::Tools

#endif // QUIVRA_FOLDERS_H
