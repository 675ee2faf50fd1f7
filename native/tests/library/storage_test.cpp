// Project library storage: stored document and card forms, the previous copy,
// listing, opening and saving.
#include <sys/stat.h>

#include <regex>

#include "commands/projects.hpp"
#include "fixture.hpp"
#include "support/atomic_file.hpp"

namespace {

using namespace library_test;
namespace p = commands::projects;
using support::json::Value;

// The text must be valid JSON, because the parse result is dereferenced without a check. Tests
// that need broken text write it straight to disk with spit instead.
Value doc(const char* text) { return support::json::parse(text)->value; }

// Counts 1, 2 and 3 differ so that a card with two of them swapped fails its check. They need not
// agree with the document saved beside them: a save takes the name and the counts from the update.
p::MetaUpdate meta(std::string name, bool edited = true,
                   std::optional<std::string> cover_source = std::nullopt) {
  return p::MetaUpdate{std::move(name), 1, 2, 3, edited, std::move(cover_source)};
}

// The fraction is absent or has exactly 3, 6 or 9 digits, and the offset is spelled +00:00, not Z.
// Strings of this form sort by time even when their fractions differ in length, because a plus
// sign sorts before a dot and before digits. The EXPECT_GT checks below rely on that.
const std::regex kTimestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");

// The input gives its keys out of order at each level that has several, so sorting must reach
// nested objects too, while array elements keep their places. Empty containers stay on one line.
TEST(LibraryStorage, StoredDocumentIsSortedPrettyAndUnterminated) {
  TempDir data;
  auto document =
      doc(R"({"settings":{"zeta":[1,2.5,{"b":null,"a":true}],"Alpha":"x\"y\\z\u0001\u00e9/\t"},
                         "name":"Launch","sections":[], "empty":{}})");
  auto e = p::write_project(data.path(), kId, document, meta("Launch"));
  ASSERT_TRUE(e) << e.error();
  const std::string expected =
      "{\n"
      "  \"empty\": {},\n"
      "  \"name\": \"Launch\",\n"
      "  \"sections\": [],\n"
      "  \"settings\": {\n"
      "    \"Alpha\": \"x\\\"y\\\\z\\u0001\xC3\xA9/\\t\",\n"
      "    \"zeta\": [\n"
      "      1,\n"
      "      2.5,\n"
      "      {\n"
      "        \"a\": true,\n"
      "        \"b\": null\n"
      "      }\n"
      "    ]\n"
      "  }\n"
      "}";
  EXPECT_EQ(read_file(data / "projects" / kId / "project.vcproj"), expected);
}

// The card has a fixed field order, not the sorted order of the document. Its name comes from the
// update: the document here says A, yet the card must say Card "1", with the quotes escaped.
TEST(LibraryStorage, CardIsWrittenInFieldOrder) {
  TempDir data;
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(R"({"name":"A"})"), meta("Card \"1\"")));
  const std::string card = read_file(data / "projects" / kId / "meta.json");
  const std::regex form(
      "\\{\n"
      "  \"name\": \"Card \\\\\"1\\\\\"\",\n"
      "  \"created_at\": \"([^\"]+)\",\n"
      "  \"updated_at\": \"([^\"]+)\",\n"
      "  \"opened_at\": \"([^\"]+)\",\n"
      "  \"section_count\": 1,\n"
      "  \"clip_count\": 2,\n"
      "  \"combination_count\": 3,\n"
      "  \"cover_source\": null\n"
      "\\}");
  // The matches point into card, so card has to be a named string that outlives them.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(card, m, form)) << card;
  // The first save stamps all three with one moment.
  EXPECT_TRUE(std::regex_match(m[1].str(), kTimestamp)) << m[1];
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[1], m[3]);
}

// Before replacing the current document, a save copies it to the previous copy, provided that it
// can be read. The steps run v1, v2, damage, v3, v4, and the previous copy goes none, v1, v1, v1,
// v3.
TEST(LibraryStorage, PreviousCopyHoldsTheLastSoundSave) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(R"({"name":"v1"})"), meta("v1")));
  EXPECT_FALSE(fs::exists(dir / "project.prev.vcproj"));  // the first save has no previous copy
  const std::string v1 = read_file(dir / "project.vcproj");
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(R"({"name":"v2"})"), meta("v2")));
  EXPECT_EQ(read_file(dir / "project.prev.vcproj"), v1);

  // A damaged current document never replaces the sound previous copy ...
  spit(dir / "project.vcproj", "{\"name\": ");
  // The current file stops in the middle of an object, so reading falls back to the previous copy
  // and reports that through restored.
  auto opened = p::read_project(data.path(), kId, false);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->restored);
  EXPECT_EQ(opened->project, doc(R"({"name":"v1"})"));
  // The current file is still the damaged one when this save starts. Copying it blindly would
  // destroy v1, the one sound version left.
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(R"({"name":"v3"})"), meta("v3")));
  EXPECT_EQ(read_file(dir / "project.prev.vcproj"), v1);
  EXPECT_EQ(read_file(dir / "project.vcproj"), "{\n  \"name\": \"v3\"\n}");
  // ... and after a sound save the next one copies it.
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(R"({"name":"v4"})"), meta("v4")));
  EXPECT_EQ(read_file(dir / "project.prev.vcproj"), "{\n  \"name\": \"v3\"\n}");
}

// Stored moments are set back to 2020 by hand, so a fresh stamp is plainly later and the test
// needs no waiting.
TEST(LibraryStorage, SaveKeepsOrMovesTimestampsAsTheUpdateSays) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  ASSERT_TRUE(p::write_project(data.path(), kId, doc("{}"), meta("A", true, "clip:1")));
  p::StoredMeta old = *p::read_meta(dir);
  old.created_at = "2020-01-01T00:00:00+00:00";
  old.updated_at = "2020-01-02T00:00:00+00:00";
  old.opened_at = "2020-01-03T00:00:00+00:00";
  ASSERT_TRUE(p::write_meta(dir, old));

  // An unedited save still takes the new name; the edited flag governs updated_at alone. A save
  // leaves opened_at as it was, since that belongs to opening.
  auto e = p::write_project(data.path(), kId, doc("{}"), meta("B", false));
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->created_at, old.created_at);
  EXPECT_EQ(e->updated_at, old.updated_at);  // not edited: stays
  EXPECT_EQ(e->opened_at, old.opened_at);
  EXPECT_EQ(e->cover_source, "clip:1");  // null keeps the stored one
  EXPECT_EQ(e->name, "B");

  e = p::write_project(data.path(), kId, doc("{}"), meta("C", true, "clip:2"));
  ASSERT_TRUE(e);
  EXPECT_GT(e->updated_at, old.updated_at);
  EXPECT_EQ(e->created_at, old.created_at);
  EXPECT_EQ(e->cover_source, "clip:2");

  // Empty stored updated_at, or no card at all: a save stamps it even unedited.
  old = *p::read_meta(dir);
  old.updated_at.clear();
  ASSERT_TRUE(p::write_meta(dir, old));
  e = p::write_project(data.path(), kId, doc("{}"), meta("D", false));
  EXPECT_TRUE(std::regex_match(e->updated_at, kTimestamp));
  fs::remove(dir / "meta.json");
  e = p::write_project(data.path(), kId, doc("{}"), meta("E", false));
  EXPECT_TRUE(std::regex_match(e->updated_at, kTimestamp));
  // Without a card there is no creation time to carry over, so the save uses its own moment for
  // both fields.
  EXPECT_EQ(e->created_at, e->updated_at);
}

// Sections count array elements of whatever kind, and clips are summed over them. Combinations
// multiply the clip counts of sections that have clips: 0, 2 and 3 clips give 5 clips and 2 * 3 =
// 6 combinations. With no clips at all the result is 0, not the empty product 1. Values of the
// wrong type count as empty, so the third row has 4 sections and no clips.
TEST(LibraryStorage, MetaFromProjectCounts) {
  struct Case {
    const char* document;
    std::string name;
    std::uint32_t sections, clips;
    std::uint64_t combinations;
  } cases[] = {
      {R"({"name":"X"})", "X", 0, 0, 0},
      {R"({"name":5,"sections":[{"clips":[]},{"clips":[1,2]},{"clips":[1,2,3]}]})", "", 3, 5, 6},
      {R"({"sections":[{"clips":[]},{},"not a section",{"clips":{}}]})", "", 4, 0, 0},
      {R"({"sections":{"clips":[1]}})", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto m = p::meta_from_project(doc(c.document));
    EXPECT_EQ(m.name, c.name) << c.document;
    EXPECT_EQ(m.section_count, c.sections) << c.document;
    EXPECT_EQ(m.clip_count, c.clips) << c.document;
    EXPECT_EQ(m.combination_count, c.combinations) << c.document;
    // Timestamps are left empty for the caller to fill: listing uses the document's modification
    // time, and opening sets just opened_at.
    EXPECT_TRUE(m.created_at.empty() && m.updated_at.empty() && m.opened_at.empty());
  }
}

// One bad field rejects the whole card instead of falling back to a default for that field.
// read_meta takes the project folder itself, so no project id is needed here.
TEST(LibraryStorage, UnusableCardsCountAsNone) {
  TempDir data;
  const fs::path dir = data.path();
  // 4294967296 is 2^32, one more than a 32-bit count can hold, and must be refused instead of
  // wrapping to 0. A repeated key, a null name and a second value after the first are refused as
  // well.
  const char* cards[] = {
      "",
      "not json",
      "[1,2,3,4,5,6,7,8,9]",
      R"({"section_count":"3"})",
      R"({"clip_count":-1})",
      R"({"section_count":4294967296})",
      R"({"name":"a","name":"b"})",
      R"({"name":null})",
      "{} {}",
  };
  for (const char* card : cards) {
    spit(dir / "meta.json", card);
    EXPECT_FALSE(p::read_meta(dir)) << card;
  }
  // Unknown keys are ignored and absent counts become 0. The combination count is the largest
  // 64-bit value, 2^64 - 1, which would not survive a detour through a double.
  spit(dir / "meta.json", R"({"name":"kept","extra":1,"combination_count":18446744073709551615})");
  auto m = p::read_meta(dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->name, "kept");
  EXPECT_EQ(m->combination_count, 18446744073709551615ull);
  EXPECT_EQ(m->section_count, 0u);
}

TEST(LibraryStorage, ListingKeepsProjectFoldersOnlyNewestFirst) {
  TempDir data;
  const fs::path root = data / "projects";
  // A save stamps the current moment, so the card is rewritten afterwards with the times the test
  // wants. The lambda returns void because ASSERT_TRUE needs that, and a failure leaves just the
  // lambda, not the test.
  auto card = [&](const std::string& id, const char* updated, const char* opened) {
    ASSERT_TRUE(p::write_project(data.path(), id, doc(R"({"name":"n"})"), meta(id)));
    auto m = *p::read_meta(root / id);
    m.updated_at = updated;
    m.opened_at = opened;
    ASSERT_TRUE(p::write_meta(root / id, m));
  };
  const std::string today = "11111111-1111-4111-8111-111111111111";
  const std::string last_week = "22222222-2222-4222-8222-222222222222";
  const std::string never = "33333333-3333-4333-8333-333333333333";
  card(last_week, "2026-12-14T10:00:00+00:00", "2026-12-14T10:00:00+00:00");
  card(never, "", "");
  // This project was updated before last_week but opened after it, so it comes first by its
  // opened_at; sorting on updated_at alone would swap the two. Empty times sort last.
  card(today, "2026-11-21T10:00:00+00:00", "2026-12-21T09:00:00+00:00");
  // Left out: a folder whose name is no id, a file named like an id, a folder
  // holding only a card.
  fs::create_directories(root / "not-an-id");
  spit(root / "not-an-id" / "project.vcproj", "{}");
  spit(root / "44444444-4444-4444-8444-444444444444", "{}");
  spit(root / "55555555-5555-4555-8555-555555555555" / "meta.json", R"({"name":"ghost"})");

  auto list = p::list_projects(data.path());
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, today);
  EXPECT_EQ((*list)[1].id, last_week);
  EXPECT_EQ((*list)[2].id, never);
  EXPECT_EQ((*list)[0].dir, (root / today).string());
}

// With no card on disk, the listing builds one from the document: 2 and 1 clips make 3 clips and 2
// * 1 = 2 combinations. Both created_at and updated_at take the file's modification time.
TEST(LibraryStorage, ListingDerivesAndStoresMissingCards) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  spit(dir / "project.vcproj", R"({"name":"Derived","sections":[{"clips":[1,2]},{"clips":[3]}]})");
  auto list = p::list_projects(data.path());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const auto& e = (*list)[0];
  EXPECT_EQ(e.name, "Derived");
  EXPECT_EQ(e.section_count, 2u);
  EXPECT_EQ(e.clip_count, 3u);
  EXPECT_EQ(e.combination_count, 2u);
  EXPECT_EQ(e.created_at, p::modified_rfc3339(dir / "project.vcproj"));
  EXPECT_EQ(e.created_at, e.updated_at);
  EXPECT_FALSE(e.unreadable);
  // read_meta yields nothing when there is no card, so a value here proves that the listing saved
  // what it derived.
  auto stored = p::read_meta(dir);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Derived");
}

// The text [] is valid JSON but not an object, so it counts as damaged too. As the previous copy
// is also broken, there is nothing to restore, yet the project stays in the list.
TEST(LibraryStorage, DamagedProjectsAreListedUnreadable) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  spit(dir / "project.vcproj", "[]");
  spit(dir / "project.prev.vcproj", "{broken");
  auto list = p::list_projects(data.path());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE((*list)[0].unreadable);
  EXPECT_EQ((*list)[0].name, "");
  EXPECT_EQ((*list)[0].clip_count, 0u);
  EXPECT_FALSE(fs::exists(dir / "meta.json"));  // no card is made for it
  // Even with touch set, a failed open must leave the data folder exactly as it was, without a new
  // card or stamp.
  auto before = snapshot(data.path());
  auto opened = p::read_project(data.path(), kId, true);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "This project can't be read");
  EXPECT_EQ(snapshot(data.path()), before);

  spit(dir / "meta.json", R"({"name":"From card","clip_count":4})");
  // A usable card supplies the name and counts, but it doesn't hide the damage: the listing checks
  // the document even when a card exists.
  list = p::list_projects(data.path());
  EXPECT_TRUE((*list)[0].unreadable);
  EXPECT_EQ((*list)[0].name, "From card");
  EXPECT_EQ((*list)[0].clip_count, 4u);
}

// The four spellings hold the same digits, yet each becomes its own folder, because ids are
// checked but not normalised. The names differ by more than letter case, so they stay apart on
// case-insensitive volumes too.
TEST(LibraryStorage, IdsAreUsedAsGiven) {
  TempDir data;
  const std::string forms[] = {
      "0F8E4B1C-2D3A-4E5F-8A9B-0C1D2E3F4A5B",
      "{0f8e4b1c-2d3a-4e5f-8a9b-0c1d2e3f4a5b}",
      "urn:uuid:0f8e4b1c-2d3a-4e5f-8a9b-0c1d2e3f4a5b",
      "0f8e4b1c2d3a4e5f8a9b0c1d2e3f4a5b",
  };
  for (const auto& id : forms) {
    auto e = p::write_project(data.path(), id, doc("{}"), meta("x"));
    ASSERT_TRUE(e) << id << ": " << e.error();
    EXPECT_EQ(e->id, id);
    EXPECT_TRUE(fs::is_directory(data / "projects" / id));
  }
  EXPECT_EQ(p::list_projects(data.path())->size(), 4u);
  // The id becomes a folder name, so anything that isn't an id is refused, path steps included.
  // The third one is a single digit short in its last group.
  for (const char* bad : {"", "project-1", "0f8e4b1c-2d3a-4e5f-8a9b-0c1d2e3f4a5", "../escape"}) {
    auto e = p::write_project(data.path(), bad, doc("{}"), meta("x"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), std::string("Not a project id: ") + bad);
  }
}

TEST(LibraryStorage, OpeningStampsTheCardUnlessTouchIsFalse) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(R"({"name":"A"})"), meta("A")));
  auto m = *p::read_meta(dir);
  m.opened_at = "2020-01-01T00:00:00+00:00";
  ASSERT_TRUE(p::write_meta(dir, m));
  // The raw bytes are kept so that the untouched open is held to leaving the whole card alone, not
  // just opened_at.
  const std::string card = read_file(dir / "meta.json");
  auto opened = p::read_project(data.path(), kId, false);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->restored);
  EXPECT_EQ(read_file(dir / "meta.json"), card);
  ASSERT_TRUE(p::read_project(data.path(), kId, true));
  EXPECT_GT(p::read_meta(dir)->opened_at, m.opened_at);
  EXPECT_EQ(p::read_meta(dir)->updated_at, m.updated_at);

  // Opened before any listing, a project without a card gets one with only
  // opened_at set.
  const fs::path other = data / "projects" / kId2;
  spit(other / "project.vcproj", R"({"name":"Fresh","sections":[{"clips":[1]}]})");
  ASSERT_TRUE(p::read_project(data.path(), kId2, true));
  auto fresh = p::read_meta(other);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->name, "Fresh");
  EXPECT_TRUE(fresh->created_at.empty());
  EXPECT_TRUE(std::regex_match(fresh->opened_at, kTimestamp));
}

// The temporary file sits beside the target with the extension replaced, so target.json is written
// through target.tmp and then renamed. Errors tell the steps apart: Couldn't save names the target
// when the rename fails, and Couldn't write names the temporary file.
TEST(LibraryStorage, AtomicWriteErrorsAndLeftoverTemporaryFile) {
  TempDir data;
  // A folder at the target makes the rename fail; the temporary file stays.
  fs::create_directories(data / "target.json" / "inside");
  auto r = support::write_atomic(data / "target.json", "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't save " + (data / "target.json").string() + ": "))
      << r.error();
  EXPECT_EQ(read_file(data / "target.tmp"), "new");
  fs::remove_all(data / "target.json");
  ASSERT_TRUE(support::write_atomic(data / "target.json", "again"));  // reuses the temporary name
  EXPECT_EQ(read_file(data / "target.json"), "again");
  EXPECT_FALSE(fs::exists(data / "target.tmp"));

  // The parent folder is not created on demand, so callers must make it first.
  r = support::write_atomic(data / "missing" / "target.json", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().starts_with("Couldn't write " + (data / "missing" / "target.tmp").string() + ": "))
      << r.error();
}

// Both the document and the id are wrong here, and the error must speak of the document.
TEST(LibraryStorage, WriteRefusesNonObjectsBeforeTheId) {
  TempDir data;
  for (const char* value : {"[]", "\"text\"", "null", "3"}) {
    auto e = p::write_project(data.path(), "not an id", doc(value), meta("x"));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "Project must be a JSON object");
  }
  // is_empty throws when the path doesn't exist, so this also shows that the projects folder is
  // there after the refused saves.
  EXPECT_TRUE(fs::is_empty(data / "projects"));
}

// An empty path stands for no data folder. A plain file in place of the projects folder is
// reported and left intact, and listing passes the same error on unchanged.
TEST(LibraryStorage, ProjectsRootErrors) {
  TempDir data;
  auto r = p::projects_root(fs::path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("No app data folder: ")) << r.error();
  spit(data / "projects", "a file in the way");
  r = p::projects_root(data.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Couldn't create the projects folder: ")) << r.error();
  EXPECT_EQ(read_file(data / "projects"), "a file in the way");
  auto list = p::list_projects(data.path());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), r.error());
}

// The cover field depends on cover.jpg being in the folder, not on cover_source. Its content isn't
// examined, as the four letters written here show.
TEST(LibraryStorage, CoverIsReportedWhenPresent) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  auto e = p::write_project(data.path(), kId, doc("{}"), meta("x"));
  EXPECT_FALSE(e->cover);
  spit(dir / "cover.jpg", "jpeg");
  e = p::write_project(data.path(), kId, doc("{}"), meta("x"));
  EXPECT_EQ(e->cover, (dir / "cover.jpg").string());
}

// Entry fields come out in a fixed order, with unset optionals as null and not left out. Inside an
// opened project the document's own keys are still sorted, so b, a becomes a, b.
TEST(LibraryStorage, EntryJsonIsFlatInFieldOrder) {
  p::ProjectEntry e;
  e.id = "i";
  e.dir = "/d";
  e.name = "n";
  e.cover = "/d/cover.jpg";
  EXPECT_EQ(support::json::write(e),
            R"({"id":"i","dir":"/d","name":"n","created_at":"","updated_at":"","opened_at":"",)"
            R"("section_count":0,"clip_count":0,"combination_count":0,"cover_source":null,)"
            R"("cover":"/d/cover.jpg","unreadable":false})");
  p::OpenedProject o{doc(R"({"b":1,"a":2})"), true};
  EXPECT_EQ(support::json::write(o), R"({"project":{"a":2,"b":1},"restored":true})");
}

}  // namespace
