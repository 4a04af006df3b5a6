// The shortcut console: "set" changes settings with less typing than setoption.
#ifndef QUIVRA_CONSOLE_H
#define QUIVRA_CONSOLE_H

#include <sstream>

namespace Zelkor {

namespace UCI {

// The set command. The first word names an option (in any letter case) or a
// shortcut, the rest of the line is the value; each change that is taken is
// confirmed on a line of its own, a refused value is reported and changes
// nothing. Without a name, or with the word "option", it prints the shortcuts.
void set(std::istringstream& is);

} // namespace UCI

} // namespace Zelkor

#endif // QUIVRA_CONSOLE_H
