/*
 * Runs the built program in a temporary folder of small inputs and checks its exit status and its
 * exact messages. Too many arguments end with status 2 and a prompt on standard output, while a
 * bad argument gives status 1 and a single line on standard error.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/fixture.hpp"

namespace olg {
namespace {

using testing::run_program;

TEST(Driver, TooManyArgumentsOnlyMessagesAndPrompt) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  auto r = run_program(dir.path(), "0 0 0 0");
  EXPECT_EQ(r.status, 2);
  // The literal is split after some escapes because a hex escape takes in every hex digit that
  // follows, and the letters a, c and e would count as such.
  EXPECT_EQ(r.out,
            "\n Podaj co najwy\xBE" "ej 3 argumenty.\n Wci\x98nij ENTER, aby zako\xE4" "czy\x86 dzia\x88"
            "anie programu.\n");
}

TEST(Driver, BadArgumentsAreRejectedWithOneLine) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"x", "argument 1: not an integer: \"x\""},
      {"0 1.5", "argument 2: not an integer"},
      {"0 2", "argument 2 (household type) must be 0 (patient) or 1 (impatient), not 2"},
      {"0 0 -1", "argument 3 (financing) must be 0 (public debt) or 1 (consumption tax), not -1"},
      // Read whole, not its first 32 characters (which would be household 0).
      {"0 0000000000000000000000000000000000000001",
       "argument 2: longer than 32 characters: \"0000000000000000000000000000000000000001\""},
      {"0 \"$(printf '1\\001')\"", "argument 2: not an integer: \"1\\x01\""},  // a control byte, escaped
  };
  for (const auto& c : cases) {
    auto r = run_program(dir.path(), c.args);
    EXPECT_EQ(r.status, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    // The first newline must also be the last character, which rules out a second line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
  }
}

TEST(Driver, MissingInputFileIsNamed) {
  testing::TempDir dir;
  testing::write_inputs(dir.path());
  // The inputs are complete until this one is removed, so it alone can cause the failure.
  std::remove(dir.file("_data_omega_jeden.txt").c_str());
  auto r = run_program(dir.path(), "0 0 0");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("_data_omega_jeden.txt: cannot open for reading"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace olg
