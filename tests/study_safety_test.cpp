// What a study run must never do: write through a link planted in its output folder,
// touch a folder another run holds, leave scratch folders behind, report a steady
// state that missed its tolerance as a success, stop at a limit it did not announce,
// or ignore a key without a word.
#include <csignal>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "study/config_file.hpp"
#include "model/error.hpp"
#include "model/safe_files.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

const std::string kVictim = "a file of someone else's\n";

// A process id no process has now.
long dead_pid() {
  for (long pid = 4'000'000; pid > 1000; --pid)
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return pid;
  return 0;
}

TEST(StudySafety, LinksPlantedInTheOutputFolderAreReplacedNeverWrittenThrough) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  testing::write_text(dir.file("victim.txt"), kVictim);
  fs::create_directory(dir.file("out"));
  for (const char* name : {"results.csv", "aggregates.csv", "welfare.csv", "manifest.json"})
    fs::create_symlink(dir.file("victim.txt"), dir.file(std::string("out/") + name));
  const auto r = testing::run_program(dir.path(), "--quiet --out out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_file(dir.file("victim.txt")), kVictim);
  for (const char* name : {"results.csv", "aggregates.csv", "welfare.csv", "manifest.json"})
    EXPECT_FALSE(fs::is_symlink(dir.file(std::string("out/") + name))) << name;

  // A temporary name taken by a link: the next fresh name is used, the link's target untouched.
  std::string tmp;
  fs::create_symlink(dir.file("victim.txt"), dir.file("t.csv.tmp." + std::to_string(::getpid()) + ".0"));
  const int fd = create_temporary_beside(dir.file("t.csv"), tmp);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
  EXPECT_EQ(tmp, dir.file("t.csv.tmp." + std::to_string(::getpid()) + ".1"));
  EXPECT_EQ(testing::read_file(dir.file("victim.txt")), kVictim);
}

TEST(StudySafety, ARefusedRunLeavesTheFolderAsItWas) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  testing::write_text(dir.file("victim.txt"), kVictim);
  // The lock file a link to another file; the lock file a second name of another file;
  // the lock held by another run.
  const struct {
    const char* what;
    const char* message;
  } cases[] = {
      {"link", "olg_pensions.lock: is a symbolic link, not this program's lock file; remove it"},
      {"hard link", "olg_pensions.lock: is not a lock file of its own"},
      {"held", "olg_pensions.lock: another run (process 4242) is working in this folder"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.file("out" + std::to_string(++n));
    fs::create_directory(out);
    testing::write_text(out + "/manifest.json", "{}\n");
    int held = -1;
    if (std::string(c.what) == "link") fs::create_symlink(dir.file("victim.txt"), out + "/olg_pensions.lock");
    if (std::string(c.what) == "hard link") fs::create_hard_link(dir.file("victim.txt"), out + "/olg_pensions.lock");
    if (std::string(c.what) == "held") {
      held = ::open((out + "/olg_pensions.lock").c_str(), O_RDWR | O_CREAT, 0666);
      ASSERT_EQ(::write(held, "4242\n", 5), 5);
      ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }
    const auto r = testing::run_program(dir.path(), "--quiet --out " + out);
    if (held >= 0) ::close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(testing::read_file(out + "/manifest.json"), "{}\n");
    EXPECT_FALSE(fs::exists(out + "/failure.json"));
    EXPECT_EQ(testing::read_file(dir.file("victim.txt")), kVictim);
    for (const auto& e : fs::directory_iterator(out))
      EXPECT_NE(e.path().filename().string().rfind(".olg_scratch_", 0), 0u) << "scratch folder left";
  }
}

// Scratch folders of runs that no longer run go with the next run in the folder; one
// whose files were kept on purpose stays.
TEST(StudySafety, ScratchFoldersOfDeadRunsAreRemoved) {
  const long pid = dead_pid();
  ASSERT_GT(pid, 0);
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const std::string stale = dir.file("out/.olg_scratch_" + std::to_string(pid));
  const std::string kept = dir.file("out/.olg_scratch_" + std::to_string(pid - 1));
  fs::create_directories(stale);
  fs::create_directories(kept);
  testing::write_text(stale + "/1999_1.0_debtC_y_trans_ff.txt", "1\n");
  testing::write_text(kept + "/.kept", "\n");
  const auto r = testing::run_program(dir.path(), "--quiet --out out --set run.scenarios='[\"baseline\"]'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(kept + "/.kept"));
}

// Output paths that are not UTF-8 are written escaped into the manifest, which stays valid JSON.
TEST(StudySafety, AnOutputPathThatIsNotUtf8IsEscapedInTheManifest) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const auto r = testing::run_program(dir.path(), "--quiet --set run.scenarios='[\"baseline\"]' --out 'o\xFF'");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("o\xFF/manifest.json")));
  EXPECT_EQ(j["out"], "o\\xFF");
  EXPECT_EQ(j["output_files"][0]["file"], "o\\xFF/aggregates.csv");
}

TEST(StudySafety, ASteadyStateThatMissesItsToleranceFailsTheRun) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const auto r = testing::run_program(
      dir.path(), "--quiet --out out --set solver.steady_iterations=50 --set run.scenarios='[\"baseline\"]'");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("warning: baseline: the initial steady state did not converge (50 iterations"),
            std::string::npos)
      << r.err;
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")));
  EXPECT_EQ(j["exit_status"], 1);
  ASSERT_FALSE(j["warnings"].empty());
  EXPECT_NE(j["warnings"][0].get<std::string>().find("initial steady state did not converge"), std::string::npos);
}

// A hundred reforms of one's own run (each with its files in the scratch folder).
TEST(StudySafety, AHundredReformsRun) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  std::string contribution;
  for (int t = 1; t <= 381; ++t) contribution += t < 30 ? "0.073\n" : "0.05\n";
  testing::write_text(dir.file("c.txt"), contribution);
  std::string config = "[run]\nscenarios = [";
  for (int k = 1; k <= 100; ++k) config += (k > 1 ? ", " : "") + std::string("\"r") + std::to_string(k) + "\"";
  config += "]\n";
  for (int k = 1; k <= 100; ++k)
    config += "[[reform]]\nname = \"r" + std::to_string(k) + "\"\nyear = " + std::to_string(2001 + k) +
              "\nfunded_contribution = \"c.txt\"\n";
  testing::write_text(dir.file("study.toml"), config);
  const auto r = testing::run_program(dir.path(), "--quiet --config study.toml --out out");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(testing::read_file(dir.file("out/manifest.json")));
  EXPECT_EQ(j["scenarios"].size(), 102u);  // with the baseline and the 1999 reform they start from
}

TEST(StudySafety, KeysOfTheHouseholdNotSolvedGiveANote) {
  RunSettings run;
  apply_setting("household.patient.delta=0.98", run);
  EXPECT_TRUE(configuration_notes(run).empty());  // the patient household is the one solved
  run.household = HouseholdType::Impatient;
  const auto notes = configuration_notes(run);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "household.patient.delta set, but the run solves the impatient household (run.household), so "
                      "it has no effect");
  // A reform's keys that cannot change its base: a base's bonds moved (along a chain too)
  // or funds holding capital already; written true where it still acts, no note.
  RunSettings levers;
  apply_config_text("[[reform]]\nname = \"a\"\nyear = 2030\nbase = \"reform_2013\"\nmove_bonds = false\n"
                    "funds_hold_capital = false\n"
                    "[[reform]]\nname = \"b\"\nyear = 2031\nbase = \"a\"\nmove_bonds = false\n"
                    "[[reform]]\nname = \"c\"\nyear = 2030\nmove_bonds = true\nfunds_hold_capital = true\n"
                    "[[reform]]\nname = \"d\"\nyear = 2031\nbase = \"c\"\nfunds_hold_capital = true\n",
                    "levers.toml", levers);
  check_configuration(levers);
  const std::vector<std::string> expected = {
      "reform \"a\": funds_hold_capital = false has no effect: the funds of its base \"reform_2013\" hold capital only "
      "already, and a reform cannot undo that",
      "reform \"a\": move_bonds = false has no effect: its base \"reform_2013\" moved the funds' bonds to pillar I "
      "already, and a reform cannot undo that",
      "reform \"b\": move_bonds = false has no effect: its base \"a\" moved the funds' bonds to pillar I already, and "
      "a reform cannot undo that",
      "reform \"d\": funds_hold_capital = true has no effect: the funds of its base \"c\" hold capital only already"};
  EXPECT_EQ(configuration_notes(levers), expected);
}

TEST(StudySafety, FrictionsOfTheCommandLine) {
  testing::TempDir dir;
  // A configuration file without --config does not fall into the classic run.
  const auto toml = testing::run_program(dir.path(), "my.toml");
  EXPECT_EQ(toml.status, 2);
  EXPECT_EQ(toml.err, "olg_pensions: \"my.toml\" looks like a configuration file: run olg_pensions --config "
                      "\"my.toml\"\n");
  // The printed configuration names a reform's file so that it reads back from any folder.
  testing::write_inputs(dir.path());
  fs::create_directory(dir.file("q"));
  std::string contribution;
  for (int t = 1; t <= 381; ++t) contribution += "0.05\n";
  testing::write_text(dir.file("q/c.txt"), contribution);
  testing::write_text(dir.file("q/study.toml"), "[[reform]]\nname = \"r\"\nyear = 2026\nfunded_contribution = \"c.txt\"\n");
  const auto printed = testing::run_program(dir.path(), "--print-config --config q/study.toml");
  ASSERT_EQ(printed.status, 0) << printed.err;
  testing::write_text(dir.file("printed.toml"), printed.out);
  fs::create_directory(dir.file("elsewhere"));
  const auto again = testing::run_program(dir.file("elsewhere"), "--print-config --config ../printed.toml");
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, printed.out);
  // A short reform file says how many values it needs; a funded contribution above the
  // statutory rate is refused.
  testing::write_text(dir.file("q/c.txt"), "0.05\n0.05\n");
  const auto short_file = testing::run_program(dir.path(), "--print-config --config q/study.toml");
  EXPECT_NE(short_file.err.find("c.txt: line 3: unexpected end of file: 2 values found, 381 expected"),
            std::string::npos)
      << short_file.err;
  std::string high_values;
  for (int t = 1; t <= 381; ++t) high_values += "0.9\n";
  testing::write_text(dir.file("q/c.txt"), high_values);
  const auto high = testing::run_program(dir.path(), "--print-config --config q/study.toml");
  EXPECT_NE(high.err.find("funded_contribution 0.9 in 1999 is above the statutory contribution 0.1952"),
            std::string::npos)
      << high.err;
}

}  // namespace
}  // namespace olg
