/*
 * Turns a command line into values written straight into the caller's own variables. The
 * registering methods append to list: the typed ones pass custom a closure that converts the text
 * and stores it, while a flag keeps a bare pointer. The parser then looks up each word in that
 * list and runs what it finds, and the usage text is laid out from the same list. Targets are held
 * by reference or pointer, so they must outlive the parse, and registering has to come first.
 */
#include "arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>

namespace Zelkor::Tools {

bool parse_number(const std::string& s, int64_t& v) {
  // strtoll would skip leading white space, so " 5" is refused here; a sign is still allowed.
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
    return false;
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  // errno reports a value out of range and *end any text left over: "12x" stops at the x. v is
  // written only after both checks.
  if (errno || *end)
    return false;
  v = int64_t(x);
  return true;
}

bool parse_number(const std::string& s, uint64_t& v) {
  // strtoull accepts a minus sign and wraps the result, so "-1" would read as the largest value.
  // Requiring a digit first rules out signs as well as white space.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])))
    return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long x = std::strtoull(s.c_str(), &end, 10);
  if (errno || *end)
    return false;
  v = uint64_t(x);
  return true;
}

bool parse_number(const std::string& s, double& v) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0])))
    return false;
  char* end = nullptr;
  errno = 0;
  double x = std::strtod(s.c_str(), &end);
  // strtod reads "inf" and "nan" without an error, hence the extra test.
  if (errno || *end || !std::isfinite(x))
    return false;
  v = x;
  return true;
}

namespace {

template<typename T, typename Wide>
std::function<bool(const std::string&)> narrowing(T& target) {
  return [&target](const std::string& s) {
    Wide w;
    // The range is compared in Wide, before the cast could lose bits: for an int, "3000000000"
    // fits int64_t but exceeds 2147483647, so it is refused and target keeps its value.
    if (!parse_number(s, w) || w < Wide(std::numeric_limits<T>::min()) || w > Wide(std::numeric_limits<T>::max()))
      return false;
    target = T(w);
    return true;
  };
}

} // namespace

void Arguments::flag(const std::string& name, bool& target, const std::string& help) {
  // A flag has no set function; the parser must test the pointer before calling set.
  Argument a{name, "", help, nullptr, &target};
  list.push_back(a);
}

void Arguments::text(const std::string& name, std::string& target, const std::string& value, const std::string& help) {
  custom(name, value, help, [&target](const std::string& s) { target = s; return true; });
}

void Arguments::texts(const std::string& name, std::vector<std::string>& target, const std::string& value,
                      const std::string& help) {
  custom(name, value, help, [&target](const std::string& s) { target.push_back(s); return true; });
}

void Arguments::number(const std::string& name, int& target, const std::string& help) {
  custom(name, "N", help, narrowing<int, int64_t>(target));
}
void Arguments::number(const std::string& name, uint32_t& target, const std::string& help) {
  custom(name, "N", help, narrowing<uint32_t, uint64_t>(target));
}
void Arguments::number(const std::string& name, int64_t& target, const std::string& help) {
  custom(name, "N", help, narrowing<int64_t, int64_t>(target));
}
void Arguments::number(const std::string& name, uint64_t& target, const std::string& help) {
  custom(name, "N", help, narrowing<uint64_t, uint64_t>(target));
}
void Arguments::number(const std::string& name, double& target, const std::string& help) {
  custom(name, "X", help, [&target](const std::string& s) { return parse_number(s, target); });
}

void Arguments::custom(const std::string& name, const std::string& value, const std::string& help,
                       std::function<bool(const std::string&)> set) {
  list.push_back(Argument{name, value, help, std::move(set), nullptr});
}

std::string Arguments::usage() const {
  std::ostringstream ss;
  ss << "usage: " << program << " " << synopsis << "\n";
  if (!about.empty())
    ss << about << "\n";
  // Widest "name value" pair, the extra 1 being the space between: "--out DIR" takes 9.
  size_t width = 0;
  for (const Argument& a : list)
    width = std::max(width, a.name.size() + (a.value.empty() ? 0 : a.value.size() + 1));
  for (const Argument& a : list) {
    std::string head = a.name + (a.value.empty() ? "" : " " + a.value);
    ss << "  " << head << std::string(width - head.size() + 2, ' ') << a.help << "\n";
  }
  // "--help" is 6 wide, so width - 6 + 2 spaces line it up: 5 for a width of 9.
  ss << "  --help" << std::string(width > 4 ? width - 4 : 2, ' ') << "this text\n";
  return ss.str();
}

int Arguments::parse(int argc, const char* const argv[]) const {
  std::string error;
  // Stops at the first error; targets set by earlier arguments keep their new values.
  for (int i = 1; i < argc && error.empty(); ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << usage();
      return 0;
    }
    const Argument* found = nullptr;
    // No break, so the last of two arguments with the same name wins.
    for (const Argument& arg : list)
      if (arg.name == a)
        found = &arg;
    if (!found)
      error = "unknown argument " + a;
    else if (found->flag)
      *found->flag = true;
    else if (i + 1 >= argc)
      error = "missing value after " + a;
    else if (!found->set(argv[++i]))
      error = "bad value for " + a + ": '" + std::string(argv[i]) + "'";
  }
  if (error.empty())
    return -1;
  std::cerr << program << ": " << error << "\n" << usage();
  return 2;
}

int Arguments::refuse(const std::string& why) const {
  std::cerr << program << ": " << why << " (" << program << " --help lists the arguments)\n";
  return 2;
}

} // namespace Zelkor::Tools
