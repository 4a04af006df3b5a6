/*
 * Tests folders with stat and access and makes them with mkdir; each refusal writes its message
 * into why, which a success leaves untouched.
 */
#include "folders.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Zelkor::Tools {

namespace {

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Cuts at the last slash: "a/b" gives "a", "/x" gives "/" and "x" gives ".".
std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool folder_can_be_made(const std::string& path, std::string& why) {
  const std::string target = is_folder(path) || path.empty() ? path : folder_of(path);
  if (target.empty()) {
    why = "no folder named";
    return false;
  }
  if (!is_folder(target)) {
    why = "cannot create the folder " + path + ": " + target + " does not exist";
    return false;
  }
  // Creating a file in a folder takes both write and search permission.
  if (access(target.c_str(), W_OK | X_OK) != 0) {
    why = (target == path ? "cannot write into the folder " : "cannot create the folder " + path + ": cannot write into ")
        + target + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool ensure_folder(const std::string& path, bool parents, std::string& why) {
  if (path.empty()) {
    why = "no folder named";
    return false;
  }
  if (!is_folder(path)) {
    // Missing parents are made from the top down. The recursion ends at "." and "/", which are
    // their own folder_of.
    if (parents && folder_of(path) != path && !is_folder(folder_of(path))
        && !ensure_folder(folder_of(path), true, why))
      return false;
    // An existing folder counts as success: for "a/b/" the recursion makes "a/b" first, so this
    // mkdir then fails with EEXIST.
    if (mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && is_folder(path))) {
      why = "cannot create the folder " + path + ": "
          + (errno == EEXIST ? std::string("a file of that name is in the way") : std::strerror(errno));
      return false;
    }
  }
  if (access(path.c_str(), W_OK | X_OK) != 0) {
    why = "cannot write into the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

} // namespace Zelkor::Tools
