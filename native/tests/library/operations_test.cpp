// Project library operations: rename, duplicate, delete, import, cover, the
// reopen marker and the migration of single-file projects.
#include <sys/stat.h>
#include <unistd.h>

#include "commands/projects.hpp"
#include "fixture.hpp"
#include "support/uuid.hpp"

namespace {

using namespace library_test;
namespace p = commands::projects;
using support::json::Value;

// The parse result is used unchecked, so the text must be valid JSON.
Value doc(const std::string& text) { return support::json::parse(text)->value; }
// Gives a card update in which only the name varies. The last member, left empty here, is the
// cover source, which the duplicate test sets to "clip:7".
p::MetaUpdate meta(std::string name) { return p::MetaUpdate{std::move(name), 1, 1, 1, true, {}}; }

TEST(LibraryOperations, RenameWritesDocumentAndCard) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  ASSERT_TRUE(
      p::write_project(data.path(), kId, doc(R"({"name":"Old","sections":[]})"), meta("Old")));
  auto card = *p::read_meta(dir);
  // Backdated so that the time set by the rename is greater even when all steps fall within one
  // tick of the clock.
  card.updated_at = "2020-01-01T00:00:00+00:00";
  ASSERT_TRUE(p::write_meta(dir, card));
  ASSERT_TRUE(p::rename_project(data.path(), kId, "New \"name\""));
  EXPECT_EQ(read_file(dir / "project.vcproj"),
            "{\n  \"name\": \"New \\\"name\\\"\",\n  \"sections\": []\n}");
  auto renamed = *p::read_meta(dir);
  EXPECT_EQ(renamed.name, "New \"name\"");
  EXPECT_GT(renamed.updated_at, card.updated_at);
  EXPECT_EQ(renamed.created_at, card.created_at);

  // A damaged document stays as it is; only the card changes.
  spit(dir / "project.vcproj", "{damaged");
  // Rename does not depend on a readable document: it succeeds as long as the card can be written,
  // and the damaged bytes are kept for a possible rescue.
  ASSERT_TRUE(p::rename_project(data.path(), kId, "Third"));
  EXPECT_EQ(read_file(dir / "project.vcproj"), "{damaged");
  EXPECT_EQ(p::read_meta(dir)->name, "Third");
}

// The missing document alone does not stop the rename. What fails is writing the card, which goes
// through meta.tmp first, and the rename does not create the missing folder to make that work.
TEST(LibraryOperations, RenameOfAnIdWithoutFolderNamesTheCardsTemporaryFile) {
  TempDir data;
  auto r = p::rename_project(data.path(), kId, "x");
  ASSERT_FALSE(r);
  const auto temp = (data / "projects" / kId / "meta.tmp").string();
  EXPECT_TRUE(r.error().starts_with("Couldn't write " + temp + ": ")) << r.error();
  EXPECT_FALSE(fs::exists(data / "projects" / kId));
}

TEST(LibraryOperations, DuplicateCopiesTheFolderAndRewritesItsPaths) {
  TempDir data;
  const fs::path src = data / "projects" / kId;
  const std::string s = src.string();
  const std::string other = (data / "projects" / kId2).string();
  // The source folder's path appears three times: at the start of a clip path, in the middle of a
  // note and at the start of a key. A fourth path belongs to another project. Only the first may
  // change in the copy.
  const std::string document = R"({"name":"Source","sections":[{"clips":[{"path":")" + s +
                               R"(/recordings/take.m4a"}]}],"settings":{"note":"see )" + s +
                               R"(/x","elsewhere":")" + other + R"(/a.mp4",")" + s + R"(/key":1}})";
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(document),
                               p::MetaUpdate{"Source", 1, 1, 1, true, "clip:7"}));
  // This update has an empty cover source, yet the copy below still answers "clip:7": an empty
  // value leaves the stored one in place.
  ASSERT_TRUE(
      p::write_project(data.path(), kId, doc(document), meta("Source")));  // makes a previous copy
  spit(src / "cover.jpg", "jpeg bytes");
  spit(src / "recordings" / "take.m4a", "sound");
  ::chmod((src / "recordings" / "take.m4a").c_str(), 0640);

  auto copy = p::duplicate_project(data.path(), kId, "Copy");
  ASSERT_TRUE(copy) << copy.error();
  const fs::path dst = copy->dir;
  EXPECT_TRUE(support::uuid::is_uuid(copy->id));
  // 36 characters is the plain form, 32 digits and 4 hyphens. An id in braces would have 38, and
  // the reopen marker test shows that such a spelling is accepted as an id elsewhere.
  EXPECT_EQ(copy->id.size(), 36u);
  EXPECT_EQ(copy->name, "Copy");
  EXPECT_EQ(copy->cover_source, "clip:7");
  EXPECT_EQ(copy->cover, (dst / "cover.jpg").string());
  // A duplicate starts its own history: all three times are the same moment, and none is taken
  // over from the source.
  EXPECT_EQ(copy->created_at, copy->updated_at);
  EXPECT_EQ(copy->created_at, copy->opened_at);
  EXPECT_EQ(read_file(dst / "cover.jpg"), "jpeg bytes");
  EXPECT_EQ(read_file(dst / "recordings" / "take.m4a"), "sound");
  // 0640 differs from the 0644 a new file gets under the common umask 022, so equal modes mean
  // that the mode was copied along with the bytes.
  EXPECT_EQ(fs::status(dst / "recordings" / "take.m4a").permissions(),
            fs::status(src / "recordings" / "take.m4a").permissions());
  // The copy's previous copy is the source's current document file.
  EXPECT_EQ(read_file(dst / "project.prev.vcproj"), read_file(src / "project.vcproj"));

  // The copy is parsed again because its paths hold a fresh id, so its full text can't be written
  // down beforehand.
  Value copied = doc(read_file(dst / "project.vcproj"));
  EXPECT_EQ(copied["name"], "Copy");
  EXPECT_EQ(copied["sections"][0]["clips"][0]["path"], dst.string() + "/recordings/take.m4a");
  EXPECT_EQ(copied["settings"]["note"], "see " + s + "/x");  // contains, does not begin
  EXPECT_EQ(copied["settings"]["elsewhere"], other + "/a.mp4");
  EXPECT_TRUE(copied["settings"].contains(s + "/key"));  // keys never change
  // The source is untouched.
  EXPECT_EQ(doc(read_file(src / "project.vcproj")), doc(document));
}

// Each link must arrive as a link with the same target text. Following them would copy foreign
// files into the project or, for "loop", descend into the project without end.
TEST(LibraryOperations, DuplicateNeverFollowsSymbolicLinks) {
  TempDir data;
  TempDir outside;
  const fs::path src = data / "projects" / kId;
  ASSERT_TRUE(p::write_project(data.path(), kId, doc(R"({"name":"S"})"), meta("S")));
  spit(outside / "secret.txt", "outside the project");
  fs::create_directories(src / "recordings");
  fs::create_symlink(outside.path(), src / "recordings" / "elsewhere");  // a folder outside
  fs::create_symlink(src, src / "recordings" / "loop");                  // the project itself
  // The target is relative, so the same text in the copy points into the copy's own recordings
  // folder.
  fs::create_symlink("take.m4a", src / "recordings" / "relative");       // a file link inside
  fs::create_symlink("/nonexistent/target", src / "dangling");
  // Opening a pipe for reading blocks until a writer comes, so a copy that treated it as a file
  // would hang. It is left out instead.
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);

  auto copy = p::duplicate_project(data.path(), kId, "Copy");
  ASSERT_TRUE(copy) << copy.error();
  const fs::path dst = copy->dir;
  for (const char* link :
       {"recordings/elsewhere", "recordings/loop", "recordings/relative", "dangling"}) {
    EXPECT_TRUE(fs::is_symlink(dst / link)) << link;
    // read_symlink compares the stored target texts, which also works for the link whose target
    // does not exist.
    EXPECT_EQ(fs::read_symlink(dst / link), fs::read_symlink(src / link)) << link;
  }
  EXPECT_FALSE(fs::exists(dst / "pipe"));
  // Only the copy's own files are real: nothing was pulled in through a link.
  std::size_t regular = 0;
  // The iterator does not descend into linked folders by default. is_regular_file does follow a
  // link, hence the extra is_symlink check.
  for (auto it = fs::recursive_directory_iterator(dst); it != fs::recursive_directory_iterator();
       ++it)
    if (it->is_regular_file() && !it->is_symlink()) ++regular;
  // The source was written once and has no previous copy. The third file is there because the
  // duplicate stores the source's current document as its own previous copy.
  EXPECT_EQ(regular, 3u);  // project.vcproj, project.prev.vcproj, meta.json
}

TEST(LibraryOperations, DuplicateErrors) {
  TempDir data;
  auto r = p::duplicate_project(data.path(), kId, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This project can't be read");
  // The projects folder exists by now, but no half-made copy is left in it.
  EXPECT_TRUE(fs::is_empty(data / "projects"));

  // An unreadable file inside the project stops the copy with its path.
  const std::string outcome = unprivileged([] {
    TempDir data;
    const fs::path src = data / "projects" / kId;
    if (!p::write_project(data.path(), kId, doc("{}"), meta("S"))) return std::string("no project");
    spit(src / "locked.bin", "x");
    ::chmod((src / "locked.bin").c_str(), 0);
    auto r = p::duplicate_project(data.path(), kId, "x");
    const std::string expected =
        "Couldn't copy " + (src / "locked.bin").string() + ": Permission denied";
    // Failed expectations inside a forked child would not reach this process's test result, so the
    // verdict travels back as text and is compared outside. An unexpected error comes back in full
    // to show in the failure message.
    return r                       ? std::string("copied")
           : r.error() == expected ? std::string("as expected")
                                   : r.error();
  });
  EXPECT_EQ(outcome, "as expected");
}

TEST(LibraryOperations, DuplicateFallsBackToThePreviousCopy) {
  TempDir data;
  const fs::path src = data / "projects" / kId;
  // "[1]" is valid JSON but not an object, which is enough to make the duplicate turn to the
  // previous copy.
  spit(src / "project.vcproj", "[1]");
  spit(src / "project.prev.vcproj", R"({"name":"prev","sections":[{"clips":[1,2]}]})");
  auto copy = p::duplicate_project(data.path(), kId, "From prev");
  ASSERT_TRUE(copy) << copy.error();
  // The source had no card: the counts come from the document.
  EXPECT_EQ(copy->clip_count, 2u);
  EXPECT_EQ(copy->combination_count, 2u);
  // The copied current document was not an object, so the copy has no previous copy.
  EXPECT_FALSE(fs::exists(fs::path(copy->dir) / "project.prev.vcproj"));
}

TEST(LibraryOperations, PermanentDeleteAndMissingFolders) {
  TempDir data;
  ASSERT_TRUE(p::write_project(data.path(), kId, doc("{}"), meta("x")));
  TempDir outside;
  spit(outside / "keep.txt", "keep");
  // Deleting the project must remove this link itself and not walk through it, which would empty
  // the folder outside.
  fs::create_symlink(outside.path(), data / "projects" / kId / "link");
  ASSERT_TRUE(p::delete_project(data.path(), kId, true));
  EXPECT_FALSE(fs::exists(data / "projects" / kId));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");
  // A valid id without a folder counts as already deleted in both modes, so deleting twice is no
  // error.
  for (bool permanent : {true, false}) EXPECT_TRUE(p::delete_project(data.path(), kId2, permanent));
  // Text that is no id is refused before the missing folder could count as success.
  auto r = p::delete_project(data.path(), "nope", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a project id: nope");
}

TEST(LibraryOperations, PermanentDeleteFailure) {
  const std::string outcome = unprivileged([] {
    TempDir data;
    const fs::path dir = data / "projects" / kId;
    if (!p::write_project(data.path(), kId, doc("{}"), meta("x"))) return std::string("no project");
    fs::create_directories(dir / "recordings");
    spit(dir / "recordings" / "a.m4a", "x");
    ::chmod((dir / "recordings").c_str(), 0500);
    // Mode 0500 allows listing and entering the folder but not changing it, so a.m4a can't be
    // unlinked and the delete has to fail. The mode is put back straight after the call so that
    // the folder can be removed later.
    auto r = p::delete_project(data.path(), kId, true);
    ::chmod((dir / "recordings").c_str(), 0700);
    const bool kept = fs::exists(dir / "recordings" / "a.m4a");
    if (r) return std::string("deleted");
    return r.error().starts_with("Couldn't delete the project: ") && kept
               ? std::string("as expected")
               : r.error();
  });
  EXPECT_EQ(outcome, "as expected");
}

TEST(LibraryOperations, ImportNamesBlankProjectsAfterTheFile) {
  TempDir data;
  TempDir files;
  // Only the last extension is dropped: "archive.tar.vcproj" gives "archive.tar". A leading dot
  // starts no extension, so ".hidden" stays whole. Three spaces count as no name, but " spaced "
  // keeps its spaces, as the name is not trimmed when stored.
  struct Case {
    std::string file, content, name;
  } cases[] = {
      {"Launch.vcproj", R"({"name":"   ","sections":[]})", "Launch"},
      {"archive.tar.vcproj", R"({"sections":[{"clips":[1]}]})", "archive.tar"},
      {".hidden", R"({"sections":[],"name":""})", ".hidden"},
      {"Kept.vcproj", R"({"sections":[],"name":" spaced "})", " spaced "},
  };
  for (const auto& c : cases) {
    spit(files / c.file, c.content);
    auto e = p::import_project(data.path(), files / c.file);
    ASSERT_TRUE(e) << c.file << ": " << e.error();
    EXPECT_EQ(e->name, c.name);
    // The name goes into the stored document as well as the card, even when the imported file had
    // no name key.
    EXPECT_EQ(doc(read_file(fs::path(e->dir) / "project.vcproj"))["name"], c.name);
    EXPECT_EQ(e->created_at, e->updated_at);
    EXPECT_EQ(read_file(files / c.file), c.content);  // the imported file is left as it was
  }
}

TEST(LibraryOperations, ImportRefusesWhatIsNoProjectAndChangesNothing) {
  TempDir data;
  TempDir files;
  const std::string sentence = "It isn't a Montavo project, or it's damaged";
  // The texts pass through fmt with the file's path. The common sentence has no placeholder and
  // comes out unchanged, while the last one gets the path. Its byte 0xff never occurs in UTF-8, so
  // that case is reported as a failed read and not as a damaged project.
  struct Case {
    const char* content;
    std::string error;
  } cases[] = {
      {R"({"name":"no sections"})", sentence},
      {"[1,2]", sentence},
      {"", sentence},
      {"{\"sections\":[]} trailing", sentence},
      {"{\"sections\":[],\"name\":\"\xff\"}",
       "Couldn't read {}: stream did not contain valid UTF-8"},
  };
  // Called before the snapshot so that a projects folder made on first use does not look like a
  // change caused by the import.
  ASSERT_TRUE(p::projects_root(data.path()));
  const auto before = snapshot(data.path());
  for (const auto& c : cases) {
    // The bad file lies outside the data folder, so rewriting it for each case does not disturb
    // the comparison.
    spit(files / "bad.vcproj", c.content);
    auto e = p::import_project(data.path(), files / "bad.vcproj");
    ASSERT_FALSE(e) << c.content;
    EXPECT_EQ(e.error(), support::fmt(c.error, files / "bad.vcproj")) << c.content;
    EXPECT_EQ(snapshot(data.path()), before);
  }
  auto e = p::import_project(data.path(), files / "missing.vcproj");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(),
            support::fmt("Couldn't read {}: No such file or directory", files / "missing.vcproj"));
  EXPECT_EQ(snapshot(data.path()), before);
}

TEST(LibraryOperations, CoverNeedsACard) {
  TempDir data;
  const fs::path dir = data / "projects" / kId;
  spit(dir / "project.vcproj", "{}");
  auto r = p::set_project_cover(data.path(), kId, "clip:3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "This project has no card yet");
  EXPECT_FALSE(fs::exists(dir / "meta.json"));

  ASSERT_TRUE(p::write_project(data.path(), kId, doc("{}"), meta("x")));
  // Kept for the comparison below: choosing a cover is not an edit of the project, so updated_at
  // must not move.
  const auto updated = p::read_meta(dir)->updated_at;
  spit(dir / "cover.jpg", "jpeg");
  r = p::set_project_cover(data.path(), kId, "clip:3");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->cover_source, "clip:3");
  EXPECT_EQ(r->cover, (dir / "cover.jpg").string());
  EXPECT_EQ(r->updated_at, updated);

  // A card without either project file: the project vanished.
  fs::remove(dir / "project.vcproj");
  fs::remove(dir / "project.prev.vcproj");
  r = p::set_project_cover(data.path(), kId, "clip:4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The project vanished");
  // The card is written before the project files are looked up, so the new cover source is stored
  // although the call answers an error.
  EXPECT_EQ(p::read_meta(dir)->cover_source, "clip:4");
}

TEST(LibraryOperations, ReopenMarkerIsTakenOnce) {
  TempDir data;
  const fs::path marker = data / "reopen_project.txt";
  EXPECT_TRUE(p::set_reopen_project(data.path(), std::nullopt));  // nothing to remove
  // The id is stored and handed back exactly as given, braces included.
  ASSERT_TRUE(p::set_reopen_project(data.path(), std::string("{") + kId + "}"));
  EXPECT_EQ(read_file(marker), std::string("{") + kId + "}");
  EXPECT_EQ(p::take_reopen_project(data.path()), std::string("{") + kId + "}");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(p::take_reopen_project(data.path()), std::nullopt);

  // A line ending after the id is cut off before the check.
  spit(marker, std::string(kId) + "\r\n");
  EXPECT_EQ(p::take_reopen_project(data.path()), kId);
  // A marker with unusable text is removed as well, otherwise it would be read again on later
  // calls.
  spit(marker, "not-an-id");
  EXPECT_EQ(p::take_reopen_project(data.path()), std::nullopt);
  EXPECT_FALSE(fs::exists(marker));

  auto r = p::set_reopen_project(data.path(), std::string("nope"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a project id: nope");
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_TRUE(p::set_reopen_project(data.path(), std::string(kId)));
  // An empty value withdraws a marker that was set earlier.
  ASSERT_TRUE(p::set_reopen_project(data.path(), std::nullopt));
  EXPECT_FALSE(fs::exists(marker));

  // The folder is not created: writing into a missing one answers the system's text.
  r = p::set_reopen_project(data / "missing", std::string(kId));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(LibraryOperations, MigrationOfIdenticalSingleFileProjects) {
  TempDir data;
  const std::string project = R"({"name":"","sections":[{"clips":[1,2,3]}]})";
  // Both files have the same bytes, so they become one project. Its document has no name, so the
  // name shows which file was imported: update_restore, whose id is also the answer.
  spit(data / "update_restore.vcproj", project);
  spit(data / "last_project.vcproj", project);
  auto id = p::migrate_legacy_projects(data.path());
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->has_value());
  auto list = *p::list_projects(data.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, **id);
  EXPECT_EQ(list[0].name, "update_restore");
  EXPECT_EQ(list[0].clip_count, 3u);
  // Both originals are moved, the one that was not imported too. That is why the second run below
  // finds nothing and adds no duplicate.
  EXPECT_EQ(read_file(data / "legacy" / "update_restore.vcproj"), project);
  EXPECT_EQ(read_file(data / "legacy" / "last_project.vcproj"), project);
  EXPECT_FALSE(fs::exists(data / "update_restore.vcproj"));
  EXPECT_FALSE(fs::exists(data / "last_project.vcproj"));
  // Nothing left to do.
  auto again = p::migrate_legacy_projects(data.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, std::nullopt);
  EXPECT_EQ(p::list_projects(data.path())->size(), 1u);
}

TEST(LibraryOperations, MigrationOfDifferentAndDamagedFiles) {
  TempDir data;
  // The two files are judged separately: this one can't be imported, which must not keep
  // last_project from becoming a project.
  spit(data / "update_restore.vcproj", "not json");
  spit(data / "last_project.vcproj", R"({"name":"","sections":[]})");
  spit(data / "legacy" / "last_project.vcproj", "an older one, replaced");
  auto id = p::migrate_legacy_projects(data.path());
  ASSERT_TRUE(id);
  // The answer speaks for update_restore alone, so it is empty although one project was added.
  EXPECT_EQ(*id, std::nullopt);  // the snapshot did not import
  auto list = *p::list_projects(data.path());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "last_project");
  // The damaged file is moved aside with its bytes intact, which saves it without trying it again
  // on the next run.
  EXPECT_EQ(read_file(data / "legacy" / "update_restore.vcproj"), "not json");
  EXPECT_EQ(read_file(data / "legacy" / "last_project.vcproj"), R"({"name":"","sections":[]})");
}

TEST(LibraryOperations, MigrationWithNothingToDo) {
  TempDir data;
  auto id = p::migrate_legacy_projects(data.path());
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, std::nullopt);
  // The projects folder is made in any case, the legacy folder only when there is a file to move.
  EXPECT_TRUE(fs::is_directory(data / "projects"));
  EXPECT_FALSE(fs::exists(data / "legacy"));
  auto r = p::migrate_legacy_projects(fs::path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("No app data folder: "));
}

TEST(LibraryOperations, RewritePathsTouchesOnlyTextsWithThePrefix) {
  // The match is on plain text and not on whole path parts: "/p/x" becomes "/new/x", "/p" becomes
  // "/new", and "/px" becomes "/newx". "/q/p" only contains the prefix and stays, and so does the
  // key "/p/k", while its value "/p/" turns into "/new/".
  Value v = doc(R"({"a":"/p/x","b":["/p","/q/p",1,null,true,{"/p/k":"/p/"}],"c":"/px"})");
  p::rewrite_paths(v, "/p", "/new");
  EXPECT_EQ(v,
            doc(R"({"a":"/new/x","b":["/new","/q/p",1,null,true,{"/p/k":"/new/"}],"c":"/newx"})"));
}

}  // namespace

namespace {

// Files that exist but cannot be read answer like missing ones, and nothing
// on disk changes.
TEST(LibraryOperations, UnreadableFiles) {
  const std::string outcome = unprivileged([] {
    TempDir data, files;
    std::string failures;
    // Collects the names of failed checks, since the test macros' results would be lost in the
    // child. The joined text is the body's answer.
    auto expect = [&](bool ok, const std::string& what) {
      if (!ok) failures += what + "; ";
    };
    const fs::path dir = data / "projects" / kId;
    // The second write moves v1 into the previous copy. With the current document and the card
    // locked, v1 is what reading and listing can still find.
    if (!p::write_project(data.path(), kId, doc(R"({"name":"v1"})"), meta("v1")) ||
        !p::write_project(data.path(), kId, doc(R"({"name":"v2"})"), meta("v2")))
      return std::string("no project");
    ::chmod((dir / "project.vcproj").c_str(), 0);
    ::chmod((dir / "meta.json").c_str(), 0);
    spit(files / "locked.vcproj", R"({"sections":[]})");
    ::chmod((files / "locked.vcproj").c_str(), 0);
    const auto before = snapshot(files.path());

    auto opened = p::read_project(data.path(), kId, false);
    expect(opened && opened->restored && opened->project == doc(R"({"name":"v1"})"),
           "read_project");
    expect(!p::read_meta(dir), "read_meta");
    auto imported = p::import_project(data.path(), files / "locked.vcproj");
    expect(!imported && imported.error() == "Couldn't read " + (files / "locked.vcproj").string() +
                                                ": Permission denied",
           "import_project");
    // The list falls back in the same way: the project is shown under the name from its previous
    // copy and is not marked unreadable.
    auto list = p::list_projects(data.path());
    expect(list && list->size() == 1 && !(*list)[0].unreadable && (*list)[0].name == "v1",
           "list_projects");
    expect(snapshot(files.path()) == before, "files unchanged");
    return failures.empty() ? std::string("as expected") : failures;
  });
  EXPECT_EQ(outcome, "as expected");
}

}  // namespace
