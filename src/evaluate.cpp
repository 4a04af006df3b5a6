#include "evaluate.h"

namespace Zelkor {

bool Eval::useNNUE = false;

} // namespace Zelkor
