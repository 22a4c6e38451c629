#include "model/state.hpp"

namespace olg {

std::string RunSettings::result_file(const std::string& prefix, const std::string& base) const {
  return input_file(prefix + hh_tag + fin_tag + base);
}

std::string RunSettings::input_file(const std::string& name) const {
  if (workdir.empty() || workdir == ".") return name;
  return workdir + "/" + name;
}

void zero_record(SteadyStateResult& r) {
  r.k = r.r_ss = r.r_bar = r.r_equity = r.r_bond = r.w = r.tax_share = 0.0;
  for (Profile* p : {&r.l, &r.w_net, &r.sv, &r.c, &r.b1, &r.b2, &r.pillarI, &r.pillarII}) p->fill(0.0);
}

void zero_results(Model& m) {
  zero_record(m.ss.ss_old);
  zero_record(m.ss.ss_new);
  m.split.switch_bonds = m.split.switch_ofe_part = m.split.switch_2013 = 0;
}

}  // namespace olg
