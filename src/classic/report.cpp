#include "classic/report.hpp"
#include "model/calendar.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "classic/console_text.hpp"
#include "model/error.hpp"
#include "files/run_files.hpp"
#include "files/text_io.hpp"

namespace olg {

namespace {

constexpr int kYears = 102;      // periods 1..102, the years 1999..2100

using Series = std::array<double, kYears + 1>;  // element t = period t (1-based)

// The first 102 values of one result file.  A non-finite value (a replacement rate
// of a cohort whose last working age chose zero hours) is read as written and
// carried into the table as such; the solver that wrote it has already warned.
void read_series(const std::string& path, Series& s) {
  NumberReader in(path);
  s[0] = 0.0;
  for (int t = 1; t <= kYears; ++t) s[t] = in.next_real();
}

// Removes a file; a name that does not exist is skipped.
void delete_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);  // false without an error when there is no such file
  if (ec) throw IoError(path, 0, fmt::format("cannot delete ({})", ec.message()));
}

// The first value of the table that is not finite: where it is, for the error line.
struct FirstNonFinite {
  std::string where;  // empty: none so far
  const char* block = "";
  const char* const* columns = nullptr;
};

// Year right-aligned in 12 characters, then ";" and a 20-character field with 10
// decimals per value; no separator after the last value.
template <std::size_t N>
void data_line(LineWriter& out, int year, const std::array<double, N>& values, FirstNonFinite& bad) {
  char buf[12 + N * 21 + 1];
  std::snprintf(buf, sizeof buf, "%12d", year);
  char* p = buf + 12;
  for (double v : values) {
    *p++ = ';';
    format_fixed20(v, 10, p);
    p += 20;
  }
  out.line(std::string_view(buf, static_cast<std::size_t>(p - buf)));
  for (std::size_t k = 0; k < N && bad.where.empty(); ++k)
    if (!std::isfinite(values[k]))
      bad.where = fmt::format("line {}: {}, year {}, column \"{}\": the value is {}", out.lines(), bad.block, year,
                              bad.columns[k], std::isnan(values[k]) ? "NaN" : "infinite");
}

void heading(LineWriter& out, std::string_view title, std::string_view columns) {
  for (std::string_view text : {title, columns}) {
    std::string line(1, ' ');
    line.append(text);
    out.line(line);
  }
}

}  // namespace

void write_comparison_report(const RunSetup& run) {
  const bool keep = env_flag("OLG_KEEP_FILES");
  Series B{}, R99{}, R11{}, R13{};
  static constexpr const char* kReforms[] = {"1999 reform", "2011 reform", "2013 reform"};
  static constexpr const char* kAll[] = {"no 1999 reform", "1999 reform", "2011 reform", "2013 reform"};
  FirstNonFinite bad;

  // The four files of one series: baseline, 1999, 2011 and 2013 reforms.
  auto names = [&run](const char* stem) {
    return std::array<std::string, 4>{run.result_file("1999_", fmt::format("{}_trans_payg.txt", stem)),
                                      run.result_file("1999_", fmt::format("{}_trans_ff.txt", stem)),
                                      run.result_file("2011_", fmt::format("{}_trans_ff.txt", stem)),
                                      run.result_file("2013_", fmt::format("{}_trans_ff.txt", stem))};
  };
  auto read_four = [&](const std::array<std::string, 4>& files) {
    read_series(files[0], B);
    read_series(files[1], R99);
    read_series(files[2], R11);
    read_series(files[3], R13);
  };
  auto remove_four = [keep](const std::array<std::string, 4>& files) {
    if (keep) return;
    for (const auto& f : files) delete_file(f);
  };
  // Blocks 1 and 3: the 1999 reform relative to the baseline, the 2011 and 2013
  // reforms relative to the 1999 reform.
  auto relative_block = [&](LineWriter& out, const char* stem, std::string_view title, const char* block) {
    const auto files = names(stem);
    read_four(files);
    heading(out, title, text::report_cols3);
    bad.block = block;
    bad.columns = kReforms;
    for (int t = 1; t <= kYears; ++t)
      data_line(out, year_of_period(t), std::array<double, 3>{R99[t] / B[t], R11[t] / R99[t], R13[t] / R99[t]},
                bad);
    remove_four(files);
  };

  // Written under a temporary name that replaces results.csv only when the table is
  // complete: after a failure the earlier table stands.
  LineWriter out(run.output_file("results.csv"), Output::kept);

  // Block 1: output.
  relative_block(out, "y", text::report_gdp, "block 1 (output relative to the reference)");

  // Block 2: pillar-I deficit as a share of output, as stored; the 1999 row
  // repeats the baseline's first value.
  const auto deficit_files = names("subsidy");
  read_four(deficit_files);
  heading(out, text::report_deficit, text::report_cols4);
  bad.block = "block 2 (pillar-I deficit as a share of output)";
  bad.columns = kAll;
  data_line(out, year_of_period(1), std::array<double, 4>{B[1], B[1], B[1], B[1]}, bad);
  for (int t = 2; t <= kYears; ++t)
    data_line(out, year_of_period(t), std::array<double, 4>{B[t], R99[t], R11[t], R13[t]}, bad);
  remove_four(deficit_files);

  // Block 3: replacement rate of the first pension.
  relative_block(out, "replacement", text::report_replacement,
                 "block 3 (replacement rate relative to the reference)");
  out.close();
  note_table_written();

  // Clean-up of the 1999 files that no later step reads.
  if (keep) return;
  static constexpr const char* kCleanUp[] = {
      "b1_trans_ff.txt",      "b2_trans_ff.txt",       "bequest_left_trans_ff.txt", "c_trans_ff.txt",
      "debt_share_trans_ff.txt", "g_trans_ff.txt",            "kapital_trans_ff.txt",
      "l_trans_ff.txt",       "pillarII_trans_ff.txt", "pillarI_a_trans_ff.txt",    "pillarI_trans_ff.txt",
      "subsidy_trans_ff.txt", "subsidy_trans_payg.txt", "sv_trans_ff.txt",          "tC_trans_ff.txt",
      "upsilon_trans_ff.txt", "y_trans_ff.txt",        "y_trans_payg.txt",
  };
  for (const char* base : kCleanUp) delete_file(run.result_file("1999_", base));

  // The table is written for the user to look at, but a value that is not a number
  // makes it unusable: the run fails.
  if (!bad.where.empty())
    throw IoError(out.path(), 0, bad.where + "; the table is written but cannot be used");
}

void write_comparison_report(const RunSetup& run, const ComparisonSeries& s) {
  static constexpr const char* kReforms[] = {"1999 reform", "2011 reform", "2013 reform"};
  static constexpr const char* kAll[] = {"no 1999 reform", "1999 reform", "2011 reform", "2013 reform"};
  FirstNonFinite bad;
  // The blocks as write_comparison_report(run) writes them from the files.
  auto relative_block = [&](LineWriter& out, const std::array<const Path*, 4>& v, std::string_view title,
                            const char* block) {
    const Path &B = *v[0], &R99 = *v[1], &R11 = *v[2], &R13 = *v[3];
    heading(out, title, text::report_cols3);
    bad.block = block;
    bad.columns = kReforms;
    for (int t = 1; t <= kYears; ++t)
      data_line(out, year_of_period(t), std::array<double, 3>{R99(t) / B(t), R11(t) / R99(t), R13(t) / R99(t)},
                bad);
  };
  LineWriter out(run.output_file("results.csv"), Output::kept);
  relative_block(out, s.output, text::report_gdp, "block 1 (output relative to the reference)");
  const Path &B = *s.deficit_share[0], &R99 = *s.deficit_share[1], &R11 = *s.deficit_share[2],
             &R13 = *s.deficit_share[3];
  heading(out, text::report_deficit, text::report_cols4);
  bad.block = "block 2 (pillar-I deficit as a share of output)";
  bad.columns = kAll;
  data_line(out, year_of_period(1), std::array<double, 4>{B(1), B(1), B(1), B(1)}, bad);
  for (int t = 2; t <= kYears; ++t) data_line(out, year_of_period(t), std::array<double, 4>{B(t), R99(t), R11(t), R13(t)}, bad);
  relative_block(out, s.replacement, text::report_replacement, "block 3 (replacement rate relative to the reference)");
  out.close();
  note_table_written();
  if (!bad.where.empty())
    throw IoError(out.path(), 0, bad.where + "; the table is written but cannot be used");
}

}  // namespace olg
