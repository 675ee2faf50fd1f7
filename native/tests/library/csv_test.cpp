// CSV export of render records against golden files, and its failures.
#include <cstdlib>

#include "commands/csv_export.hpp"
#include "fixture.hpp"

namespace {

using namespace library_test;
namespace csv = commands::csv_export;
using types::CombinationRecord;

const fs::path kGolden = fs::path(MONTAVO_SOURCE_DIR) / "native/tests/library/golden";

std::vector<CombinationRecord> records_of(const std::string& json) {
  auto records = support::json::read_text<std::vector<CombinationRecord>>(json);
  if (!records) ADD_FAILURE() << records.error();
  return records ? *records : std::vector<CombinationRecord>{};
}

// MONTAVO_UPDATE_GOLDEN=1 rewrites the expected files (review the diff).
class CsvGolden : public ::testing::TestWithParam<const char*> {};

TEST_P(CsvGolden, MatchesTheGoldenFile) {
  TempDir out;
  const std::string name = GetParam();
  auto records = records_of(read_file(kGolden / (name + ".json")));
  ASSERT_FALSE(records.empty());
  auto done = csv::export_csv(records, out / "out.csv");
  ASSERT_TRUE(done) << done.error();
  const std::string written = read_file(out / "out.csv");
  if (std::getenv("MONTAVO_UPDATE_GOLDEN")) spit(kGolden / (name + ".csv"), written);
  EXPECT_EQ(written, read_file(kGolden / (name + ".csv")));
}

INSTANTIATE_TEST_SUITE_P(Tables, CsvGolden,
                         ::testing::Values("two_sections", "full_table", "one_section",
                                           "planned_board"));

TEST(CsvExport, ColumnCountsFollowTheRecords) {
  auto rows = csv::csv_rows(records_of(read_file(kGolden / "two_sections.json")));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].size(), 13u);
  for (const auto& row : csv::csv_rows(records_of(read_file(kGolden / "full_table.json"))))
    EXPECT_EQ(row.size(), 2 + 3 * 8 + 2 * 2 + 2 * 3 + 3u);
}

TEST(CsvExport, LineQuotingRules) {
  EXPECT_EQ(csv::csv_line({"plain", "", "a,b", "say \"x\"", "cr\rx", "lf\nx", "tab\tok"}),
            "plain,,\"a,b\",\"say \"\"x\"\"\",\"cr\rx\",\"lf\nx\",tab\tok\n");
}

TEST(CsvExport, NothingToExportLeavesTheFileAlone) {
  TempDir out;
  spit(out / "old.csv", "kept");
  auto r = csv::export_csv({}, out / "old.csv");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No records to export");
  EXPECT_EQ(read_file(out / "old.csv"), "kept");
  r = csv::export_csv({}, out / "new.csv");
  EXPECT_FALSE(fs::exists(out / "new.csv"));
}

TEST(CsvExport, WriteFailures) {
  TempDir out;
  auto records = records_of(read_file(kGolden / "two_sections.json"));
  auto r = csv::export_csv(records, out / "missing" / "x.csv");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create CSV file: No such file or directory");
  fs::create_directories(out / "folder.csv");
  r = csv::export_csv(records, out / "folder.csv");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to create CSV file: Is a directory");

  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Small tables fail when the buffer is flushed at the end ...
  r = csv::export_csv(records, "/dev/full");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to flush CSV: No space left on device");
  // ... tables beyond the 8 KiB buffer while writing rows.
  std::vector<CombinationRecord> many(400, records.front());
  r = csv::export_csv(many, "/dev/full");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to write CSV row: No space left on device");
}

}  // namespace
