// The command line of the tools: each tool names its arguments once, with the
// variable they set and a line of help, and gets the parsing, the checks of
// numbers and the usage text from here.
#ifndef QUIVRA_ARGUMENTS_H
#define QUIVRA_ARGUMENTS_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Zelkor::Tools {

struct Argument {
  std::string name;       // "--out"
  std::string value;      // what follows it in the usage ("DIR"); empty for a flag
  std::string help;
  std::function<bool(const std::string&)> set; // false: not a valid value
  bool* flag = nullptr;
};

struct Arguments {
  std::string program;    // "trainer"
  std::string synopsis;   // the short form after "usage: trainer "
  std::string about;      // what the tool does, one or two lines
  std::vector<Argument> list;

  Arguments(std::string prog, std::string syn, std::string what)
    : program(std::move(prog)), synopsis(std::move(syn)), about(std::move(what)) {}

  void flag(const std::string& name, bool& target, const std::string& help);
  void text(const std::string& name, std::string& target, const std::string& value, const std::string& help);
  // Every occurrence adds one value.
  void texts(const std::string& name, std::vector<std::string>& target, const std::string& value,
             const std::string& help);
  void number(const std::string& name, int& target, const std::string& help);
  void number(const std::string& name, uint32_t& target, const std::string& help);
  void number(const std::string& name, int64_t& target, const std::string& help);
  void number(const std::string& name, uint64_t& target, const std::string& help);
  void number(const std::string& name, double& target, const std::string& help);
  void custom(const std::string& name, const std::string& value, const std::string& help,
              std::function<bool(const std::string&)> set);

  std::string usage() const;

  // Reads the command line. Returns -1 when the tool is to go on; otherwise
  // the exit code: 0 after printing the usage for --help or -h, 2 after
  // printing "program: why" and the usage on standard error.
  int parse(int argc, const char* const argv[]) const;

  // "program: why" and a pointer to --help on standard error; returns 2,
  // the exit code of a command line that cannot be run.
  int refuse(const std::string& why) const;
};

// Strict number readers: the whole text must be the number, within the
// type's range (no sign for the unsigned types, finite for double).
bool parse_number(const std::string& s, int64_t& v);
bool parse_number(const std::string& s, uint64_t& v);
bool parse_number(const std::string& s, double& v);

} // namespace Zelkor::Tools

#endif // QUIVRA_ARGUMENTS_H
