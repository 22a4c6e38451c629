/*
 * Warnings gather in one process-wide list; counts taken from it mark positions until
 * take_warnings empties it.
 */
#include "model/warnings.hpp"

#include <cstdio>

#include "files/text_io.hpp"

namespace olg {

namespace {
// Built on first use, so static initialisers elsewhere can already warn.
std::vector<std::string>& kept() {
  static std::vector<std::string> list;
  return list;
}
bool g_print = true;
}  // namespace

void print_warnings(bool on) { g_print = on; }

void warn(const std::string& text) {
  if (g_print) std::fprintf(stderr, "warning: %s\n", printable_line(text).c_str());
  // Kept as given; only the printed copy goes through printable_line.
  kept().push_back(text);
}

std::vector<std::string> take_warnings() {
  std::vector<std::string> out;
  out.swap(kept());
  return out;
}

std::size_t warnings_kept() { return kept().size(); }

std::vector<std::string> warnings_since(std::size_t from) {
  const auto& k = kept();
  // With 5 kept, from = 3 gives the last two; from = 5 or more gives none.
  return from < k.size() ? std::vector<std::string>(k.begin() + static_cast<std::ptrdiff_t>(from), k.end())
                         : std::vector<std::string>{};
}

}  // namespace olg
