#include "study/tables.hpp"
#include "model/calendar.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "model/error.hpp"
#include "files/run_files.hpp"
#include "files/safe_files.hpp"
#include "model/warnings.hpp"

namespace olg {

// The columns of the solver's paths; the ministry's figures follow (kFigureColumns,
// beside their formulas in study/ministry_figures.cpp).
constexpr AggregateColumn kPathColumns[]{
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
};

const std::vector<AggregateColumn>& aggregate_columns() {
  static const std::vector<AggregateColumn> columns = [] {
    std::vector<AggregateColumn> all(std::begin(kPathColumns), std::end(kPathColumns));
    for (const FigureColumn& f : kFigureColumns) all.push_back({f.name, f.path});
    return all;
  }();
  return columns;
}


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
  append_csv_number(out, v);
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

  TableNote note;
  std::string out;
  const std::vector<AggregateColumn>& columns = aggregate_columns();
  out.reserve(64 + scenarios.size() * static_cast<std::size_t>(T) * (24 + columns.size() * 24));
  out.append("scenario,year");
  for (const AggregateColumn& col : columns) {
    out.push_back(',');
    out.append(col.name);
  }
  out.push_back('\n');
  for (const ScenarioPaths& s : scenarios) {
    for (int t = 1; t <= T; ++t) {
      append_field(out, s.name);
      fmt::format_to(std::back_inserter(out), FMT_COMPILE(",{}"), year_of_period(t));
      for (const AggregateColumn& col : columns)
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

void append_csv_number(std::string& out, double v) {
  // The text of printf's %.17g, as fmt's "{:.17g}" writes it, by std::to_chars (Ryu's
  // exact digits, several times faster than fmt's fixed-precision path, which the tables
  // of a study spend a tenth of a batch point in); not-finite values as fmt writes them.
  // StudyTables.NumbersAreWrittenAsPrintfWritesThem holds the two to the byte.
  if (!std::isfinite(v)) {
    fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.17g}"), v);
    return;
  }
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  out.append(buf, r.ptr);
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
