/*
 * Builds each CSV table as one string in memory, then puts it on disk through a temporary file and
 * a rename. The builders first check the names, then append field by field through shared helpers
 * that count the non-finite cells in a TableNote. The writers pass text and note to write_table,
 * which writes first and warns afterwards, so a warning about odd values concerns a table already
 * in place. kAggregateColumns drives both the header and the rows of aggregates.csv, which keeps
 * them in step.
 */
#include "study/tables.hpp"
#include "model/calendar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "model/error.hpp"
#include "model/run_files.hpp"
#include "model/safe_files.hpp"
#include "model/warnings.hpp"

namespace olg {

// The order here is the column order in the file. The size 38 is repeated in the header and must
// change with the list: with too few entries the rest would get an empty name and a null member
// pointer. Figures inherited from YearFigures fit the same pointer type because a pointer to a
// base member converts to one of the derived struct.
const std::array<AggregateColumn, 38> kAggregateColumns{{
    {"output", &ScenarioPaths::output},
    {"capital", &ScenarioPaths::capital},
    {"effective_labour", &ScenarioPaths::effective_labour},
    {"wage", &ScenarioPaths::wage},
    {"interest_rate", &ScenarioPaths::interest_rate},
    {"consumption_tax_rate", &ScenarioPaths::consumption_tax_rate},
    {"labour_tax_rate", &ScenarioPaths::labour_tax_rate},
    {"lump_sum_tax", &ScenarioPaths::lump_sum_tax},
    {"government_consumption", &ScenarioPaths::government_consumption},
    {"public_debt_to_output", &ScenarioPaths::public_debt_to_output},
    {"pillar1_deficit_to_output", &ScenarioPaths::pillar1_deficit_to_output},
    {"pillar2_assets_to_output", &ScenarioPaths::pillar2_assets_to_output},
    {"replacement_rate", &ScenarioPaths::replacement_rate},
    {"first_retirement_age", &ScenarioPaths::first_retirement_age},
    {"pillar1_spending_to_output", &ScenarioPaths::pillar1_spending_to_output},
    {"pillar1_revenue_to_output", &ScenarioPaths::pillar1_revenue_to_output},
    {"pillar2_contributions_to_output", &ScenarioPaths::pillar2_contributions_to_output},
    {"pillar2_benefits_to_output", &ScenarioPaths::pillar2_benefits_to_output},
    {"old_age_dependency", &ScenarioPaths::old_age_dependency},
    {"system_dependency", &ScenarioPaths::system_dependency},
    {"gdp_index", &ScenarioPaths::gdp_index},
    {"gdp_growth", &ScenarioPaths::gdp_growth},
    {"consumption_per_person_index", &ScenarioPaths::consumption_per_person_index},
    {"hours_worked", &ScenarioPaths::hours_worked},
    {"benefit_ratio", &ScenarioPaths::benefit_ratio},
    {"benefit_ratio_pillar1", &ScenarioPaths::benefit_ratio_pillar1},
    {"benefit_ratio_pillar2", &ScenarioPaths::benefit_ratio_pillar2},
    {"implicit_debt_to_output", &ScenarioPaths::implicit_debt_to_output},
    {"decomp_old_age_dependency", &ScenarioPaths::decomp_old_age_dependency},
    {"decomp_coverage", &ScenarioPaths::decomp_coverage},
    {"decomp_benefit_ratio", &ScenarioPaths::decomp_benefit_ratio},
    {"decomp_inverse_employment", &ScenarioPaths::decomp_inverse_employment},
    {"decomp_labour_share", &ScenarioPaths::decomp_labour_share},
    {"population", &ScenarioPaths::population},
    {"entrants", &ScenarioPaths::entrants},
    {"deaths", &ScenarioPaths::deaths},
    {"net_migration", &ScenarioPaths::net_migration},
    {"life_expectancy_65", &ScenarioPaths::life_expectancy_65},
}};

namespace {


// A name as a CSV field: quoted (with its quotes doubled) when it holds a comma, a
// quote or a line break.
void append_field(std::string& out, std::string_view name) {
  // An empty name would come out as an empty field. The two tables here rule that out with
  // check_names, but append_csv_name does not.
  if (name.find_first_of(",\"\r\n") == std::string_view::npos) {
    out.append(name);
    return;
  }
  out.push_back('"');
  for (char ch : name) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

// ",value" in the shortest form that reads back exactly; counts a non-finite value.
template <class Where>
void append_value(std::string& out, double v, TableNote& note, const Where& where) {
  out.push_back(',');
  // 17 significant digits are enough for any double to read back to the same bits.
  fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.17g}"), v);
  // The old count is compared with 0, so where() runs for the first bad cell alone and no
  // description is built for the others.
  if (!std::isfinite(v) && note.nonfinite++ == 0) note.first_nonfinite = where();
}

// The comparison is exact, so names that differ in case or spaces count as different. The set
// holds views, not copies, which is enough because it ends with the call.
void check_names(std::string_view what, std::span<const std::string_view> names) {
  std::set<std::string_view> seen;
  for (std::string_view n : names) {
    if (n.empty()) throw RunError(fmt::format("{}: a name is empty", what));
    // insert reports false in second when the name is already in the set.
    if (!seen.insert(n).second) throw RunError(fmt::format("{}: the name \"{}\" appears twice", what, n));
  }
}

void warn_nonfinite(const std::string& path, const TableNote& note) {
  if (note.nonfinite == 0) return;
  warn(fmt::format("{}: {} value{} not finite (first: {}), written as nan or inf", path, note.nonfinite,
                   note.nonfinite == 1 ? " is" : "s are", note.first_nonfinite));
}

// Copying into a std::string keeps the text from being changed by a later strerror call.
std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

std::string aggregates_csv(std::span<const ScenarioPaths> scenarios, TableNote* note_out) {
  std::vector<std::string_view> names;
  for (const ScenarioPaths& s : scenarios) names.push_back(s.name);
  check_names("aggregates.csv: scenario", names);

  // The note is filled locally and moved to the caller at the end, so an exception leaves the
  // caller's note as it was.
  TableNote note;
  std::string out;
  // An estimate of 24 characters per number saves repeated reallocation; longer text still fits
  // because the string grows. With 381 periods and 38 columns, one scenario reserves 64 + 381 *
  // (24 + 912) = 356680 bytes.
  out.reserve(64 + scenarios.size() * static_cast<std::size_t>(T) * (24 + kAggregateColumns.size() * 24));
  out.append("scenario,year");
  for (const AggregateColumn& col : kAggregateColumns) {
    out.push_back(',');
    // The fixed column names hold no comma, quote or line break, so they need no quoting, unlike
    // scenario names.
    out.append(col.name);
  }
  out.push_back('\n');
  for (const ScenarioPaths& s : scenarios) {
    // Periods count from 1: t = 1 is the row for 1999.
    for (int t = 1; t <= T; ++t) {
      append_field(out, s.name);
      fmt::format_to(std::back_inserter(out), FMT_COMPILE(",{}"), year_of_period(t));
      // s.*col.path selects this column's path in the scenario, and (t) reads its period. The
      // lambda captures by reference, which is fine because append_value calls it, if at all,
      // before returning.
      for (const AggregateColumn& col : kAggregateColumns)
        append_value(out, (s.*col.path)(t), note,
                     [&] { return fmt::format("scenario {}, year {}, {}", s.name, year_of_period(t), col.name); });
      out.push_back('\n');
      ++note.rows;
    }
  }
  if (note_out) *note_out = std::move(note);
  return out;
}

std::string welfare_csv(std::span<const WelfareColumn> columns, TableNote* note_out) {
  // Starting the list with birth_year makes the check refuse a welfare column that would repeat
  // the first header.
  std::vector<std::string_view> names{"birth_year"};
  for (const WelfareColumn& c : columns) names.push_back(c.name);
  check_names("welfare.csv: column", names);

  TableNote note;
  std::string out;
  out.reserve(64 + static_cast<std::size_t>(kCohorts) * (8 + columns.size() * 24));
  out.append("birth_year");
  for (const WelfareColumn& c : columns) {
    out.push_back(',');
    append_field(out, c.name);
  }
  out.push_back('\n');
  for (int i = 0; i < kCohorts; ++i) {
    // i = 0 is the cohort born in 1900 and i = 380 the one born in 2280; the same i indexes every
    // column's values.
    const int b = kFirstBirthYear + i;
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{}"), b);
    // A WelfareColumn holds only a reference to its values, so the caller must keep those arrays
    // alive until the text is built.
    for (const WelfareColumn& c : columns)
      append_value(out, c.cev[static_cast<std::size_t>(i)], note,
                   [&] { return fmt::format("birth year {}, {}", b, c.name); });
    out.push_back('\n');
    ++note.rows;
  }
  if (note_out) *note_out = std::move(note);
  return out;
}

namespace {

// A table's text to its file, then the warning about its non-finite values.
TableNote write_table(const std::string& path, const std::string& text, TableNote note) {
  // This throws when the write fails, so the warning below is then not printed.
  write_file_replacing(path, text);
  warn_nonfinite(path, note);
  return note;
}

}  // namespace

// The text is complete before the file is touched, so a refused scenario name leaves an earlier
// table in place.
TableNote write_aggregates_csv(const std::string& path, std::span<const ScenarioPaths> scenarios) {
  TableNote note;
  const std::string text = aggregates_csv(scenarios, &note);
  return write_table(path, text, std::move(note));
}

// As for the aggregates, a refused column name throws before anything is written.
TableNote write_welfare_csv(const std::string& path, std::span<const WelfareColumn> columns) {
  TableNote note;
  const std::string text = welfare_csv(columns, &note);
  return write_table(path, text, std::move(note));
}

void append_csv_name(std::string& out, std::string_view name) { append_field(out, name); }

// Unlike append_value, this writes no comma and counts no non-finite value; the caller does both.
void append_csv_number(std::string& out, double v) {
  fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.17g}"), v);
}

// The note is taken as given and not compared with the text, so the caller must have counted the
// non-finite cells itself.
TableNote write_table_file(const std::string& path, const std::string& text, TableNote note) {
  return write_table(path, text, std::move(note));
}

void write_file_replacing(const std::string& path, std::string_view content) {
  // A name of our own beside the target, created exclusively, registered so that a
  // stop signal removes it.
  std::string tmp;
  int fd = create_temporary_beside(path, tmp, /*registered=*/true);
  // Does not return: it cleans up and throws. The error code comes in as an argument because close
  // and unlink may overwrite errno.
  auto fail = [&](const char* what, int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    // Forgotten only after the unlink, so that a stop signal between the two still finds the file
    // registered for removal.
    forget_file(tmp);
    throw IoError(path, 0, fmt::format("{} ({})", what, errno_text(e)));
  };
  // The rename is reached only when write_whole reports 0, so a partly written file does not
  // replace the target.
  if (const int err = write_whole(fd, content)) fail("cannot write", err);
  // Both names are in the same folder, so the rename swaps the file in one step: a reader sees the
  // old content or the new, not a mixture.
  if (::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot replace it", errno);
  // After the rename the temporary name no longer exists, and its registration is dropped.
  forget_file(tmp);
}

}  // namespace olg
