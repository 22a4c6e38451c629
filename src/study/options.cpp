/*
 * Turns the study command line into a StudyOptions and decides whether the run goes on. Each
 * option is bound to a field of the caller's struct, so CLI11 writes the values in place and a
 * field whose option is absent keeps its default. Help and version print on standard output and
 * end with status 0, a bad command line prints one line on standard error and ends with 2, and
 * std::nullopt tells the caller to continue. OLG_KEEP_FILES is joined in last, after a successful
 * parse.
 */
#include "study/options.hpp"
#include "study/version.hpp"

#include <cstdio>

#include <CLI/CLI.hpp>

#include "files/run_files.hpp"
#include "files/text_io.hpp"

namespace olg {

std::optional<int> parse_study_options(const std::vector<std::string>& args, StudyOptions& o) {
  CLI::App app{"olg_pensions: an overlapping-generations simulator of pension reforms.\n"
               "Study run: a configuration (--config, --set), the scenarios it selects, and in --out the tables\n"
               "results.csv, aggregates.csv, welfare.csv and the record manifest.json.\n"
               "Classic run: olg_pensions [ignored] [household 0|1] [financing 0|1]\n"
               "Batch: olg_pensions --batch FILE [--cold-starts]: the study runs FILE lists (a JSON object a line:\n"
               "\"args\", and optionally \"stdout\", \"stderr\", \"status\") in one process, each from the previous\n"
               "point's solutions unless --cold-starts",
               "olg_pensions"};
  app.add_option("--config", o.config, "TOML configuration file (see --print-config for every key)");
  // Each --set takes a single value: without allow_extra_args(false) it would also swallow the
  // words after it. So --set a=1 --set b=2 leaves a=1, b=2 in that order.
  app.add_option("--set", o.sets, "KEY=VALUE: overrides a key, applied after the file, in order (repeatable)")
      ->allow_extra_args(false);
  app.add_option("--household", o.household, "patient (default) or impatient")
      ->check(CLI::IsMember({"patient", "impatient"}));
  app.add_option("--financing", o.financing, "debt (default) or tax")->check(CLI::IsMember({"debt", "tax"}));
  app.add_option("--data", o.data, "folder of the ten input files (default: the working folder)");
  app.add_option("--out", o.out, "folder of the results, created if missing (default: the working folder)");
  app.add_flag("--print-config", o.print_config, "print the effective configuration as TOML and exit");
  app.add_flag("--quiet", o.quiet, "print errors and warnings only");
  app.add_flag("--no-charts", o.no_charts,
               "draw no charts (by default they are drawn into --out when gnuplot is installed)");
  app.add_flag("--keep-files", o.keep_files,
               "write the scenarios' intermediate result files and keep them (as OLG_KEEP_FILES=1)");
  app.add_flag("--calibrate", o.calibrate,
               "solve the [calibration] table's free keys for its targets (figures of the initial steady state) "
               "and write calibrated.toml, calibration.csv and manifest.json into --out");
  app.set_version_flag("--version", std::string("olg_pensions ") + program_version());
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  // CLI11 reports help and version as exceptions too, both derived from ParseError, so their
  // handlers must stand before the general one or --help would end with status 2.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::printf("olg_pensions %s\n", program_version());
    return 0;
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "olg_pensions: %s (see olg_pensions --help)\n", printable_line(e.what()).c_str());
    return 2;
  }
  o.keep_files = o.keep_files || env_flag("OLG_KEEP_FILES");
  return std::nullopt;
}

}  // namespace olg
