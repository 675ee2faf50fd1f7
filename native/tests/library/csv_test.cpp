// CSV export of render records against golden files, and its failures.
#include <algorithm>
#include <cstdlib>
#include <thread>

#include "commands/csv_export.hpp"
#include "commands/headless.hpp"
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

// Large exports are made in blocks of rows side by side: the file is still the
// table's lines in record order, across block edges and a short last block.
TEST(CsvExport, ALargeExportHasTheLinesOfItsTableInOrder) {
  TempDir out;
  const auto board = records_of(read_file(kGolden / "planned_board.json"));
  ASSERT_FALSE(board.empty());
  std::vector<CombinationRecord> records;
  for (std::size_t i = 0; i < 3 * 4096 + 17; ++i) {
    records.push_back(board[i % board.size()]);
    records.back().filename = "video_" + std::to_string(i) + ".mp4";
  }
  std::string want;
  for (const auto& row : csv::csv_rows(records)) want += csv::csv_line(row);
  auto done = csv::export_csv(records, out / "big.csv");
  ASSERT_TRUE(done) << done.error();
  const std::string got = read_file(out / "big.csv");
  auto [a, b] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  EXPECT_TRUE(a == got.end() && b == want.end())
      << "first difference at byte " << (a - got.begin()) << " of " << want.size();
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

// The window sends a large export in parts, which the command reads on several
// threads at once, so they may come in any order.
class CsvParts : public ::testing::Test {
 protected:
  // One export_csv call; "null" or the error text.
  std::string call(const support::json::Value& records, const fs::path& output,
                   std::optional<std::size_t> part = std::nullopt, std::size_t parts = 0) {
    support::json::Value args{{"records", records}, {"outputPath", output.string()}};
    if (part) {
      args["part"] = *part;
      args["parts"] = parts;
    }
    auto r =
        commands::call(commands::table(), app, "export_csv", *support::json::parse(args.dump()));
    return r ? *r : r.error();
  }
  // The golden board's records in their array form, `size` to a part.
  std::vector<support::json::Value> parts_of(std::size_t size) {
    auto all = support::json::Value::parse(read_file(kGolden / "planned_board_fields.json"));
    std::vector<support::json::Value> out;
    for (std::size_t i = 0; i < all.size(); i += size) {
      auto part = support::json::Value::array();
      for (std::size_t j = i; j < std::min(all.size(), i + size); ++j) part.push_back(all[j]);
      out.push_back(std::move(part));
    }
    return out;
  }
  commands::HeadlessApp app{{}};
  TempDir out;
};

TEST_F(CsvParts, PartsInAnyOrderWriteTheBytesOfOneCall) {
  const std::string golden = read_file(kGolden / "planned_board.csv");
  // The window sends the records of large exports in the array form.
  EXPECT_EQ(records_of(read_file(kGolden / "planned_board_fields.json")),
            records_of(read_file(kGolden / "planned_board.json")));
  const auto parts = parts_of(5);
  ASSERT_EQ(parts.size(), 7u);
  // Last part first, then the others all at once.
  EXPECT_EQ(call(parts[6], out / "a.csv", 6, 7), "null");
  EXPECT_FALSE(fs::exists(out / "a.csv"));
  std::vector<std::thread> threads;
  std::vector<std::string> replies(6);
  for (std::size_t i = 0; i < 6; ++i)
    threads.emplace_back([&, i] { replies[i] = call(parts[5 - i], out / "a.csv", 5 - i, 7); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(replies, std::vector<std::string>(6, "null"));
  EXPECT_EQ(read_file(out / "a.csv"), golden);

  // One part is the one-call form, as small exports are sent.
  auto all = support::json::Value::parse(read_file(kGolden / "planned_board.json"));
  EXPECT_EQ(call(all, out / "b.csv", 0, 1), "null");
  EXPECT_EQ(read_file(out / "b.csv"), golden);
}

TEST_F(CsvParts, AFaultyPartFailsItsExportAndTheNextOneStartsAfresh) {
  const auto parts = parts_of(16);
  ASSERT_EQ(parts.size(), 2u);
  auto bad = parts[1];
  bad[0][5] = {"fade"};  // the transitions
  const std::string error = call(bad, out / "a.csv", 1, 2);
  EXPECT_EQ(
      error.rfind("invalid args `records` for command `export_csv`: unknown variant `fade`", 0), 0u)
      << error;
  EXPECT_EQ(call(parts[0], out / "a.csv", 0, 2), error);
  EXPECT_FALSE(fs::exists(out / "a.csv"));

  // A part twice, or one beyond the count, belongs to no export.
  EXPECT_EQ(call(parts[1], out / "a.csv", 2, 2),
            "Part 2 of 2 of the CSV export does not belong to it");
  EXPECT_EQ(call(parts[0], out / "a.csv", 0, 2), "null");
  const std::string twice = "Part 0 of 2 of the CSV export does not belong to it";
  EXPECT_EQ(call(parts[0], out / "a.csv", 0, 2), twice);
  EXPECT_EQ(call(parts[1], out / "a.csv", 1, 2), twice);
  EXPECT_FALSE(fs::exists(out / "a.csv"));

  EXPECT_EQ(call(parts[1], out / "a.csv", 1, 2), "null");
  EXPECT_EQ(call(parts[0], out / "a.csv", 0, 2), "null");
  EXPECT_EQ(read_file(out / "a.csv"), read_file(kGolden / "planned_board.csv"));
}

// Each part's rows are made under the columns of its own records; parts whose
// columns are not the whole table's (fewer sections, no treatments, music groups
// of their own) are made again, so the file is still that of one call.
TEST_F(CsvParts, PartsWithColumnsOfTheirOwnWriteTheWholeTable) {
  std::vector<CombinationRecord> all;
  std::vector<support::json::Value> parts;
  for (const char* name :
       {"one_section", "planned_board", "two_sections", "full_table", "planned_board"}) {
    const std::string text = read_file(kGolden / (std::string(name) + ".json"));
    auto records = records_of(text);
    all.insert(all.end(), records.begin(), records.end());
    parts.push_back(support::json::Value::parse(text));
  }
  auto whole = csv::export_csv(all, out / "whole.csv");
  ASSERT_TRUE(whole) << whole.error();
  for (std::size_t i : {3, 0, 4, 1, 2})
    EXPECT_EQ(call(parts[i], out / "parts.csv", i, parts.size()), "null");
  EXPECT_EQ(read_file(out / "parts.csv"), read_file(out / "whole.csv"));
}
