// Placeholder until the comparison report lands: it writes nothing yet.
#include "driver/report.hpp"

namespace olg {

void write_comparison_report(const Model&) {}

}  // namespace olg
