#include "types/results.hpp"

#include <cmath>

namespace types {

}  // namespace types
