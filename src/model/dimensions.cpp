/*
 * Prints the faulty index to standard error and aborts; sequences report t = 0.
 */
#include "model/dimensions.hpp"

#include <cstdio>
#include <cstdlib>

namespace olg {

void index_fault(const char* what, int j, int t) {
  std::fprintf(stderr, "internal error: %s index out of range (j = %d, t = %d)\n", what, j, t);
  std::abort();
}

}  // namespace olg
