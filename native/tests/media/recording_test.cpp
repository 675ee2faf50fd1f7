// Voice recordings: Base64 from the page, stored as normalised 48 kHz AAC.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>

#include "agent/media_map.hpp"
#include "commands/recording.hpp"
#include "ffmpeg/probe.hpp"
#include "fixture.hpp"
#include "support/base64.hpp"

namespace {

using namespace testing_media;
using commands::recording::raw_extension;

// Has the form of a UUID because the command turns down ids such as "my-project", as the error
// table below shows.
const char* project = "3f1c2a9e-8b7d-4e21-9c55-0a1b2c3d4e5f";

// googletest builds a new fixture for each test, so a change made through app, such as another
// ffmpeg_path, doesn't reach the next test.
class Recording : public ::testing::Test {
 protected:
  App app;
  fs::path recordings(const std::string& id) {
    return app.app_data_dir() / "projects" / id / "recordings";
  }
  // project_json is spliced in as raw JSON: nullptr leaves the key out, "null" sends an explicit
  // null, and an id must bring its own quotes. The other two arguments are quoted by json_text.
  commands::Reply save(const std::string& data_b64, const std::string& ext,
                       const char* project_json) {
    std::string args = "{\"data\":" + json_text(data_b64) + ",\"extension\":" + json_text(ext);
    if (project_json) args += std::string(",\"projectId\":") + project_json;
    return app.call("save_recording", args + "}");
  }
  // A missing folder gives an empty set just like an empty one, so a test that must tell them
  // apart has to ask fs::exists itself.
  std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    if (fs::exists(folder))
      for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(Recording, WavAndWebmBecomeNormalisedAacInTheProjectFolder) {
  struct Row {
    const char* name;
    std::vector<std::string> encode;
    const char* ext;
  };
  // The second row sends a whole MIME type as the extension. The RawExtension table cuts such text
  // to "audio", which doesn't name the container.
  for (const Row& r : {Row{"voice.wav", {}, "wav"},
                       Row{"voice.webm", {"-c:a", "libopus"}, "audio/webm;codecs=opus"}}) {
    SCOPED_TRACE(r.name);
    fs::path src = app.data.path() / r.name;
    // A factor of 0.05 lowers the tone by about 26 dB, so the loudness check below can't pass on
    // the source's own level. The 44100 Hz source likewise makes the 48000 check depend on
    // resampling.
    std::vector<std::string> more{"-af", "volume=0.05"};
    more.insert(more.end(), r.encode.begin(), r.encode.end());
    test_common::make_lavfi(src, std::nullopt, "sine=frequency=300:duration=1.5:sample_rate=44100",
                            more);

    auto reply = save(support::base64::encode(read_file(src)), r.ext,
                      (std::string("\"") + project + "\"").c_str());
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(keys_in_order(*reply), (std::vector<std::string>{"path", "secs"}));
    auto saved = support::json::read_text<commands::recording::SavedRecording>(*reply);
    ASSERT_TRUE(saved.ok());
    fs::path stored = saved->path;
    EXPECT_EQ(stored.parent_path(), recordings(project));
    // Date, time and milliseconds make up the stem; the optional number appears when that stem was
    // already taken, as in the StoreRaw test.
    EXPECT_TRUE(std::regex_match(stored.filename().string(),
                                 std::regex(R"(rec_\d{8}_\d{6}_\d{3}(_\d+)?\.m4a)")))
        << stored;
    auto info = ffmpeg::probe::probe_audio(ffprobe_bin(), stored.string());
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->codec, "aac");
    EXPECT_EQ(info->sample_rate, 48000u);
    // Compared exactly, because the reply must carry the stored file's probed length. The next
    // check leaves 0.1 s for what encoding adds or trims.
    EXPECT_EQ(saved->secs, info->duration_secs);
    EXPECT_NEAR(saved->secs, 1.5, 0.1);
    // Normalised to an integrated -16 LUFS whatever the tone's own level.
    auto lufs =
        agent::media_map::loudness_between(ffmpeg_bin(), stored.string(), 0, std::nullopt).lufs;
    ASSERT_TRUE(lufs.has_value());
    EXPECT_NEAR(*lufs, -16.0, 1.0);
  }
  // Only the two stored files are left: the raw uploads are gone.
  auto names = files_in(recordings(project));
  // Both rows save into the same project folder, so a raw upload left by either would raise the
  // count above two.
  EXPECT_EQ(names.size(), 2u);
  for (const auto& n : names) EXPECT_TRUE(n.ends_with(".m4a")) << n;
}

TEST_F(Recording, WithoutProjectUsesTheAppFolderAndSameMomentSavesNeverCollide) {
  fs::path src = Media::tone(app.data.path(), "tone.wav", 0.3);
  std::string data = support::base64::encode(read_file(src));
  // Several saves at once land in the same millisecond now and then; none may share a file.
  std::vector<std::future<commands::Reply>> saves;
  // Odd rounds send a null project and even ones omit the key; both must end in the app folder. i
  // is captured by value since it changes while the threads run. data can be shared by reference:
  // saves is declared after it, so on an early return the futures are destroyed first, and that
  // waits for their threads.
  for (int i = 0; i < 6; ++i)
    saves.push_back(std::async(std::launch::async,
                               [&, i] { return save(data, "wav", i % 2 ? "null" : nullptr); }));
  std::set<std::string> paths;
  for (auto& s : saves) {
    auto r = s.get();
    ASSERT_TRUE(r.ok()) << r.error();
    // The set drops duplicates, so two saves answering with one path would leave fewer than six
    // entries.
    paths.insert(support::json::read_text<commands::recording::SavedRecording>(*r)->path);
  }
  EXPECT_EQ(paths.size(), 6u);
  EXPECT_EQ(files_in(app.app_data_dir() / "recordings").size(), 6u);
}

TEST(StoreRaw, NeverOverwritesAndTakesTheNextFreeStem) {
  TempDir dir;
  write_file(dir.path() / "rec_20250131_154502_037.m4a", "an older recording");
  write_file(dir.path() / "rec_20250131_154502_037_2.raw.wav", "a leftover upload");
  // A stem is free only if neither its .m4a nor its raw name exists. Here the plain stem is
  // blocked by the older .m4a and _2 by the leftover .raw.wav, so _3 is the first that fits.
  auto up =
      commands::recording::store_raw(dir.path(), "rec_20250131_154502_037", "wav", "new bytes");
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(up->raw, dir.path() / "rec_20250131_154502_037_3.raw.wav");
  EXPECT_EQ(up->output, dir.path() / "rec_20250131_154502_037_3.m4a");
  EXPECT_EQ(read_file(up->raw), "new bytes");
  EXPECT_EQ(read_file(dir.path() / "rec_20250131_154502_037.m4a"), "an older recording");
  EXPECT_EQ(read_file(dir.path() / "rec_20250131_154502_037_2.raw.wav"), "a leftover upload");
  EXPECT_FALSE(fs::exists(dir.path() / "rec_20250131_154502_037_2.m4a"));  // its claim was let go
  // The same stem again: the first call's files now hold _3, so the search goes one further to _4.
  auto again = commands::recording::store_raw(dir.path(), "rec_20250131_154502_037", "wav", "more");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->output, dir.path() / "rec_20250131_154502_037_4.m4a");

  // store_raw doesn't create its folder; a missing one comes back as an error instead of leading
  // to further numbers.
  EXPECT_EQ(commands::recording::store_raw(dir.path() / "gone", "rec_1", "wav", "x").error(),
            "Couldn't write the recording: No such file or directory");
}

TEST_F(Recording, ErrorTextsAndLeftovers) {
  struct Row {
    std::string data;
    const char* project;
    std::string error;
  };
  // "QQ" lacks its padding, and a data URL prefix isn't stripped but rejected as bad base64.
  // "QQ==" decodes to one byte, so the last two rows fail on the project id alone. An empty id is
  // an error, not the same as no project.
  for (const Row& r : {
           Row{"", nullptr, "The recording is empty"},
           Row{"QQ", nullptr, "Recording data is not valid base64: invalid length 2"},
           Row{"data:audio/wav;base64,QQ==", nullptr, "Recording data is not valid base64: "},
           Row{"QQ==", "\"\"", "Not a project id: "},
           Row{"QQ==", "\"my-project\"", "Not a project id: my-project"},
       }) {
    SCOPED_TRACE(r.data);
    auto reply = save(r.data, "wav", r.project);
    ASSERT_FALSE(reply.ok());
    EXPECT_TRUE(reply.error().starts_with(r.error)) << reply.error();
  }
  // The first three rows name no project and fail on their data before the recordings folder is
  // created.
  EXPECT_FALSE(fs::exists(app.app_data_dir() / "recordings"));

  // Bytes that are no audio: ffmpeg fails and neither file stays.
  auto junk = save(support::base64::encode("definitely not audio"), "webm",
                   (std::string("\"") + project + "\"").c_str());
  ASSERT_FALSE(junk.ok());
  EXPECT_TRUE(junk.error().starts_with("Couldn't save the recording: ")) << junk.error();
  EXPECT_TRUE(files_in(recordings(project)).empty());

  // Only the last four error lines are kept.
  fs::path noisy = app.data.path() / "noisy";
  write_file(noisy,
             "#!/bin/sh\necho one >&2\necho two >&2\necho three >&2\necho four >&2\necho five "
             ">&2\nexit 1\n",
             fs::perms(0755));
  // From here on the app no longer runs the real ffmpeg, so the junk case, which needs its genuine
  // failure, has to come earlier. The script ignores its input, which is why one byte of data is
  // enough.
  app.app_state->ffmpeg_path = noisy;
  EXPECT_EQ(save("QQ==", "wav", nullptr).error(),
            "Couldn't save the recording: two\nthree\nfour\nfive");
  app.app_state->ffmpeg_path = app.data.path() / "none";
  EXPECT_EQ(save("QQ==", "wav", nullptr).error(),
            "Failed to run ffmpeg: No such file or directory");
  EXPECT_TRUE(files_in(app.app_data_dir() / "recordings").empty());

  // The recordings folder cannot be made where a file is in the way.
  fs::create_directories(app.app_data_dir() / "projects" / project);
  // The junk save may have left this folder behind, and a file can't be written where a folder
  // stands.
  fs::remove_all(recordings(project));
  write_file(recordings(project), "in the way");
  // ffmpeg_path still points at a missing program, yet the folder error is the one reported: the
  // folder is made before ffmpeg is started.
  auto blocked = save("QQ==", "wav", (std::string("\"") + project + "\"").c_str());
  EXPECT_TRUE(blocked.error().starts_with("Couldn't create the recordings folder: "))
      << blocked.error();
}

// Only ASCII letters and digits survive, in lower case and at most five of them: "MP3x4abc" gives
// "mp3x4". If nothing is left, the answer is "bin".
TEST(RawExtension, Table) {
  struct Row {
    const char* in;
    const char* out;
  };
  for (const Row& r :
       {Row{"webm", "webm"}, Row{".M4A", "m4a"}, Row{"audio/ogg; codecs=opus", "audio"},
        Row{"", "bin"}, Row{"./-_", "bin"}, Row{"MP3x4abc", "mp3x4"}, Row{"é1", "1"}})
    EXPECT_EQ(raw_extension(r.in), r.out) << r.in;
}

// A path resolver that knows no application data folder.
class NoDataFolder : public commands::HeadlessApp {
 public:
  NoDataFolder() : HeadlessApp(Options{}) {}
  support::Result<fs::path> app_data_dir() const override {
    return support::error("no home folder");
  }
};

TEST(RecordingsDir, FolderRules) {
  NoDataFolder nowhere;
  EXPECT_EQ(commands::recording::recordings_dir(nowhere, std::nullopt).error(),
            "No app data folder: no home folder");
  EXPECT_EQ(commands::recording::recordings_dir(nowhere, std::string(project)).error(),
            "No app data folder: no home folder");

  App app;
  auto with_project = commands::recording::recordings_dir(app.handle, std::string(project));
  ASSERT_TRUE(with_project.ok()) << with_project.error();
  EXPECT_EQ(*with_project, app.app_data_dir() / "projects" / project / "recordings");
  EXPECT_TRUE(fs::is_directory(app.app_data_dir() / "projects"));  // the root is made
  EXPECT_FALSE(fs::exists(*with_project));                         // the folder is not
  // The braces stay in the folder name, so the braced and the bare form of one id lead to two
  // different folders.
  std::string braced = std::string("{") + project + "}";           // used exactly as given
  EXPECT_EQ(*commands::recording::recordings_dir(app.handle, braced),
            app.app_data_dir() / "projects" / braced / "recordings");
  EXPECT_EQ(*commands::recording::recordings_dir(app.handle, std::nullopt),
            app.app_data_dir() / "recordings");
}

}  // namespace
