// The committed fuzz corpus replayed through the fuzz targets' own entry points with
// the usual compiler: every input that once mattered (a crash, a hang, a round trip
// that broke) stays a regression test.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_entries.hpp"
#include "support/fixture.hpp"

namespace olg {
namespace {

namespace fs = std::filesystem;

void replay(const std::string& corpus, int (*entry)(const std::uint8_t*, std::size_t)) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(std::string(OLG_FUZZ_CORPUS) + "/" + corpus))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 5u) << "the corpus of " << corpus << " is missing";
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    const std::string bytes = testing::read_file(f.string());
    EXPECT_NO_THROW(EXPECT_EQ(entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 0));
  }
}

TEST(FuzzCorpus, ConfigurationReader) { replay("config_reader", &fuzz::config_reader); }

TEST(FuzzCorpus, NumberReader) { replay("number_reader", &fuzz::number_reader); }

TEST(FuzzCorpus, LeverReader) { replay("lever_reader", &fuzz::lever_reader); }

TEST(FuzzCorpus, StudyPlan) { replay("study_plan", &fuzz::study_plan); }

}  // namespace
}  // namespace olg
