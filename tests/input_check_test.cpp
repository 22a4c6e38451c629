// The check of the ten input files before a run: what it accepts silently, what it
// warns about once per file, and the line it names in files with other line ends.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "model/error.hpp"
#include "files/input_check.hpp"
#include "model/state.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

std::string lines(int n, const std::string& value, const char* end = "\n") {
  std::string s;
  for (int k = 0; k < n; ++k) s += value + end;
  return s;
}

void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs the check on a fixture folder after `change`; returns what it printed on
// standard error, or "error: " and the message, with the folder taken out of the
// file names.
template <class Change>
std::string check(Change change) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  change(dir);
  RunSettings run;
  run.workdir = dir.path();
  ::testing::internal::CaptureStderr();
  std::string out;
  try {
    check_inputs(run);
  } catch (const IoError& e) {
    out = std::string("error: ") + e.what();
  }
  out = ::testing::internal::GetCapturedStderr() + out;
  const std::string folder = dir.path() + "/";
  for (auto k = out.find(folder); k != std::string::npos; k = out.find(folder)) out.erase(k, folder.size());
  return out;
}

TEST(InputCheck, OtherLineEndsAndAByteOrderMarkAreReadSilently) {
  EXPECT_EQ(check([](const testing::TempDir&) {}), "");
  EXPECT_EQ(check([](const testing::TempDir& d) {
              write(d.file("_data_jbar.txt"), "\xEF\xBB\xBF" + lines(381, "45", "\r"));  // BOM, CR only
              write(d.file("_data_gamma.txt"), lines(381, "1.02", "\r\n"));
              // A trailing comma, a closing slash and a comment after it are one value.
              write(d.file("_data_t2switch.txt"), "0.073,\n0.073 / 2011 law\n" + lines(379, "0.073/"));
            }),
            "");
}

TEST(InputCheck, ExtraLinesAndCrowdedLinesWarnOncePerFile) {
  EXPECT_EQ(check([](const testing::TempDir& d) {
              write(d.file("_data_gamma.txt"),
                    lines(4, "1.02") + "1.04 2\n" + lines(3, "1.02") + "1.02 1.03\n" + lines(372, "1.02"));
              write(d.file("_data_OFE.txt"), lines(83, "1") + "\n\n");  // blank lines do not count
            }),
            "warning: _data_OFE.txt: 3 lines after the 80 values expected are ignored\n"
            "warning: _data_gamma.txt: line 5 holds more than one value (\"1.04 2\"; 2 such lines); only the first "
            "value of a line is used\n");
}

TEST(InputCheck, ErrorsNameTheLineAsTheFileCountsIt) {
  const struct {
    const char* file;
    std::string bytes;
    const char* message;
  } cases[] = {
      // Lone CR ends a line, CR LF ends one line, the mark is not a line.
      {"_data_jbar.txt", "\xEF\xBB\xBF" + lines(6, "45", "\r") + "10\r",
       "_data_jbar.txt: line 7: retirement age index 10"},
      {"_data_gamma.txt", lines(2, "1.02", "\r\n") + "1.02\r\r\nx,1\r\n",
       "_data_gamma.txt: line 5: not a number: \"x\""},
      {"_data_gamma.txt", "\xEF\xBB\xBF" "x1.02\n", "_data_gamma.txt: line 1: not a number: \"x1.02\""},
      {"_data_gamma.txt", "\xC2\xA0" "1.02\n", "_data_gamma.txt: line 1: not a number: \"\\xC2\\xA01.02\""},
      {"_data_gamma.txt", lines(380, "1.02"),
       "_data_gamma.txt: line 381: unexpected end of file: 380 values found, 381 expected"},
      {"_data_N_vec.txt", lines(100, "100"),
       "_data_N_vec.txt: line 101: unexpected end of file: 100 values found, 30480 (80 ages x 381 years) expected"},
      // A decimal comma would read as the number before it: refused, with the point to write.
      {"_data_gamma.txt", lines(4, "1.02") + "1,04\n",
       "_data_gamma.txt: line 5: \"1,04\" has a decimal comma; write the number with a decimal point (1.04)"},
      {"_data_pi_vec.txt", "1\n1.0000001\n",
       "_data_pi_vec.txt: line 2: survival probability 1.0000001 must lie in (0, 1]"},
      {"_data_N_vec.txt", "100\n0\n", "_data_N_vec.txt: line 2: population 0 must be positive"},
      {"_data_omega_tavrin.txt", "-1e-9\n",
       "_data_omega_tavrin.txt: line 1: productivity -1e-09 must not be negative"},
      {"_data_t2switch_13_3.txt", "inf\n", "_data_t2switch_13_3.txt: line 1: value is not finite"},
  };
  for (const auto& c : cases) {
    const std::string out = check([&](const testing::TempDir& d) { write(d.file(c.file), c.bytes); });
    EXPECT_EQ(out.rfind(std::string("error: ") + c.message, 0), 0u) << out;
  }
}

}  // namespace
}  // namespace olg
