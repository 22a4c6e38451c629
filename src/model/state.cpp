#include "model/state.hpp"

namespace olg {

std::string RunSettings::result_file(std::string_view prefix, std::string_view base) const {
  std::string name(prefix);
  name += household_tag(household);
  name += financing_tag(financing);
  name += base;
  return input_file(name);
}

std::string RunSettings::input_file(const std::string& name) const {
  if (workdir.empty() || workdir == ".") return name;
  return workdir + "/" + name;
}

void zero_record(SteadyStateResult& r) {
  r.k = r.r_ss = r.r_bar = r.r_equity = r.r_bond = r.w = r.tax_share = 0.0;
  for (Profile* p : {&r.l, &r.w_net, &r.sv, &r.c, &r.b1, &r.b2, &r.pillarI, &r.pillarII}) p->fill(0.0);
}

}  // namespace olg
