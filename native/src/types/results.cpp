#include "types/results.hpp"

#include <cmath>

namespace types {

double round_hundredths(double seconds) {
  // std::round takes halves away from zero; the product is deliberately the
  // plain double product, so 1.005 stays below the half.
  const double scaled = seconds * 100.0;
  return std::round(scaled) / 100.0;
}

}  // namespace types
