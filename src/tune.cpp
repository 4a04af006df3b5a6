/*
 * Initialises every listed entry before reading any, in two passes over one singleton.
 */
#include "tune.h"

namespace Zelkor {

std::map<std::string, int> TuneResults;

void Tune::init() {
  for (auto& e : instance().list)
    e->init_option();

  read_options();
}

void Tune::read_options() {
  for (auto& e : instance().list)
    e->read_option();
}

} // namespace Zelkor
