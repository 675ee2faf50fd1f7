// The installed-font scan on folders of real DejaVu faces and variants derived
// from them (renamed, re-weighted, italic, other metrics, collections).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "commands/fonts.hpp"
#include "fixture.hpp"
#include "sfnt.hpp"

namespace {

namespace fs = std::filesystem;
using commands::fonts::scan;
using types::SystemFontFamily;

// Tests only read from this folder. They copy or alter faces into a temporary one.
const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";

// Works out the scale apart from the scanner: Windows ascent plus descent over the em size,
// rounded to three decimals. The cast to double comes first, as a whole-number division would lose
// the fraction.
double expected_scale(const sfnt::Bytes& font) {
  auto m = sfnt::metrics(font);
  return std::round((double(m.win_ascent) + m.win_descent) / m.units_per_em * 1000.0) / 1000.0;
}

// The pointer leads into `list`, so it is good only while that vector lives unchanged.
const SystemFontFamily* find(const std::vector<SystemFontFamily>& list, std::string_view family) {
  for (const auto& f : list)
    if (f.family == family) return &f;
  return nullptr;
}

// Keeps the order of the scan, so comparing the result checks the sorting of families as well as
// their names.
std::vector<std::string> names(const std::vector<SystemFontFamily>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.family);
  return out;
}

class FontScan : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // `sans`.
    if (!fs::exists(dejavu / "DejaVuSans.ttf"))
      GTEST_FAIL() << "fonts-dejavu-core is missing (run scripts/setup)";
    sans = sfnt::load(dejavu / "DejaVuSans.ttf");
  }
  testing_media::TempDir dir;
  sfnt::Bytes sans;

  // DejaVu Sans under another family name of the same length (its family
  // and typographic family names, IDs 1 and 16, both say "DejaVu Sans").
  sfnt::Bytes renamed(std::u16string_view to) const {
    // Works on a copy, so `sans` stays the untouched face for the next call. New names have to
    // fill the 11 characters of "DejaVu Sans", hence cut or padded ones such as "No Extensio" and
    // "Single Ttc ".
    sfnt::Bytes b = sans;
    sfnt::rename(b, 1, u"DejaVu Sans", to);
    sfnt::rename(b, 16, u"DejaVu Sans", to);
    return b;
  }
};

TEST_F(FontScan, GroupsRealFacesIntoFamilies) {
  fs::path root = dir.path() / "fonts";
  fs::create_directories(root / "truetype/dejavu");
  fs::copy(dejavu / "DejaVuSans.ttf", root / "truetype/dejavu/DejaVuSans.ttf");
  fs::copy(dejavu / "DejaVuSans-Bold.ttf", root / "truetype/dejavu/DejaVuSans-Bold.ttf");
  fs::copy(dejavu / "DejaVuSans-Oblique.ttf", root / "truetype/dejavu/DejaVuSans-Oblique.ttf");
  // ExtraLight: family name "DejaVu Sans Light", typographic family "DejaVu Sans".
  fs::copy(dejavu / "DejaVuSans-ExtraLight.ttf", root / "DejaVuSans-ExtraLight.ttf");
  fs::copy(dejavu / "DejaVuSerif.ttf", root / "DejaVuSerif.ttf");
  fs::copy(dejavu / "DejaVuSerif-Italic.ttf", root / "DejaVuSerif-Italic.ttf");

  auto list = scan({root});
  EXPECT_EQ(names(list), (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif"}));

  const auto* sans_family = find(list, "DejaVu Sans");
  ASSERT_NE(sans_family, nullptr);
  EXPECT_EQ(sans_family->ass_family, "DejaVu Sans");
  // Italic faces add their file but no weight; the Regular face (score 0) is the best.
  EXPECT_EQ(sans_family->weights, (std::vector<std::uint16_t>{200, 400, 700}));
  // Files are sorted by full path, not by weight: "D" comes before "t", and "-Bold" before ".ttf"
  // because "-" sorts before ".".
  EXPECT_EQ(sans_family->files,
            (std::vector<std::string>{(root / "DejaVuSans-ExtraLight.ttf").string(),
                                      (root / "truetype/dejavu/DejaVuSans-Bold.ttf").string(),
                                      (root / "truetype/dejavu/DejaVuSans-Oblique.ttf").string(),
                                      (root / "truetype/dejavu/DejaVuSans.ttf").string()}));
  EXPECT_DOUBLE_EQ(sans_family->scale, expected_scale(sans));
  EXPECT_NEAR(sans_family->scale, 1.164, 1e-9);  // (1901 + 483) / 2048, DejaVu's own metrics

  const auto* serif = find(list, "DejaVu Serif");
  ASSERT_NE(serif, nullptr);
  // The italic file belongs to the family too, but only the upright face gives a weight.
  EXPECT_EQ(serif->weights, (std::vector<std::uint16_t>{400}));
  EXPECT_DOUBLE_EQ(serif->scale, expected_scale(sfnt::load(dejavu / "DejaVuSerif.ttf")));

  // The record goes to the page with its keys in declaration order.
  EXPECT_EQ(support::json::write(*serif).substr(0, 50),
            R"({"family":"DejaVu Serif","ass_family":"DejaVu Seri)");
}

TEST_F(FontScan, WalksThreeLevelsAndPicksFontFilesByExtension) {
  fs::path root = dir.path() / "fonts";
  // The upper-case extension shows that case does not matter when files are picked.
  sfnt::save(root / "a/b/c/Three.TTF", renamed(u"Three Level"));   // three levels below: found
  sfnt::save(root / "a/b/c/d/Four.ttf", renamed(u"Four Levels"));  // four levels: not read
  // Neither a .dfont nor a file without an extension is picked, although both hold a readable
  // face.
  sfnt::save(root / "Mac.dfont", renamed(u"Mac Dfont X"));
  sfnt::save(root / "NoExtension", renamed(u"No Extensio"));
  sfnt::save(root / "Open.otf", renamed(u"Open Type X"));
  sfnt::save(root / "Single.ttc", renamed(u"Single Ttc "));  // no "ttcf": one face

  std::vector<fs::path> files;
  commands::fonts::collect_files(root, 0, files);
  // A folder is listed in no fixed order, so the paths are sorted before comparing. Upper case
  // sorts first, which puts the folder `a` last.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<fs::path>{root / "Open.otf", root / "Single.ttc",
                                          root / "a/b/c/Three.TTF"}));
  // A root that does not exist adds nothing and does not stop the others from being read.
  EXPECT_EQ(names(scan({root, dir.path() / "missing"})),
            (std::vector<std::string>{"Open Type X", "Single Ttc ", "Three Level"}));
}

TEST_F(FontScan, SkipsHiddenBlankAndOutOfRangeFaces) {
  fs::path root = dir.path() / "fonts";
  // A family whose name begins with a dot is hidden and left out of the list.
  sfnt::save(root / "hidden.ttf", renamed(u".ejaVu Sans"));
  sfnt::Bytes blank = sans;  // a blank family name skips the face, whatever name 16 says
  sfnt::rename(blank, 1, u"DejaVu Sans", u"           ");
  sfnt::save(root / "blank.ttf", blank);
  struct Row {
    const char* file;
    std::u16string_view name;
    std::uint16_t ascent;  // DejaVu: 2048 units per em, win descent 483
  };
  // The range 0.5 to 3.0 includes both ends and is checked before rounding. (5661 + 483) / 2048 is
  // exactly 3.0 and (541 + 483) / 2048 exactly 0.5. One unit further gives about 3.0005 and
  // 0.4995, which would round back to 3.0 and 0.5, so a check on the rounded scale would let both
  // in.
  for (const Row& row : {Row{"tall_ok.ttf", u"Tall Exact ", 5661},   // exactly 3.0
                         Row{"too_tall.ttf", u"Tall Beyond", 5662},  // just above 3.0
                         Row{"short_ok.ttf", u"Short Exact", 541},   // exactly 0.5
                         Row{"too_short.ttf", u"Short Below", 540}}) {
    sfnt::Bytes b = renamed(row.name);
    sfnt::set_win_metrics(b, row.ascent, 483);
    sfnt::save(root / row.file, b);
  }
  sfnt::Bytes typo_blank =
      renamed(u"Own Name   ");  // a blank typographic name falls back to name 1
  // Only name 16 is blanked here, name 1 keeps "Own Name   ". The ideographic space U+3000 among
  // the plain ones shows that blank is not limited to ASCII spaces.
  sfnt::rename(typo_blank, 16, u"Own Name   ", u"   \u3000       ");
  sfnt::save(root / "typo_blank.ttf", typo_blank);
  auto list = scan({root});
  ASSERT_EQ(names(list), (std::vector<std::string>{"Own Name   ", "Short Exact", "Tall Exact "}));
  // 0.5 and 3.0 are exact in binary, so plain equality is enough.
  EXPECT_EQ(list[1].scale, 0.5);
  EXPECT_EQ(list[2].scale, 3.0);
}

TEST_F(FontScan, ItalicOnlyFamilyAndBestFaceByWeight) {
  fs::path root = dir.path() / "fonts";
  // Italic faces only: no weights; the one nearest 400 names and sizes the family.
  for (auto [file, weight, ascent] :
       {std::tuple{"i1.ttf", 700, 2000}, std::tuple{"i2.ttf", 300, 2500}}) {
    // The score is the distance from 400: 300 for i1.ttf and 100 for i2.ttf. So i2.ttf sizes the
    // family, at (2500 + 483) / 2048, or 1.457.
    sfnt::Bytes b = renamed(u"Italic Only");
    sfnt::set_italic(b, true);
    sfnt::set_weight(b, std::uint16_t(weight));
    sfnt::set_win_metrics(b, std::uint16_t(ascent), 483);
    sfnt::save(root / file, b);
  }
  // Equal scores (300 and 500 are both 100 from 400): the file that sorts first wins.
  for (auto [file, weight, ascent] :
       {std::tuple{"t_b.ttf", 300, 2200}, std::tuple{"t_a.ttf", 500, 2100},
        std::tuple{"t_c.ttf", 0, 2300}}) {
    // t_c.ttf with weight 0 is 400 away and loses to both others. Between those, t_a.ttf wins by
    // name and gives (2100 + 483) / 2048, or 1.261; t_b.ttf would have given 1.31.
    sfnt::Bytes b = renamed(u"Tie Breaker");
    sfnt::set_weight(b, std::uint16_t(weight));
    sfnt::set_win_metrics(b, std::uint16_t(ascent), 483);
    sfnt::save(root / file, b);
  }
  auto list = scan({root});
  ASSERT_EQ(names(list), (std::vector<std::string>{"Italic Only", "Tie Breaker"}));
  EXPECT_TRUE(list[0].weights.empty());
  EXPECT_DOUBLE_EQ(list[0].scale, std::round((2500.0 + 483) / 2048 * 1000) / 1000);
  EXPECT_EQ(list[1].weights, (std::vector<std::uint16_t>{0, 300, 500}));  // 0 passes through
  EXPECT_DOUBLE_EQ(list[1].scale, std::round((2100.0 + 483) / 2048 * 1000) / 1000);
}

TEST_F(FontScan, CollectionsAreReadFaceByFace) {
  fs::path root = dir.path() / "fonts";
  sfnt::Bytes bold = sfnt::load(dejavu / "DejaVuSans-Bold.ttf");
  sfnt::save(root / "both.ttc", sfnt::collection({sans, bold}));
  // The face is in the file, but with a count of 0 the scan takes nothing from it.
  sfnt::save(root / "empty.ttc", sfnt::collection({renamed(u"Empty Count")}, 0));
  // A collection is known by its content, so one named .otf is read as such, just as a lone face
  // named .ttc is read as one face.
  sfnt::save(root / "coll.otf", sfnt::collection({renamed(u"Otf Collect")}));

  auto list = scan({root});
  ASSERT_EQ(names(list), (std::vector<std::string>{"DejaVu Sans", "Otf Collect"}));
  // Both faces come from the same file, which is listed one time and not once per face.
  EXPECT_EQ(list[0].files, (std::vector<std::string>{(root / "both.ttc").string()}));  // once
  EXPECT_EQ(list[0].weights, (std::vector<std::uint16_t>{400, 700}));
}

TEST_F(FontScan, FilesOverEightyMebibytesAreSkipped) {
  fs::path root = dir.path() / "fonts";
  // Padded with zeros past the font's tables (sparse files, so nothing is written).
  sfnt::save(root / "limit.ttf", renamed(u"At Limit   "));
  // 80 * 1024 * 1024 is 83886080, and a file of exactly that size is still read.
  fs::resize_file(root / "limit.ttf", 83'886'080);
  sfnt::save(root / "over.ttf", renamed(u"Over Limit "));
  // One byte more and the file is passed over, however good its font is.
  fs::resize_file(root / "over.ttf", 83'886'081);
  EXPECT_EQ(names(scan({root})), (std::vector<std::string>{"At Limit   "}));
}

TEST(FontRoots, UserFoldersFromHomeElseUserProfile) {
  // Environment variables belong to the whole process, so the guards stand before the first change
  // to either one.
  testing_media::EnvGuard home("HOME"), profile("USERPROFILE");
  ::setenv("HOME", "/home/someone", 1);
  ::setenv("USERPROFILE", "/profile", 1);
  using P = std::vector<fs::path>;
  // With both variables set HOME wins, and the profile folder does not appear at all.
  EXPECT_EQ(commands::fonts::default_roots(),
            (P{"/usr/share/fonts", "/usr/local/share/fonts", "/home/someone/.local/share/fonts",
               "/home/someone/.fonts"}));
  ::unsetenv("HOME");
  EXPECT_EQ(commands::fonts::default_roots(),
            (P{"/usr/share/fonts", "/usr/local/share/fonts", "/profile/.local/share/fonts",
               "/profile/.fonts"}));
  ::unsetenv("USERPROFILE");
  // Without a home the two system folders remain, and no path is built from an empty one.
  EXPECT_EQ(commands::fonts::default_roots(), (P{"/usr/share/fonts", "/usr/local/share/fonts"}));
}

TEST(ListSystemFonts, ScansOnceAndKeepsTheFirstList) {
  testing_media::TempDir dir;
  // HOME has to point at the temporary folder before the first command, since the list made then
  // is the one that stays.
  testing_media::EnvGuard home("HOME");
  ::setenv("HOME", dir.path().c_str(), 1);
  sfnt::Bytes b = sfnt::load(dejavu / "DejaVuSans.ttf");
  sfnt::rename(b, 1, u"DejaVu Sans", u"Users Fonts");
  sfnt::rename(b, 16, u"DejaVu Sans", u"Users Fonts");
  sfnt::save(dir.path() / ".fonts/users.ttf", b);

  testing_media::App app;
  auto first = app.call("list_system_fonts", "{}");
  ASSERT_TRUE(first.ok()) << first.error();
  auto list = support::json::read_text<std::vector<SystemFontFamily>>(*first);
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_NE(find(*list, "Users Fonts"), nullptr);
  EXPECT_NE(find(*list, "DejaVu Sans"), nullptr);  // the system folder

  // `b` already carries the first new name, so that is the text to replace now.
  sfnt::rename(b, 1, u"Users Fonts", u"Added Later");
  sfnt::rename(b, 16, u"Users Fonts", u"Added Later");
  sfnt::save(dir.path() / ".fonts/later.ttf", b);
  auto second = app.call("list_system_fonts", "{}");
  ASSERT_TRUE(second.ok()) << second.error();
  // The added file lies in a scanned folder, so a second scan would have listed "Added Later" and
  // changed the text.
  EXPECT_EQ(*second, *first);
}

}  // namespace
