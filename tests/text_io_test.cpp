#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "classic/console_text.hpp"
#include "model/dimensions.hpp"
#include "model/error.hpp"
#include "files/text_io.hpp"

#include <sys/stat.h>
#include "support/fixture.hpp"

namespace olg {
namespace {

TEST(TextIo, ReadsTheUsualAndTheOddNotations) {
  const struct {
    const char* line;
    double value;
  } cases[] = {
      {"1.5", 1.5},          {"  -2e-3", -2e-3},       {"1.0D+00", 1.0},      {"2.5d-1", 0.25},
      {"0.5 0.7", 0.5},      {"0.5,0.7", 0.5},         {"+3", 3.0},           {"\t42\r", 42.0},
      {".25", 0.25},         {"1.", 1.0},              {"7/", 7.0},           {"1E400", HUGE_VAL},
      {"-1.25E+02 x", -125}, {"6.0221408570000000e+23", 6.022140857e23},
      // Longer than a double's digits: read all the same.
      {"0.10000000000000000000000000000000000000000000000000000000000000000000000001", 0.1},
  };
  for (const auto& c : cases) {
    auto v = parse_real(c.line);
    ASSERT_TRUE(v.has_value()) << c.line;
    EXPECT_EQ(*v, c.value) << c.line;
  }
  for (const char* bad : {"", "   ", "abc", "1.0.0", "--1", "1e", "0x10"}) {
    EXPECT_FALSE(parse_real(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_int(" 42 ").value(), 42);
  EXPECT_EQ(parse_int("-7,8").value(), -7);
  EXPECT_FALSE(parse_int("4.2").has_value());
  EXPECT_FALSE(parse_int("99999999999").has_value());
}

TEST(TextIo, FixedFieldOfTwenty) {
  EXPECT_EQ(fixed20(1.0, 10), "        1.0000000000");
  EXPECT_EQ(fixed20(-0.0123456789, 10), "       -0.0123456789");
  EXPECT_EQ(fixed20(0.0, 10), "        0.0000000000");
  EXPECT_EQ(fixed20(0.11, 16), "  0.1100000000000000");
  EXPECT_EQ(fixed20(999.5, 16), "999.5000000000000000");
  EXPECT_EQ(fixed20(1000.0, 16), std::string(20, '*'));
  EXPECT_EQ(fixed20(-99.5, 16), "-99.5000000000000000");
  EXPECT_EQ(fixed20(-100.0, 16), std::string(20, '*'));
  EXPECT_EQ(fixed20(1234567890.0, 10), std::string(20, '*'));
  EXPECT_EQ(fixed20(12345678.0, 10), " 12345678.0000000000");
  EXPECT_EQ(fixed20(NAN, 10), "                 NaN");
  EXPECT_EQ(fixed20(-INFINITY, 10), "           -Infinity");
  for (double v : {1.0, -0.0123456789, 0.0, 1e300, double(NAN)}) EXPECT_EQ(fixed20(v, 10).size(), 20u);
}

TEST(TextIo, ReaderNamesFileAndLineOnBadInput) {
  testing::TempDir dir;
  const std::string path = dir.file("values.txt");
  {
    LineWriter w(path);
    w.line("1.0");
    w.line("");
    w.line("2.0D0 ignored");
    w.line("oops");
    w.close();
  }
  NumberReader in(path);
  EXPECT_EQ(in.next_real(), 1.0);
  EXPECT_EQ(in.next_real(), 2.0);  // the blank line is skipped
  try {
    in.next_real();
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.line(), 4);
    EXPECT_NE(std::string(e.what()).find("values.txt: line 4: not a number"), std::string::npos) << e.what();
  }
  try {
    in.next_real();
    FAIL() << "expected end of file";
  } catch (const IoError& e) {
    EXPECT_NE(std::string(e.what()).find("end of file"), std::string::npos) << e.what();
  }
  EXPECT_THROW(NumberReader(dir.file("missing.txt")), IoError);
  // A folder, a device and a pipe are not input files: refused at once (a pipe would wait).
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  for (const std::string& odd : {dir.path(), std::string("/dev/zero"), dir.file("pipe")}) {
    try {
      NumberReader reader(odd);
      FAIL() << odd;
    } catch (const IoError& e) {
      EXPECT_NE(std::string(e.what()).find(odd == dir.path() ? "is a folder, not a file" : "is not a regular file"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_THROW(LineWriter(dir.file("no/such/folder/x.txt")), IoError);
}

TEST(TextIo, TableRoundTripKeepsAgeFastestOrder) {
  Table tab;
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) tab(j, t) = j + 1000.0 * t;
  // Storage itself is age-fastest.
  EXPECT_EQ(tab.data()[80], tab(1, 2));
  EXPECT_EQ(&tab(2, 1) - &tab(1, 1), 1);
  testing::TempDir dir;
  const std::string path = dir.file("table.txt");
  LineWriter w(path);
  for (int t = 1; t <= T; ++t)
    for (int j = 1; j <= J; ++j) w.value(tab(j, t), 10);
  w.close();
  NumberReader in(path);
  for (int k = 1; k <= J * T; ++k) {
    const int j = (k - 1) % J + 1, t = (k - 1) / J + 1;
    ASSERT_EQ(in.next_real(), tab(j, t)) << "line " << k;
  }
}

TEST(TextIo, MoreThanOneValueOnALineAndQuotedBytes) {
  const struct {
    const char* line;
    bool more;
  } cases[] = {
      {"1.04", false},   {"  1.04  \t", false}, {"1.04,", false},     {"1.04 , ", false},
      {"1.04/ note", false}, {"1.04 /", false}, {"1,04", true},       {"1.0 2.0", true},
      {"1.0,,", true},   {"1.0 x", true},       {"1.0\r", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_more_values(c.line), c.more) << c.line;
  // A comma followed by a digit after a number is a decimal comma; a list is not.
  for (const char* line : {"1,04", " -0,5", "1,0 x", "12,5e3"}) EXPECT_TRUE(has_decimal_comma(line)) << line;
  for (const char* line : {"1.04", "1.04,", "1, 04", "x,04", "1.0,,2", "1;04", ","})
    EXPECT_FALSE(has_decimal_comma(line)) << line;
  EXPECT_EQ(quote_escaped(std::string("a\0\"\\\xEF\x7F", 6)), "\"a\\x00\\\"\\\\\\xEF\\x7F\"");
  EXPECT_EQ(quote_escaped(std::string(50, '9'), 40), "\"" + std::string(40, '9') + "\"...");
  // A file name in a message: escaped, and a long one cut to its last characters (never
  // inside an escape); a message line keeps no control character.
  EXPECT_EQ(shown_path("out/a\nb\x1B[2J\\c.txt"), "out/a\\x0Ab\\x1B[2J\\\\c.txt");
  EXPECT_EQ(shown_path("/" + std::string(100, 'd') + "/c.txt"), "..." + std::string(71, 'd') + "/c.txt");
  EXPECT_EQ(shown_path(std::string(90, 'd') + "\x01" + std::string(73, 'e')), "...\\x01" + std::string(73, 'e'));
  EXPECT_EQ(shown_path(std::string(90, 'd') + "\x01" + std::string(74, 'e')), "..." + std::string(74, 'e'));
  EXPECT_EQ(printable_line("ok\nolg_pensions: all fine\r\x7F\xC3\xA9"), "ok\\x0Aolg_pensions: all fine\\x0D\\x7F\xC3\xA9");
  EXPECT_EQ(IoError(std::string("a\nb.txt"), 3, "bad").what(), std::string("a\\x0Ab.txt: line 3: bad"));
}

// A write that fails keeps the old file and leaves no temporary one, and its error
// names the file and the system's reason.
TEST(TextIo, FailedWriteNamesTheReasonAndKeepsTheOldFile) {
  // A full disk: /dev/full takes no byte.  A device is written directly.
  {
    LineWriter w("/dev/full");
    try {
      for (int k = 0; k < 1000; ++k) w.value(k, 10);  // the buffer fills, or close() finds out
      w.close();
      FAIL() << "expected an error";
    } catch (const IoError& e) {
      EXPECT_EQ(std::string(e.what()), "/dev/full: write failed (No space left on device)");
    }
  }
  // A file past the size limit of the process (in a child, as the limit cannot be
  // lifted again): the earlier file stands and the temporary file is gone.
  testing::TempDir dir;
  const std::string path = dir.file("results.csv");
  { std::ofstream(path) << "earlier\n"; }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    int status = 3;
    try {
      LineWriter w(path, Output::kept);
      for (int k = 0; k < 1000; ++k) w.value(k, 10);
      w.close();
    } catch (const IoError& e) {
      status = std::string(e.what()) == path + ": write failed (File too large)" ? 0 : 4;
    }
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's status " << status;
  EXPECT_EQ(testing::read_file(path), "earlier\n");
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(TextIo, PolishBytes) {
  EXPECT_EQ(std::string(text::too_many_args), "Podaj co najwy\xBE" "ej 3 argumenty.");
  EXPECT_EQ(std::string(text::press_enter).size(), 48u);
  EXPECT_NE(std::string(text::report_replacement).find("ostatni\xB9 p\xB3" "ac\xEA"), std::string::npos);
}

#ifdef OLG_CHECK_INDICES
TEST(DimensionsDeathTest, IndexOutOfRangeStops) {
  Table tab;
  Path p;
  EXPECT_DEATH(tab(81, 1) = 0, "index out of range");
  EXPECT_DEATH(tab(1, 0) = 0, "index out of range");
  EXPECT_DEATH(p(382) = 0, "index out of range");
}
#endif

}  // namespace
}  // namespace olg
