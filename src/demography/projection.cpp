/*
 * Computes population and survival by age 20 to 99 for each period from 1999, following every
 * cohort along the diagonal from one age and year to the next. project first turns the settings
 * into births, mortality and migration assumptions and reads any official tables, then walks the
 * periods in order, because each one needs the survival and population of the period before.
 * Survival is kept cumulative from age 20, so a one-year probability is a ratio of two
 * neighbouring entries on a cohort's diagonal. Official tables take precedence for the years they
 * cover, and input that cannot be used ends in an IoError or ConfigError.
 */
#include "demography/projection.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "model/error.hpp"
#include "files/safe_files.hpp"
#include "files/text_io.hpp"

namespace olg {

// These texts are the values a configuration file holds: changing one changes what files are
// accepted. The switch has no default, so a compiler can warn of an enumerator without a name.
const char* variant_name(DemographyVariant v) {
  switch (v) {
    case DemographyVariant::Files: return "files";
    case DemographyVariant::Baseline: return "baseline";
    case DemographyVariant::LowFertility: return "low_fertility";
    case DemographyVariant::LowerMortality: return "lower_mortality";
    case DemographyVariant::NoMigration: return "no_migration";
    case DemographyVariant::HighMigration: return "high_migration";
    case DemographyVariant::LowMigration: return "low_migration";
  }
  return "files";
}

namespace demography {

namespace {

// Rows of J values are indexed by age - kFirstAge, so J must equal kLastAge - kFirstAge + 1 = 80.
constexpr int kFirstAge = 20, kLastAge = 99, kFirstYear = 1999;
constexpr int kMortalityEndYear = 2070;  // the life-expectancy gain is reached by then

// Period 1 is 1999 and period 381 is 2379.
int year_of(int t) { return kFirstYear - 1 + t; }

// Births (thousands) by calendar year, 1980..2024, then the recipe's path.
double recorded_births(int year) {
  static constexpr double kBirths[] = {693, 679, 702, 721, 699, 678, 635, 606, 588, 563, 548, 547, 516, 493, 482,
                                       433, 428, 412, 396, 382, 378, 368, 354, 351, 356, 364, 374, 388, 414, 418,
                                       413, 389, 387, 370, 376, 370, 382, 403, 388, 375, 355, 331, 305, 272, 252};
  // There is no guard below 1980, where the index would be negative. The earliest year asked for
  // is 1980, by the entrants of period 2 (2000 - 20).
  if (year <= 2024) return kBirths[year - 1980];
  // The straight lines meet the values on either side: 2024 gives 252, 2035 gives 240 and 2060
  // gives 260. In between, 2050 gives 240 + 20 * 15 / 25 = 252.
  if (year <= 2035) return 252.0 + (240.0 - 252.0) * (year - 2024) / 11.0;
  if (year <= 2060) return 240.0 + (260.0 - 240.0) * (year - 2035) / 25.0;
  return 260.0;
}

constexpr double kSurvivalTo20 = 0.985;
// Sixteen five-year age groups from 20..24 to 95..99, in thousands. project spreads each evenly,
// so 3219 becomes 643.8 at each age from 20 to 24.
constexpr double kPop1999[] = {3219, 2768, 2434, 2629, 3154, 3108, 2556, 1825,
                               1768, 1685, 1431, 945,  462,  280,  75,   15};
constexpr double kMakehamA = 0.0004, kGompertzSlope = 0.095;

// Gompertz-Makeham mortality: a constant hazard plus one that grows exponentially with age. A
// larger b lowers survival at every age.
double survival(int x, double b) { return std::exp(-(kMakehamA + b * std::exp(kGompertzSlope * (x - kFirstAge)))); }

double life_expectancy_20(double b) {
  double total = 0.0, lx = 1.0;
  for (int x = kFirstAge; x <= kLastAge; ++x) {
    const double s = survival(x, b);
    // Those who die during a year count for half of it. The sum stops at age 99, so the result
    // cannot exceed 80 years.
    total += lx * (1.0 + s) / 2.0;
    lx *= s;
  }
  return total;
}

// Piecewise linear and flat after 2060; 2009, for example, gives 54.5 + 4.1 * 10 / 20 = 56.55.
double target_e20(int year) {
  if (year <= 1999) return 54.5;
  if (year <= 2019) return 54.5 + (58.6 - 54.5) * (year - 1999) / 20.0;
  if (year <= 2060) return 58.6 + (64.0 - 58.6) * (year - 2019) / 41.0;
  return 64.0;
}

// Finds by bisection the b that yields the wanted life expectancy. Life expectancy falls as b
// rises, so lo is the end with the longest lives.
double solve_b(double e20) {
  double lo = 0.0, hi = 0.01;
  // Written as a negation so that a NaN target is refused too.
  if (!(life_expectancy_20(hi) < e20 && e20 < life_expectancy_20(lo)))
    throw ConfigError(fmt::format("demography: a life expectancy at 20 of {:.2f} years is outside what the mortality "
                                  "schedule can reach ({:.2f} to {:.2f})",
                                  e20, life_expectancy_20(hi), life_expectancy_20(lo)));
  for (int i = 0; i < 200; ++i) {
    const double mid = 0.5 * (lo + hi);
    // Stops once no double lies between the ends; the 200 rounds are only an upper bound.
    if (mid == lo || mid == hi) break;
    if (life_expectancy_20(mid) > e20)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

// One-year survival s(age, year) of the default schedule, its life expectancy at 20
// raised by `gain` years by 2070 (linear from from_year).  Years before 1999 use 1999's.
class Mortality {
 public:
  // The table runs at least to from_year, so a gain that starts after 2070 still has a year of its
  // own to appear in.
  Mortality(double gain, int from_year) : last_(std::max(kMortalityEndYear, from_year)) {
    for (int y = kFirstYear; y <= last_; ++y) {
      double ramp = 0.0;
      // With from_year 2030 and a gain of 2, the year 2050 has ramp 20 / 40 and gains 1 year. From
      // 2070 on there is no span left to spread over, so the whole gain applies at once, which
      // also avoids a division by zero.
      if (y >= from_year) ramp = from_year < kMortalityEndYear ? std::min(1.0, double(y - from_year) / (kMortalityEndYear - from_year)) : 1.0;
      const double target = gain == 0.0 ? target_e20(y) : target_e20(y) + gain * ramp;
      b_.push_back(solve_b(target));
    }
  }
  double operator()(int age, int year) const {
    // Years after last_ keep the schedule of last_, where both the target and the ramp have become
    // flat.
    const int y = std::clamp(year, kFirstYear, last_);
    return survival(age, b_[static_cast<std::size_t>(y - kFirstYear)]);
  }

 private:
  int last_;
  std::vector<double> b_;
};

// A tidy table year,age,value read whole, checked as it is read.
struct Tidy {
  std::string path;
  std::map<int, std::vector<double>> rows;  // year -> values of ages 20..99 (NaN: missing)
  // Zero marks an age without a value, which works because file lines count from 1. The numbers
  // serve the duplicate check and the messages of official_year.
  std::map<int, std::vector<long>> lines;   // the line of each value
};

[[noreturn]] void bad(const std::string& path, long line, const std::string& what) { throw IoError(path, line, what); }

// Removing the carriage return lets files with Windows line ends be read. The result is a view
// into the caller's text.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Reads FILE as year,age,value with a header line; ages outside 20..99 are skipped; every
// value finite and non-negative (survival: at most 1); a repeated (year, age) is an error.
Tidy read_tidy(const std::string& path, bool survival_values) {
  Tidy out;
  out.path = path;
  // The fields below are views into this string, so it has to live through the whole loop.
  std::string text;
  try {
    text = read_regular_file(path, kMaxInputBytes);
  } catch (const IoError& e) {
    bad(path, 0, "cannot be read: " + e.reason());
  }
  std::string_view rest(text);
  long line = 0;
  bool header = true;
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view ln = trim(rest.substr(0, lf));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    // Counted before blank lines are skipped, so messages give the line as an editor shows it.
    ++line;
    if (ln.empty()) continue;
    if (header) {
      header = false;
      std::string h(ln);
      // Spaces within the header are tolerated: "year, age, value" passes.
      h.erase(std::remove(h.begin(), h.end(), ' '), h.end());
      if (h != "year,age,value") bad(path, line, fmt::format("the header must be year,age,value, not {}", quote_escaped(ln)));
      continue;
    }
    std::string_view f[3];
    for (int i = 0; i < 3; ++i) {
      const std::size_t c = ln.find(',');
      // A comma must follow the first two fields and none may follow the third, so "2030,20" fails
      // at the second field and "2030,20,1,5" at the third.
      if (i == 2 && c != std::string_view::npos) bad(path, line, "more than three fields (year,age,value expected)");
      if (i < 2 && c == std::string_view::npos) bad(path, line, "three fields year,age,value expected");
      f[i] = trim(ln.substr(0, c));
      ln = c == std::string_view::npos ? std::string_view() : ln.substr(c + 1);
    }
    int year = 0, age = 0;
    auto whole = [&](std::string_view s, int& v, const char* what) {
      const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
      // The whole field must be consumed, so "20.0" is refused, as is an empty field.
      if (ec != std::errc() || p != s.data() + s.size()) bad(path, line, fmt::format("the {} {} is not a whole number", what, quote_escaped(s)));
    };
    whole(f[0], year, "year");
    whole(f[1], age, "age");
    const std::optional<double> v = parse_real(f[2]);
    if (!v || has_more_values(f[2])) bad(path, line, fmt::format("year {}, age {}: the value {} is not a number", year, age, quote_escaped(f[2])));
    if (!std::isfinite(*v) || *v < 0.0)
      bad(path, line, fmt::format("year {}, age {}: the value {} must be finite and non-negative", year, age, f[2]));
    if (survival_values && *v > 1.0) bad(path, line, fmt::format("year {}, age {}: survival {} is above 1", year, age, f[2]));
    // Zero would make the cumulative survival zero, and project divides by it to move a cohort on.
    // Age 99 is exempt because nobody is carried beyond it.
    if (survival_values && *v == 0.0 && age < kLastAge)
      bad(path, line, fmt::format("year {}, age {}: survival 0 leaves no one at the older ages the model holds", year, age));
    // Skipped only after the checks above, so a malformed value at age 5 still stops the reading.
    if (age < kFirstAge || age > kLastAge) continue;
    auto& row = out.rows[year];
    auto& lines = out.lines[year];
    if (row.empty()) {
      row.assign(J, std::nan(""));
      lines.assign(J, 0);
    }
    if (lines[age - kFirstAge] != 0)
      bad(path, line, fmt::format("year {}, age {}: given twice (first on line {})", year, age, lines[age - kFirstAge]));
    row[age - kFirstAge] = *v;
    lines[age - kFirstAge] = line;
  }
  // check_covered takes the last year of the map, which therefore must not be empty.
  if (out.rows.empty()) bad(path, 0, "holds no values for ages 20..99");
  return out;
}

// Every year from `from` to the table's last year holds every age 20..99 (`need_to`: the
// last age that must be there).
int check_covered(const Tidy& t, int from, int need_to) {
  const int last = t.rows.rbegin()->first;
  if (last < from) bad(t.path, 0, fmt::format("its last year {} is before demography.from_year {}", last, from));
  for (int y = from; y <= last; ++y) {
    const auto it = t.rows.find(y);
    if (it == t.rows.end()) bad(t.path, 0, fmt::format("year {}: missing (every year from {} to {} is needed)", y, from, last));
    // The cells still NaN are those read_tidy never filled. Survival needs ages only to 98,
    // population to 99.
    for (int a = kFirstAge; a <= need_to; ++a)
      if (std::isnan(it->second[a - kFirstAge])) bad(t.path, 0, fmt::format("year {}, age {}: missing", y, a));
  }
  return last;
}

Profile read_profile(const std::string& path) {
  Profile p;
  NumberReader in(path);
  in.expect(J);
  double sum = 0;
  for (int j = 1; j <= J; ++j) {
    p(j) = in.next_finite();
    if (p(j) < 0.0) throw IoError(in.path(), in.line(), "a share of migrants must not be negative");
    sum += p(j);
  }
  // The tolerance allows for rounding in the file; the shares are used as they are, without
  // rescaling.
  if (std::fabs(sum - 1.0) > 1e-6) throw IoError(path, 0, fmt::format("the 80 shares sum to {}, not 1", sum));
  return p;
}

Path read_migration(const Lever& l) {
  Path m;
  if (!l.given) return m;
  // A constant holds in every year; a file is read here for its value in each period.
  if (l.file.empty()) {
    m.fill(l.value);
    return m;
  }
  NumberReader in(l.file);
  in.expect(T);
  for (int t = 1; t <= T; ++t) m(t) = in.next_finite();
  return m;
}

}  // namespace

Profile default_migration_profile() {
  // A bell around age 27 (standard deviation 7 years), scaled to sum to 1.
  Profile p;
  double sum = 0;
  for (int j = 1; j <= J; ++j) {
    // Index j stands for age 19 + j, so the peak is at j = 8; at age 34, z is 1 and the weight
    // about 0.61 of the peak's.
    const double z = (kFirstAge + j - 1 - 27.0) / 7.0;
    p(j) = std::exp(-0.5 * z * z);
    sum += p(j);
  }
  for (int j = 1; j <= J; ++j) p(j) /= sum;
  return p;
}

// s must point to 35 values, the one-year survival at ages 65 to 99. Years are counted as in
// life_expectancy_20.
double life_expectancy_65(const double* s) {
  double total = 0.0, lx = 1.0;
  for (int i = 0; i < kLastAge - 65 + 1; ++i) {
    total += lx * (1.0 + s[i]) / 2.0;
    lx *= s[i];
  }
  return total;
}

namespace {

// The variant's changes to the keys: births, life expectancy, net migration.
struct VariantShifts {
  double births_factor, gain, mig_shift;
  bool no_migration;
};

// The variant is laid on top of the keys: low_fertility with a births_factor of 1.1 gives 0.88,
// and high_migration with a reference of 300 adds 100 thousand a year. No migration is a flag
// because it must override a stated path, which no fixed shift could do.
VariantShifts variant_shifts(const DemographySettings& s) {
  VariantShifts v{s.births_factor, s.life_expectancy_gain, 0.0, false};
  switch (s.variant) {
    case DemographyVariant::LowFertility: v.births_factor *= 0.8; break;
    case DemographyVariant::LowerMortality: v.gain += kLowerMortalityGain; break;
    case DemographyVariant::NoMigration: v.no_migration = true; break;
    case DemographyVariant::HighMigration: v.mig_shift = s.migration_reference / 3.0; break;
    case DemographyVariant::LowMigration: v.mig_shift = -s.migration_reference / 3.0; break;
    default: break;
  }
  return v;
}

// Year y (period t) of the official population, checked against survival (out.pi) and
// the stated migration; its entrants at 20.
double official_year(const Tidy& pop, int y, int t, double flow, const Profile& share, Projection& out) {
  // Needs the survival of periods t - 1 and t and the population of t - 1 to be in place already.
  Table& N = out.N;
  const Table& pi = out.pi;
  const std::vector<double>& row = pop.rows.at(y);
  const std::vector<long>& lines = pop.lines.at(y);
  double net = 0;
  for (int j = 1; j <= J; ++j) {
    N(j, t) = row[j - 1];
    if (j > 1) {
      // The ratio of cumulative survivals is the cohort's survival over the past year.
      const double survivors = N(j - 1, t - 1) * pi(j, t) / pi(j - 1, t - 1);
      const double arrivals = N(j, t) - survivors;
      const double allowed = std::max(0.0, flow * share(j));
      // The slack is 10 persons plus half a percent: with 600 thousand at an age and 5 thousand
      // stated arrivals, up to 8.01 thousand pass. The test is one-sided, so a population below
      // the survivors is accepted and counts as net emigration.
      if (arrivals > allowed + 0.01 + 0.005 * N(j, t))
        bad(pop.path, lines[j - 1],
            fmt::format("year {}, age {}: the population {} exceeds the survivors {:.3f} of age {} in {} and the "
                        "stated net migration {:.3f} (thousands)",
                        y, kFirstAge + j - 1, N(j, t), survivors, kFirstAge + j - 2, y - 1, allowed));
      // Age 20 stays out of the sum, as no survivors of a younger age are known to compare it
      // with.
      net += arrivals;
    }
  }
  if (!(row[0] > 0.0)) bad(pop.path, lines[0], fmt::format("year {}, age 20: the population must be positive", y));
  out.net_migration(t) = net;
  return row[0];
}

}  // namespace

void project(const DemographySettings& s, Projection& out) {
  const int from = s.from_year;
  const VariantShifts v = variant_shifts(s);
  const double births_factor = v.births_factor, gain = v.gain, mig_shift = v.mig_shift;
  const bool no_migration = v.no_migration;
  const Mortality mortality(gain, from);
  const Profile share = s.migration_age_profile.empty() ? default_migration_profile() : read_profile(s.migration_age_profile);
  const Path given = read_migration(s.net_migration);

  // Net migration of each year: none before from_year, 2220's after 2220.
  std::vector<double> flow(T + 1, 0.0);
  // Period 1 is the given stock of 1999, so flows start with period 2. The variant's shift applies
  // even when no net migration is stated.
  for (int t = 2; t <= T; ++t) {
    const int y = year_of(t);
    if (y < from || no_migration) continue;
    const int tt = std::min(t, kDemographyLastChangeYear - kFirstYear + 1);
    flow[t] = given(tt) + mig_shift;
  }

  // Official tables.
  std::optional<Tidy> pop, surv;
  int pop_last = 0, surv_last = 0;
  if (!s.survival.empty()) {
    surv = read_tidy(s.survival, true);
    // The last step of a cohort is from 98 to 99, so survival at 99 may be absent.
    surv_last = check_covered(*surv, from, kLastAge - 1);
  }
  if (!s.population.empty()) {
    pop = read_tidy(s.population, false);
    pop_last = check_covered(*pop, from, kLastAge);
    if (pop_last > kDemographyLastChangeYear)
      bad(pop->path, 0, fmt::format("its last year {} is after {}: the population must settle by 2300", pop_last,
                                    kDemographyLastChangeYear));
  }
  auto s1 = [&](int age, int year) {  // survival from age to age + 1 during year
    // After the table's last year its final row is repeated: a table ending in 2100 also serves
    // 2150. With such a table the life-expectancy gain has no effect from from_year on.
    // check_covered has made sure that at() finds the row.
    if (surv && year >= from) return surv->rows.at(std::min({year, surv_last, kDemographyLastChangeYear}))[age - kFirstAge];
    return mortality(age, year);
  };

  Table& pi = out.pi;
  Table& N = out.N;
  pi(1, 1) = 1.0;
  // Earlier histories of the 1999 cohorts are not known, so their cumulative survival compounds
  // the 1999 rates over all younger ages.
  for (int j = 2; j <= J; ++j) pi(j, 1) = pi(j - 1, 1) * s1(kFirstAge + j - 2, kFirstYear);
  for (int j = 1; j <= J; ++j) N(j, 1) = kPop1999[(j - 1) / 5] / 5.0;
  out.net_migration.fill(0.0);
  out.migrants_20.fill(0.0);
  double last_entrants = 0.0;
  for (int t = 2; t <= T; ++t) {
    const int y = year_of(t);
    pi(1, t) = 1.0;
    // Age index j is age 19 + j, so the step starts at age 18 + j in the year before. A change in
    // survival in from_year thus first shows in the next period. The row must be complete before
    // official_year and the population step below use it.
    for (int j = 2; j <= J; ++j) pi(j, t) = pi(j - 1, t - 1) * s1(18 + j, y - 1);
    if (pop && y >= from && y <= pop_last) {
      // The entrants are kept because every period after the table repeats those of its last year.
      last_entrants = official_year(*pop, y, t, flow[t], share, out);
      continue;
    }
    // After the table, migration is zero and entrants are constant, whatever the keys say, so the
    // population can settle.
    const bool after_official = pop && y > pop_last;
    // Entrants at 20: births twenty years before that survived to 20 (after an official
    // table: its last year's entrants), and the year's migrants.
    const double m = after_official ? 0.0 : flow[t];
    if (after_official) {
      N(1, t) = last_entrants;
    } else {
      const int by = std::min(y - 20, kDemographyLastChangeYear);
      // The births factor acts by year of birth: with from_year 2025 the first changed entrants
      // arrive in 2045.
      N(1, t) = (by >= from && births_factor != 1.0 ? recorded_births(by) * births_factor : recorded_births(by)) * kSurvivalTo20;
    }
    for (int j = 2; j <= J; ++j) N(j, t) = N(j - 1, t - 1) * pi(j, t) / pi(j - 1, t - 1);
    if (m != 0.0) {
      for (int j = 1; j <= J; ++j) {
        N(j, t) += m * share(j);
        // Only after migrants are added can emigration have emptied an age; a NaN is caught as
        // well.
        if (!(N(j, t) > 0.0))
          throw ConfigError(fmt::format("demography: net emigration of {} thousand in {} empties age {}", -m, y,
                                        kFirstAge + j - 1));
      }
      // The shares sum to 1, so m is the total over all ages, and the entry at 20 is the part of
      // it already inside N(1, t).
      out.net_migration(t) = m;
      out.migrants_20(t) = m * share(1);
    }
  }
}

}  // namespace demography
}  // namespace olg
