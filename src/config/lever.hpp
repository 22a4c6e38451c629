// A lever: a value given as a constant or as a file of 381 yearly values (a reform's
// levers, the demography's net migration).
#pragma once

#include <string>

#include "model/dimensions.hpp"

namespace olg {

// A lever of a reform: not given, a constant, or a file of 381 yearly values (1999..2379).
struct Lever {
  bool given = false;
  double value = 0;  // the constant (when file is "")
  std::string file;  // the file, read when the configuration is checked
  Path path;         // its value in every year: the constant, or the file's values
  double operator()(int t) const { return path(t); }
};

}  // namespace olg
