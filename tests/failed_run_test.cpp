// Runs of the program that fail: one line on standard error naming the file, line
// and problem, exit status 1, and the folder left as it was (an earlier results.csv
// intact, no intermediate or temporary files, no lock file).
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/dimensions.hpp"
#include "support/fixture.hpp"

namespace fs = std::filesystem;

namespace olg {
namespace {

const std::string kEarlier = "the table of an earlier run\n";

// Every entry of a folder with the bytes of its files ("<folder>" for a folder).
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> s;
  for (const auto& e : fs::directory_iterator(dir))
    s[e.path().filename().string()] = e.is_directory() ? "<folder>" : testing::read_file(e.path().string());
  return s;
}

// Line k (1-based) of a file replaced by text.
void set_line(const std::string& path, int k, const std::string& text) {
  const std::string old = testing::read_file(path);
  std::string out;
  std::size_t begin = 0;
  for (int n = 1; begin < old.size(); ++n) {
    std::size_t end = old.find('\n', begin);
    if (end == std::string::npos) end = old.size();
    out += n == k ? text : old.substr(begin, end - begin);
    out += '\n';
    begin = end + 1;
  }
  std::ofstream(path, std::ios::binary) << out;
}

// Holds the folder lock the way a running program does.
struct HeldLock {
  int fd = -1;
  ~HeldLock() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(FailedRun, BadInputOrFolderStopsBeforeAnyComputationAndLeavesTheFolderAsItWas) {
  HeldLock lock;
  const struct {
    const char* what;
    std::function<void(const std::string& dir)> change;
    std::string message;
  } cases[] = {
      {"survival above one", [](const std::string& d) { set_line(d + "/_data_pi_vec.txt", 100, "1.5"); },
       "_data_pi_vec.txt: line 100: survival probability 1.5 must lie in (0, 1]"},
      // Read only by the last scenario, found before the first.
      {"2013 contribution file missing", [](const std::string& d) { fs::remove(d + "/_data_t2switch_13_3.txt"); },
       "_data_t2switch_13_3.txt: cannot open for reading (No such file or directory)"},
      {"retirement age too low", [](const std::string& d) { set_line(d + "/_data_jbar.txt", 7, "10"); },
       "_data_jbar.txt: line 7: retirement age index 10 must be between 11 and 80"},
      {"contribution rate of one", [](const std::string& d) { set_line(d + "/_data_t2switch.txt", 2, "1"); },
       "_data_t2switch.txt: line 2: pillar-II contribution rate 1 must lie in [0, 1)"},
      {"negative initial capital", [](const std::string& d) { set_line(d + "/_data_init_cap.txt", 3, "-0.5"); },
       "_data_init_cap.txt: line 3: initial pillar-I capital -0.5 must not be negative"},
      {"zero growth factor", [](const std::string& d) { set_line(d + "/_data_gamma.txt", 381, "0"); },
       "_data_gamma.txt: line 381: technology growth factor 0 must be positive"},
      // The classic run too: "1,04" read as 1 would be a wrong result.
      {"decimal comma", [](const std::string& d) { set_line(d + "/_data_gamma.txt", 5, "1,04"); },
       "_data_gamma.txt: line 5: \"1,04\" has a decimal comma; write the number with a decimal point (1.04)"},
      {"NUL byte", [](const std::string& d) { set_line(d + "/_data_N_vec.txt", 3, std::string("1\0", 2)); },
       "_data_N_vec.txt: line 3: not a number: \"1\\x00\""},
      {"results.csv is a folder",
       [](const std::string& d) {
         fs::remove(d + "/results.csv");
         fs::create_directory(d + "/results.csv");
       },
       "results.csv: is a folder, so the table cannot be written"},
      {"another run in the folder",
       [&lock](const std::string& d) {
         lock.fd = ::open((d + "/olg_pensions.lock").c_str(), O_RDWR | O_CREAT, 0666);
         ASSERT_EQ(::write(lock.fd, "4242\n", 5), 5);
         ASSERT_EQ(::flock(lock.fd, LOCK_EX | LOCK_NB), 0);
       },
       "olg_pensions.lock: another run (process 4242) is working in this folder; wait for it to finish or run in "
       "another folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::write_inputs(dir.path());
    std::ofstream(dir.file("results.csv")) << kEarlier;
    c.change(dir.path());
    const auto before = snapshot(dir.path());
    const auto r = testing::run_program(dir.path(), "0 0 0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "olg_pensions: " + c.message + "; results.csv was not updated\n") << r.err;
    EXPECT_EQ(r.out.find("Krok"), std::string::npos) << "no step started: " << r.out;
    EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
  }
}

TEST(FailedRun, ValueTooWideMidRunStopsAtTheWriteAndRemovesTheRunsFiles) {
  // The default data with a population 10^9 times larger (the same survival, no
  // migration): the bequests left, counted in people, grow past the 20-character field.
  // The baseline has written its files by then; they go again.
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  {
    std::istringstream in(testing::read_file(dir.file("_data_N_vec.txt")));
    std::string scaled;
    for (std::string line; std::getline(in, line);) scaled += fmt::format("{:.17g}\n", std::stod(line) * 1e9);
    testing::write_text(dir.file("_data_N_vec.txt"), scaled);
  }
  std::ofstream(dir.file("results.csv")) << kEarlier;
  const auto before = snapshot(dir.path());
  const auto r = testing::run_program(dir.path(), "0 0 0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("olg_pensions: 1999 reform: 1999_1.0_debtC_"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("does not fit its field of 20 characters with 10 decimals; results.csv was not updated\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(snapshot(dir.path()) == before) << "the folder changed";
}

TEST(FailedRun, NonFiniteValueInTheTableFailsTheRunWithTheTableWritten) {
  // No productivity at age 60 on the default data: the replacement rate of the
  // cohorts retiring at 61 divides by zero.
  testing::TempDir dir;
  testing::copy_default_data(dir.path());
  set_line(dir.file("_data_omega_tavrin.txt"), 41, "0");
  const auto r = testing::run_program(dir.path(), "0 0 0");
  EXPECT_EQ(r.status, 1);
  const auto last = r.err.rfind("olg_pensions: ");
  ASSERT_NE(last, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(last),
            "olg_pensions: results.csv: line 211: block 3 (replacement rate relative to the reference), year 1999, "
            "column \"1999 reform\": the value is NaN; the table is written but cannot be used\n");
  EXPECT_EQ(testing::read_file(dir.file("results.csv")).size(), 25701u);
  // Only the inputs and the table are left.
  EXPECT_EQ(snapshot(dir.path()).size(), 11u);
}

}  // namespace
}  // namespace olg
