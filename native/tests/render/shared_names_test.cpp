// The window previews file names before a render and writes them into the CSV;
// they must be exactly the files the render writes. Both sides test this table.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/generate.hpp"
#include "support/json.hpp"
#include "types.hpp"

namespace {

TEST(SharedOutputNames, NativeNamesMatchTheTableTheWindowUses) {
  std::ifstream in(std::string(MONTAVO_SOURCE_DIR) + "/native/tests/data/output_names.json");
  ASSERT_TRUE(in) << "fixture missing";
  std::stringstream text;
  text << in.rdbuf();
  auto doc = support::json::parse(text.str());
  ASSERT_TRUE(doc.ok()) << doc.error();
  const auto& cases = doc->value.at("cases");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string what = c.at("what").get<std::string>();
    auto job = support::json::read<types::GenerateConfig>(c.at("config"));
    ASSERT_TRUE(job.ok()) << what << ": " << job.error();
    auto plan = commands::generate::plan_of(*job);
    ASSERT_TRUE(plan.ok()) << what << ": " << plan.error();
    EXPECT_EQ(commands::generate::output_names(*job, *plan),
              c.at("names").get<std::vector<std::string>>())
        << what;
  }
}

}  // namespace
