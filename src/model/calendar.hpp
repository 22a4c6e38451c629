// The model's calendar: period t is the year 1998 + t (1999 = period 1), age index j is
// the age 19 + j (20..99), and the cohort of age index j in period t was born in the
// year of t minus its age.  Every conversion between them goes through these.
#pragma once

namespace olg {

inline constexpr int kYearOfPeriodZero = 1998;
inline constexpr int kAgeOfIndexZero = 19;

constexpr int year_of_period(int t) { return kYearOfPeriodZero + t; }
constexpr int period_of_year(int year) { return year - kYearOfPeriodZero; }
constexpr int age_of_index(int j) { return kAgeOfIndexZero + j; }
// The year the cohort of age index j in period t was born.
constexpr int birth_year(int j, int t) { return year_of_period(t) - age_of_index(j); }
// The period in which the cohort born in birth_year is at age index 1 (age 20).
constexpr int entry_period(int birth_year) { return period_of_year(birth_year + age_of_index(1)); }

}  // namespace olg
