// generate_combinations end to end through montavo-call, the way the page
// calls it: one JSON config, progress events, then the completion payload.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "render_fixtures.hpp"
#include "support/json.hpp"
#include "types/render_job.hpp"
#include "types/results.hpp"

namespace fs = std::filesystem;

// Runs the montavo-call program on a small job and checks its standard output line by line. Two
// generated clips in one section with one text variant make two videos, so five lines come back: a
// start event, two progress events, the completion event and the final ok line. The payload on
// that ok line is then parsed, and its records are compared with the files on disk. A second run
// with an incomplete config checks the error line.
TEST(MontavoCall, GenerateCombinationsEndToEnd) {
  const fs::path dir = render_test::fresh_dir("call");
  const auto a = render_test::make_clip(dir, "a.mp4", "0x2040C0", 1.0);
  const auto b = render_test::make_clip(dir, "b.mp4", "0xC04020", 1.0, false);
  types::GenerateConfig job;
  types::Section s;
  s.id = "s";
  s.name = "Only";
  for (const auto& p : {a, b}) {
    types::Clip c;
    c.path = p.string();
    c.display_name = p.filename().string();
    s.clips.push_back(c);
  }
  types::TextLayer l;
  l.id = "l";
  l.text = "Hi";
  l.font = types::OverlayFont::grotesk;
  l.size = 80;
  l.x = 50;
  l.y = 50;
  l.color = "#ffffff";
  l.stroke = true;
  s.text_variants = {{"sv", "Big", {l}}};
  job.sections = {s};
  job.output_dir = (dir / "out").string();
  job.naming_pattern = "{variant}_{index}";
  job.target_width = 160;
  job.target_height = 284;  // hardware acceleration stays at its default (on)

  const std::string args = R"({"config":)" + support::json::write(job) + "}";
  auto out = support::process::run(
      {render_test::tools_dir() / "montavo-call", {"generate_combinations", args}});
  // Two separate checks: ok() is about the run call itself, the status about how the program
  // ended. This one has to stop the test, since the lines below read through out.
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_TRUE(out->status.success()) << out->out << out->err;
  std::vector<std::string> lines;
  std::istringstream in(out->out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 5u) << out->out;
  EXPECT_EQ(lines[0], R"(event generation-progress {"current":0,"total":2,"current_file":""})");
  // The two videos end in either order; the count goes up with each.
  std::set<std::string> files;
  for (int i : {1, 2}) {
    const std::string head = "event generation-progress {\"current\":" + std::to_string(i) +
                             ",\"total\":2,\"current_file\":\"";
    ASSERT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    // What is left after the head is the file name plus the closing quote and brace, hence the odd
    // endings in the expected set. A name reported twice would leave one element and fail the
    // comparison.
    files.insert(lines[i].substr(head.size()));
  }
  EXPECT_EQ(files, (std::set<std::string>{"Big_0001.mp4\"}", "Big_0002.mp4\"}"}));
  const std::string complete = "event generation-complete ";
  ASSERT_EQ(lines[3].rfind(complete, 0), 0u);
  ASSERT_EQ(lines[4].rfind("ok ", 0), 0u);
  // The event and the ok line must carry the same payload text; 3 is the length of "ok ".
  EXPECT_EQ(lines[3].substr(complete.size()), lines[4].substr(3));
  auto payload = support::json::read_text<types::CompletePayload>(lines[4].substr(3));
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(payload->total_generated, 2u);
  EXPECT_EQ(payload->failed_count, 0u);
  EXPECT_FALSE(payload->cancelled);
  for (const auto& rec : payload->records) {
    EXPECT_TRUE(fs::exists(rec.filepath)) << rec.filepath;
    ASSERT_TRUE(rec.total_duration_sec.has_value());
    EXPECT_NEAR(*rec.total_duration_sec, 1.0, 0.1);
    ASSERT_EQ(rec.sections.size(), 1u);
    EXPECT_EQ(rec.sections[0].section_variant_name, "Big");
  }

  auto bad = support::process::run({render_test::tools_dir() / "montavo-call",
                                    {"generate_combinations", R"({"config":{"sections":[]}})"}});
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad->out,
            "error \"invalid args `config` for command `generate_combinations`: missing field "
            "`output_dir`\"\n");
  fs::remove_all(dir);
}
