#include "model/state.hpp"
#include "model/scenario.hpp"

namespace olg {

namespace {

// dir/name, or name alone in the current folder or when it is an absolute path.
std::string in_folder(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir == "." || (!name.empty() && name[0] == '/')) return name;
  return dir + "/" + name;
}

}  // namespace

std::string RunSetup::result_file(std::string_view prefix, std::string_view base) const {
  std::string name(prefix);
  name += household_tag(household);
  name += financing_tag(financing);
  name += base;
  return in_folder(workdir, name);
}

std::string RunSetup::input_file(const std::string& name) const {
  return in_folder(data_dir.empty() ? workdir : data_dir, name);
}

std::string RunSetup::output_file(const std::string& name) const {
  return in_folder(out_dir.empty() ? workdir : out_dir, name);
}

}  // namespace olg
