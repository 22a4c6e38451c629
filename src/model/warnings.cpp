#include "model/warnings.hpp"

#include <cstdio>

namespace olg {

namespace {
std::vector<std::string>& kept() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

void warn(const std::string& text) {
  std::fprintf(stderr, "warning: %s\n", text.c_str());
  kept().push_back(text);
}

std::vector<std::string> take_warnings() {
  std::vector<std::string> out;
  out.swap(kept());
  return out;
}

}  // namespace olg
