// The overlay work folder, text overlay scripts and caption lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "ffmpeg/concat.hpp"
#include "ffmpeg/overlay.hpp"
#include "render_fixtures.hpp"
#include "support/base64.hpp"

namespace fs = std::filesystem;
using namespace ffmpeg::overlay;
using ffmpeg::concat::caption_concat_script;
using ffmpeg::concat::CaptionShot;

namespace {

// Checks the pieces that put text and captions on a video: the ASS script built from text layers,
// the private work folder with its fonts and pictures, and the ffconcat lists that time the
// caption pictures. Script tests start from the layer built here, change a field or two and look
// for the resulting tag or style value. Folder tests share a fixture with a fresh root, prepare an
// OverlayJob in it, write through the job and read the files back. The caption step joins both
// halves, since it writes pictures and lists into a prepared folder and records the lists in a
// table.
types::TextLayer layer() {
  types::TextLayer l;
  l.id = "l";
  l.text = "Hello";
  l.font = types::OverlayFont::sans;
  l.size = 48;
  l.x = 50;
  l.y = 80;
  l.align = types::OverlayAlign::center;
  l.weight = 700;
  l.rotation = 0;
  l.opacity = 100;
  l.tracking = 0;
  l.color = "#ffcc00";
  return l;
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < s.size()) {
    auto nl = s.find('\n', start);
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Gives the first style line only, or an empty string when the script has none, so callers pass
// scripts with a single layer.
std::string style_line(const std::string& script) {
  for (const auto& l : lines_of(script))
    if (l.rfind("Style: ", 0) == 0) return l;
  return {};
}
std::vector<std::string> dialogue_lines(const std::string& script) {
  std::vector<std::string> out;
  for (const auto& l : lines_of(script))
    if (l.rfind("Dialogue: ", 0) == 0) out.push_back(l);
  return out;
}

}  // namespace

TEST(AssScript, ExampleLayerExactly) {
  auto l = layer();
  // The numbers in the expected text: x is 50% of 1080 = 540 and y is 80% of 1920 = 1536. The
  // colour #ffcc00 is written blue first, as 00CCFF. Weight 700 shows up twice, as Bold -1 in the
  // style and as \b700 in the line. The style keeps a fixed white; the layer's own colour comes
  // from the tags in the dialogue line.
  const std::string s = ass_script({&l}, 1080, 1920);
  EXPECT_EQ(s,
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 1080\nPlayResY: 1920\nWrapStyle: "
            "2\nScaledBorderAndShadow: "
            "yes\n\n[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
            "SecondaryColour, OutlineColour, "
            "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
            "BorderStyle, Outline, "
            "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
            "Style: "
            "L0,Inter,68.6,&H00FFFFFF,&H000000FF,&H000C0B0B,&H000C0B0B,-1,0,0,0,100,100,0,0,1,0.00,"
            "0,5,0,0,0,1\n"
            "\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
            "Effect, Text\n"
            "Dialogue: "
            "1,0:00:00.00,9:59:59.99,L0,,0,0,0,,{\\pos(540.0,1536.0)\\an5\\frz-0.00\\b700\\fs68."
            "6\\fsp0.00"
            "\\1c&H00CCFF&\\1a&H00&\\3c&H0C0B0B&\\3a&HFF&\\4c&H000000&\\4a&HFF&\\bord0.00\\shad0}"
            "Hello\n");
  // Same scale for landscape; 720 x 1280 scales by 2/3.
  EXPECT_EQ(style_line(ass_script({&l}, 1920, 1080)), style_line(s));
  // Rounding comes after scaling: two thirds of the already rounded 68.6 would print as 45.7, not
  // 45.8.
  EXPECT_NE(style_line(ass_script({&l}, 720, 1280)).find("L0,Inter,45.8,"), std::string::npos);
  EXPECT_EQ(ass_script({}, 1080, 1920).find("\nStyle:"), std::string::npos);
  EXPECT_EQ(ass_script({}, 1080, 1920).find("Dialogue:"), std::string::npos);
}

TEST(AssScript, LayerValueCases) {
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*edit)(types::TextLayer&);
    std::string needle;  // in the style or text line
  };
  // Out of range values are pulled in, not refused: size 0.2 counts as 1 and gives 1.4, the same
  // factor of about 1.43 that turns 48 into 68.6. Weight is held between 100 and 900, and the Bold
  // field switches on somewhere above 699, with 700 already bold. A colour that is not six hex
  // digits after spaces and hashes are stripped becomes white.
  std::vector<Case> cases{
      {"size below 1", [](types::TextLayer& l) { l.size = 0.2; }, "\\fs1.4\\"},
      {"weight 50", [](types::TextLayer& l) { l.weight = 50; }, "\\b100\\"},
      {"weight 950", [](types::TextLayer& l) { l.weight = 950; }, "\\b900\\"},
      {"weight 699 not bold", [](types::TextLayer& l) { l.weight = 699; },
       "&H000C0B0B,0,0,0,0,100"},
      {"box alphas",
       [](types::TextLayer& l) {
         // ASS alpha runs backwards, 0 being opaque. Half opacity gives 0x80 = 128 for the text.
         // The box gets 0xA3 = 163, which leaves about 0.36 visible, or 0.72 times the layer's
         // 0.5. The box border of 9.60 is a fifth of size 48.
         l.opacity = 50;
         l.box = true;
       },
       "\\1a&H80&\\3c&H0C0B0B&\\3a&HA3&\\4c&H000000&\\4a&HFF&\\bord9.60\\shad0}"},
      {"box style", [](types::TextLayer& l) { l.box = true; }, ",0,0,3,9.60,0,5,0,0,0,1"},
      {"stroke", [](types::TextLayer& l) { l.stroke = true; },
       "\\3a&H00&\\4c&H000000&\\4a&HFF&\\bord1.92\\shad0}"},
      {"five digits", [](types::TextLayer& l) { l.color = "#ffcc0"; }, "\\1c&HFFFFFF&"},
      {"not hex", [](types::TextLayer& l) { l.color = "GG0000"; }, "\\1c&HFFFFFF&"},
      {"hashes and spaces", [](types::TextLayer& l) { l.color = "  ##00ff00 "; }, "\\1c&H00FF00&"},
      {"escaped text", [](types::TextLayer& l) { l.text = "a{b}\r\nc\rd"; }, "}a\\{b\\}\\Nc\\Nd"},
      {"rotation", [](types::TextLayer& l) { l.rotation = 12.5; }, "\\frz-12.50\\"},
      {"left mono",
       [](types::TextLayer& l) {
         // The size factor depends on the font: 63.4 / 48 is about 1.32 here, against 1.43 for the
         // sans font.
         l.align = types::OverlayAlign::left;
         l.font = types::OverlayFont::mono;
       },
       "Style: L0,JetBrains Mono,63.4,"},
      {"right serif",
       [](types::TextLayer& l) {
         l.align = types::OverlayAlign::right;
         l.font = types::OverlayFont::serif;
       },
       "\\an6\\"},
      {"tracking", [](types::TextLayer& l) { l.tracking = 3; }, "\\fsp3.00\\1c"},
      {"system without family", [](types::TextLayer& l) { l.font = types::OverlayFont::system; },
       "Style: L0,Space Grotesk,68.6,"},
      {"system family",
       [](types::TextLayer& l) {
         l.font = types::OverlayFont::system;
         // The last value is this family's own size factor: 48 x 1.2 = 57.6. The style uses the
         // second string, "Fancy Sans", as the font name. Without a family, as in the case before,
         // Space Grotesk takes its place.
         l.system_font =
             types::SystemFontFamily{"Fancy", "Fancy Sans", {"/f/fancy.ttf"}, {400}, 1.2};
       },
       "Style: L0,Fancy Sans,57.6,"},
  };
  // Each case edits a fresh layer, so changes do not add up from one case to the next.
  for (const auto& c : cases) {
    auto l = layer();
    c.edit(l);
    const std::string s = ass_script({&l}, 1080, 1920);
    EXPECT_NE(s.find(c.needle), std::string::npos) << c.name << "\n" << s;
  }
}

TEST(AssScript, ShadowsAndEventLayers) {
  auto a = layer(), b = layer(), c = layer();
  a.shadow = true;
  b.shadow = true;
  b.box = true;  // a box draws no shadow
  c.shadow = true;
  c.opacity = 80;
  // Layer i puts its shadow on event layer 2i and its text on 2i + 1, so a later layer covers an
  // earlier one together with its shadow. That gives 0 and 1 for a, 3 for b, whose shadow number 2
  // stays unused, and 4 and 5 for c: five lines in total.
  const auto d = dialogue_lines(ass_script({&a, &b, &c}, 1080, 1920));
  ASSERT_EQ(d.size(), 5u);
  // The shadow is a second, blurred copy of the text in black, placed slightly lower: y goes from
  // 1536.0 to 1537.4. Its alpha 0x40 = 64 stands for 0.75 opacity, as 255 x 0.25 rounds to 64.
  EXPECT_EQ(d[0],
            "Dialogue: "
            "0,0:00:00.00,9:59:59.99,L0,,0,0,0,,{\\pos(540.0,1537.4)\\an5\\frz-0.00\\b700\\fs68."
            "6\\fsp0.00"
            "\\1c&H000000&\\1a&H40&\\bord0\\shad0\\blur5.76}Hello");
  EXPECT_EQ(d[1].substr(0, 12), "Dialogue: 1,");
  EXPECT_EQ(d[2].substr(0, 12), "Dialogue: 3,");
  EXPECT_EQ(d[3].substr(0, 12), "Dialogue: 4,");
  EXPECT_NE(d[3].find("\\1a&H66&"), std::string::npos) << d[3];  // alpha(0.75 x 0.8) = 102
  EXPECT_EQ(d[4].substr(0, 12), "Dialogue: 5,");
}

// Gives each test a new root folder holding a font source folder. Jobs are prepared directly under
// the root, so TearDown also removes work folders that a test did not clean up itself.
class WorkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = render_test::fresh_dir("overlay");
    fonts_ = root_ / "fonts_src";
    fs::create_directories(fonts_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void font(const fs::path& p) {
    // The explicit length 4 is needed: the first byte is zero, and a string built from the bare
    // literal would end there and be empty. The header matters because font files are judged by
    // content as well as by extension.
    render_test::write_file(p, std::string("\x00\x01\x00\x00", 4) + "glyphs");
  }
  fs::path root_, fonts_;
};

TEST_F(WorkFolder, PreparedFolderIsPrivateAndHoldsOnlyFonts) {
  font(fonts_ / "Inter_400Regular.ttf");
  // The extension is matched without regard to case, so this file is copied. The .ttc below is
  // not, although its content is the same.
  font(fonts_ / "Upper.TTF");
  font(fonts_ / "Set.ttc");
  // Right extension, wrong content: it must not reach the work folder.
  render_test::write_file(fonts_ / "fake.ttf", "not a font at all");
  render_test::write_file(fonts_ / "README.md", "x");
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "b");
  font(root_ / "a" / "same.ttf");
  font(root_ / "b" / "same.ttf");
  render_test::write_file(root_ / "secret.txt", "private key");

  // The list mixes two good fonts of the same name with a text file and a path that does not
  // exist. The last two are skipped without failing the job, so a path in the list cannot pull
  // some other kind of file into the folder.
  auto job = OverlayJob::prepare_in(
      root_, fonts_,
      {(root_ / "a" / "same.ttf").string(), (root_ / "secret.txt").string(),
       (root_ / "b" / "same.ttf").string(), (root_ / "missing.ttf").string()});
  ASSERT_TRUE(job.ok()) << job.error();
  EXPECT_EQ(job->dir().parent_path(), root_);
  EXPECT_EQ(job->dir().filename().string().rfind("montavo_overlays_", 0), 0u);
  EXPECT_EQ(job->dir().filename().string().size(), std::string("montavo_overlays_").size() + 36);
  struct stat st {};
  ASSERT_EQ(::stat(job->dir().c_str(), &st), 0);
  // The mask leaves out the file type bits. 0700 means that just the owner can list, read or write
  // here.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(job->dir() / "fonts"))
    names.insert(e.path().filename().string());
  // The number in sysN_ is the position in the requested list, counting skipped entries: the text
  // file was number 1, so the second font is sys2. The prefix also keeps the two same.ttf files
  // from overwriting each other.
  EXPECT_EQ(names, (std::set<std::string>{"Inter_400Regular.ttf", "Upper.TTF", "sys0_same.ttf",
                                          "sys2_same.ttf"}));

  auto second = OverlayJob::prepare_in(root_, fonts_, {});
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->dir(), job->dir());
  // dir() still returns the path after cleanup, which lets the next line look for it. The second
  // job's folder is left to TearDown.
  job->cleanup();
  EXPECT_FALSE(fs::exists(job->dir()));
}

TEST_F(WorkFolder, PreparationFailures) {
  auto missing = OverlayJob::prepare_in(root_, root_ / "nope", {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().rfind("Overlay fonts not found at " + (root_ / "nope").string() + ": ", 0),
      0u)
      << missing.error();

  // The source folder exists now, but a collection file does not count as a font, so the job fails
  // with a different message.
  font(fonts_ / "only.ttc");
  auto none = OverlayJob::prepare_in(root_, fonts_, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No overlay fonts found in " + fonts_.string());
  // A failed preparation has to remove what it had already created; this covers both failures
  // above.
  for (const auto& e : fs::directory_iterator(root_))
    EXPECT_NE(e.path().filename().string().rfind("montavo_overlays_", 0), 0u)
        << "left behind: " << e.path();

  // Just the work folder itself is created, not missing parents.
  auto no_parent = OverlayJob::prepare_in(root_ / "absent" / "deeper", fonts_, {});
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().rfind("Failed to create overlay work dir: ", 0), 0u);
}

TEST_F(WorkFolder, Pictures) {
  font(fonts_ / "f.ttf");
  auto job = OverlayJob::prepare_in(root_, fonts_, {});
  ASSERT_TRUE(job.ok());
  const std::string png = render_test::tiny_png();
  // Line breaks and spaces around the base64 text are tolerated. The result is the bare file name,
  // key plus .png, to be joined with dir().
  auto ok = job->write_png("s0_c0_v0_svx", "\n " + support::base64::encode(png) + "\r\n");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "s0_c0_v0_svx.png");
  EXPECT_EQ(render_test::read_file(job->dir() / *ok), png);

  // This decodes well, so the refusal comes from looking at the decoded bytes. The "***" case
  // below already fails in decoding and gets another message.
  auto jpeg = job->write_png("k", support::base64::encode("\xFF\xD8\xFF\xE0 jfif"));
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error(), "Overlay image for k is not a PNG");
  auto bad = job->write_png("k", "***");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("Invalid overlay image for k: ", 0), 0u);

  auto l = layer();
  auto script = job->write_script("s1_c2_vx_sv0", {&l}, 360, 640);
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(*script, "s1_c2_vx_sv0.ass");
  EXPECT_EQ(render_test::read_file(job->dir() / *script), ass_script({&l}, 360, 640));
  job->cleanup();
}

TEST(CaptionList, Cases) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::vector<CaptionShot> shots;
    // t0 is the trim start on the clip's own clock and is subtracted from the shot times; length
    // is what remains after trimming, infinite when there is no trim end. No list at all is
    // expected when no shot falls inside that window.
    double t0, length;
    std::optional<std::string> list;
  };
  // In the first case the shots move to 0.5-2.0 and 1.5-3.5, and the later one cuts the earlier
  // off at 1.5. The closing blank runs one second past the length, 5 + 1 - 3.5 = 2.5, or 3600
  // seconds when the length is infinite. It is then named once more without a duration. A shot of
  // 0.01 s is dropped, a gap of 0.0005 s gets no blank, and of two shots with one start the later
  // entry wins.
  std::vector<Case> cases{
      {"example",
       {{"cap_s0_c0_0.png", 1.0, 2.5}, {"cap_s0_c0_1.png", 2.0, 4.0}},
       0.5,
       5,
       "ffconcat version 1.0\nfile 'caption_blank.png'\nduration 0.500\nfile "
       "'cap_s0_c0_0.png'\nduration 1.000\n"
       "file 'cap_s0_c0_1.png'\nduration 2.000\nfile 'caption_blank.png'\nduration 2.500\nfile "
       "'caption_blank.png'\n"},
      {"trim 2 to 10",
       {{"a.png", 3, 4}},
       2,
       8,
       "ffconcat version 1.0\nfile 'caption_blank.png'\nduration 1.000\nfile 'a.png'\nduration "
       "1.000\n"
       "file 'caption_blank.png'\nduration 7.000\nfile 'caption_blank.png'\n"},
      {"no trim end",
       {{"a.png", 0, 1}},
       0,
       inf,
       "ffconcat version 1.0\nfile 'a.png'\nduration 1.000\nfile 'caption_blank.png'\nduration "
       "3600.000\n"
       "file 'caption_blank.png'\n"},
      {"all before the trim", {{"a.png", 0, 1}}, 2, 3, std::nullopt},
      {"all after the trim end", {{"a.png", 6, 7}}, 0, 5, std::nullopt},
      {"too short",
       {{"a.png", 1, 1.01}, {"b.png", 2, 3}},
       0,
       4,
       "ffconcat version 1.0\nfile 'caption_blank.png'\nduration 2.000\nfile 'b.png'\nduration "
       "1.000\n"
       "file 'caption_blank.png'\nduration 2.000\nfile 'caption_blank.png'\n"},
      {"tiny gap lost",
       {{"a.png", 0, 1}, {"b.png", 1.0005, 2.0005}},
       0,
       inf,
       "ffconcat version 1.0\nfile 'a.png'\nduration 1.000\nfile 'b.png'\nduration 1.000\n"
       "file 'caption_blank.png'\nduration 3600.000\nfile 'caption_blank.png'\n"},
      {"same starts",
       {{"a.png", 1, 2}, {"b.png", 1, 3}},
       0,
       3,
       "ffconcat version 1.0\nfile 'caption_blank.png'\nduration 1.000\nfile 'b.png'\nduration "
       "2.000\n"
       "file 'caption_blank.png'\nduration 1.000\nfile 'caption_blank.png'\n"},
      {"sorted and quoted",
       {{"it's.png", 2, 3}, {"a.png", 0, 1}},
       0,
       inf,
       "ffconcat version 1.0\nfile 'a.png'\nduration 1.000\nfile 'caption_blank.png'\nduration "
       "1.000\n"
       "file 'it'\\''s.png'\nduration 1.000\nfile 'caption_blank.png'\nduration 3600.000\nfile "
       "'caption_blank.png'\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(caption_concat_script(c.shots, "caption_blank.png", c.t0, c.length), c.list)
        << c.name;
}

TEST_F(WorkFolder, CaptionStepWritesPicturesListsAndTable) {
  font(fonts_ / "f.ttf");
  auto job = OverlayJob::prepare_in(root_, fonts_, {});
  ASSERT_TRUE(job.ok());
  const std::string png = support::base64::encode(render_test::tiny_png());
  types::Section s;
  s.id = s.name = "S";
  types::Clip trimmed;
  trimmed.path = "c0";
  trimmed.trim_end_secs = 3;  // a trim end without a start counts from 0
  types::Clip late;
  late.path = "c1";
  late.trim_start_secs = 10;
  s.clips = {trimmed, late};
  // Tracks are found by section and clip index, not by id or path.
  std::map<std::string, types::CaptionTrack> tracks{
      {"s0_c0", {{{png, 0.5, 1.5}}}},
      {"s0_c1", {{{png, 0, 1}}}},  // before its trim start: pictures but no list
  };
  CaptionTable table;
  // The pairs are section and clip. Clip 2 has neither a track nor an entry in the section, and is
  // passed over without an error.
  auto r = write_captions(*job, png, {s}, tracks, {{0, 0}, {0, 1}, {0, 2}}, table);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(table, (CaptionTable{{{0, 0}, "cap_s0_c0.ffconcat"}}));
  // The trim gives length 3, so the closing blank lasts 3 + 1 - 1.5 = 2.5 seconds.
  EXPECT_EQ(render_test::read_file(job->dir() / "cap_s0_c0.ffconcat"),
            "ffconcat version 1.0\nfile 'caption_blank.png'\nduration 0.500\nfile "
            "'cap_s0_c0_0.png'\nduration 1.000\n"
            "file 'caption_blank.png'\nduration 2.500\nfile 'caption_blank.png'\n");
  EXPECT_TRUE(fs::exists(job->dir() / "caption_blank.png"));
  EXPECT_TRUE(fs::exists(job->dir() / "cap_s0_c1_0.png"));
  EXPECT_FALSE(fs::exists(job->dir() / "cap_s0_c1.ffconcat"));

  CaptionTable unused;
  // The blank picture goes through the same PNG check as the others, and its failure ends the
  // whole step.
  auto jpeg =
      write_captions(*job, support::base64::encode("\xFF\xD8\xFF"), {s}, tracks, {{0, 0}}, unused);
  ASSERT_FALSE(jpeg.ok());
  EXPECT_EQ(jpeg.error(), "Overlay image for caption_blank is not a PNG");
  job->cleanup();
}

TEST(OverlayNames, SanitizeAndFontFiles) {
  // ASCII letters, digits, _ and - stay and the rest is dropped. The next case holds one non-ASCII
  // letter, so nothing remains and the fallback "Variant" is used.
  EXPECT_EQ(sanitize_variant_name("Big Title!"), "BigTitle");
  EXPECT_EQ(sanitize_variant_name("\xC3\x84"), "Variant");
  EXPECT_EQ(sanitize_variant_name("a_b-c/../d.e"), "a_b-cde");
  types::TextVariant v;
  auto sys = layer();
  sys.font = types::OverlayFont::system;
  sys.system_font = types::SystemFontFamily{"F", "F", {"/b.ttf", "/a.ttf"}, {400}, 1};
  auto sys2 = sys;
  sys2.system_font->files = {"/a.ttf", "/c.ttf"};
  // This layer keeps its sans font, so the family set on it must not add /ignored.ttf.
  auto plain = layer();
  plain.system_font = types::SystemFontFamily{"G", "G", {"/ignored.ttf"}, {400}, 1};
  v.layers = {sys, plain, sys2};
  // Files come in the order first met, unsorted, and /a.ttf is listed once although two layers
  // name it.
  EXPECT_EQ(referenced_system_font_files({v}),
            (std::vector<std::string>{"/b.ttf", "/a.ttf", "/c.ttf"}));
}
