// The option registry: every setting of the engine is a named UCI option.
#ifndef QUIVRA_UCIOPTION_H
#define QUIVRA_UCIOPTION_H

#include <cstddef>
#include <map>
#include <ostream>
#include <string>

namespace Zelkor {

namespace UCI {

// Orders option names with the letters A-Z folded to lower case, so that names
// are unique and found without regard to case.
struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

class OptionsMap;

class Option {
public:
  // Runs after every accepted change, with the option holding its new value.
  using OnChange = void (*)(const Option&);

  Option() = default;                                         // button without a handler
  explicit Option(OnChange f);                                // button
  explicit Option(bool v, OnChange f = nullptr);              // check
  explicit Option(const char* v, OnChange f = nullptr);       // string
  Option(double v, int minv, int maxv, OnChange f = nullptr); // spin
  Option(const char* choices, const char* cur, OnChange f = nullptr); // combo: "Def var A var B ..."

  // Accepts the value or silently ignores it, following the rules of the
  // option's type; the handler runs only for an accepted value.
  Option& operator=(const std::string& v);

  // Whether an assignment of v would be accepted.
  bool accepts(const std::string& v) const;

  // Registration: takes every field of o and the next registration number.
  void operator<<(const Option& o);

  // A spin reads as its number; every other type as 1 for "true", else 0.
  operator double() const;
  operator std::string() const { return currentValue; }

  // Compares the current value without regard to case (combo choices).
  bool operator==(const char* s) const;

  const std::string& type_name() const { return type; }
  size_t index() const { return idx; }

private:
  friend std::ostream& operator<<(std::ostream&, const OptionsMap&);

  std::string defaultValue, currentValue, type = "button";
  int min = 0, max = 0;
  size_t idx = 0;
  OnChange on_change = nullptr;
};

// The registry. Lookups never insert: an unregistered name reads as an empty
// button (false, 0 and the empty text), and assigning to it has no effect.
class OptionsMap : public std::map<std::string, Option, CaseInsensitiveLess> {
public:
  Option& operator[](const std::string& name);
  const Option& operator[](const std::string& name) const;

  // The entry for a name, created when missing; the target of registration.
  Option& add(const std::string& name) { return map::operator[](name); }
};

// Lists the options in registration order in the form of the uci command:
// each option on a new line, without a final line end.
std::ostream& operator<<(std::ostream& os, const OptionsMap& om);

// Registers the engine's options in listing order. No handler runs.
void init(OptionsMap& o);

} // namespace UCI

extern UCI::OptionsMap Options;

} // namespace Zelkor

#endif // QUIVRA_UCIOPTION_H
