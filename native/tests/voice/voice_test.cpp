// Voiceovers: the checks before anything runs, the synthesizer's exact command
// line (a scripted synthesizer records it), its failure, the private folder of
// its files, never overwriting a recording, and the real espeak-ng.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "agent/voice.hpp"
#include "commands/headless.hpp"
#include "common/fixture.hpp"
#include "support/text.hpp"

namespace {

namespace fs = std::filesystem;
using agent::voice::Synthesizer;
using test_common::ffmpeg_bin;
using test_common::ffprobe_bin;
using test_common::read_file;
using test_common::TempDir;

// TMPDIR points into the test's folder while the test runs.
struct TempEnv {
  // Empty means the variable was not set, in which case the destructor removes it instead of
  // setting it to an empty string.
  std::optional<std::string> old;
  explicit TempEnv(const fs::path& dir) {
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* v = std::getenv("TMPDIR")) old = v;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempEnv() {
    if (old)
      ::setenv("TMPDIR", old->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
};

// The order of the members matters. `root` comes first because the others build on it, and as
// destruction runs backwards, `env` restores TMPDIR before the folder it names is removed.
struct Voice : ::testing::Test {
  TempDir root;
  fs::path tmp = root / "tmp";
  // Only the path is set here and the folder is not created, so a test can prove that a refused
  // text left it absent.
  fs::path data = root / "data";
  fs::path log = root / "log";
  // The comma expression creates the folder first and then yields its path, so TMPDIR never names
  // a missing folder.
  TempEnv env{(fs::create_directories(root / "tmp"), root / "tmp")};
  commands::HeadlessApp app{{.data_dir = data, .resource_dir = root / "res", .on_event = {}}};

  fs::path recordings() const { return data / "recordings"; }

  // A synthesizer that knows the voices "en" and "English_(America)", records
  // its arguments and its standard input, and writes half a second of tone.
  Synthesizer scripted(const std::string& failing = "") {
    fs::create_directories(log);
    fs::path script = root / "synth.sh";
    // The --voices branch exits before anything is recorded. The files "args" and "text" therefore
    // exist only once the script was asked to speak, and hold the latest such call.
    std::string body =
        "#!/bin/sh\n"
        "if [ \"$1\" = --voices ]; then\n"
        "  echo 'Pty Language       Age/Gender VoiceName          File                 Other "
        "Languages'\n"
        "  echo ' 2  en-us           --/M      English_(America)  gmw/en-US            (en 3)'\n"
        "  echo ' 5  cmn             --/M      Chinese_(Mandarin) sit/cmn              (zh-cmn "
        "5)(zh 5)'\n"
        "  exit 0\n"
        "fi\n"
        "printf '%s\\n' \"$@\" > '" +
        (log / "args").string() +
        "'\n"
        "cat > '" +
        (log / "text").string() + "'\n";
    // The failure text becomes printf's format, so a written \n turns into a line break and a
    // percent sign would be taken as a directive. Otherwise the tone goes to "$3", the path after
    // "--stdin" and "-w".
    if (!failing.empty())
      body += "printf '" + failing + "' >&2\nexit 3\n";
    else
      body += "'" + ffmpeg_bin().string() +
              "' -v error -y -f lavfi -i sine=duration=0.5 \"$3\" || exit 9\n";
    test_common::write_file(script, body);
    fs::permissions(script, fs::perms(0755));
    return {script, {}};
  }

  // The script writes one argument per line, so an argument containing a line break would come
  // back as several.
  std::vector<std::string> args() const {
    auto text = read_file(log / "args");
    std::vector<std::string> out;
    for (auto l : support::process::lines(text)) out.emplace_back(l);
    return out;
  }

  auto speak(std::string_view text, std::optional<std::string> voice, const Synthesizer& s,
             std::optional<std::string> project = std::nullopt) {
    return agent::voice::synthesize(app, ffmpeg_bin(), ffprobe_bin(), project, text, voice, s);
  }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(Voice, RefusesEmptyAndLongTextsBeforeTouchingAnything) {
  auto s = scripted();
  // The ideographic space counts as white space too. The last case still has 1501 characters after
  // trimming, so the padding is not what makes it too long.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {" \n\t \u3000", "Nothing to say: `text` is empty."},
      {"", "Nothing to say: `text` is empty."},
      {repeat("a", 1501), "Keep a voiceover under 1500 characters."},
      {"  " + repeat("\u00e9", 1501) + "  ", "Keep a voiceover under 1500 characters."},
  };
  for (const auto& c : cases) {
    auto r = speak(c.text, std::nullopt, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(log / "args"));  // no program started
  EXPECT_FALSE(fs::exists(data));
  EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(Voice, SpeaksFifteenHundredCharactersWithTheExactCommandLine) {
  // The limit includes 1500 itself. Each of these characters takes two bytes, so the text is 3000
  // bytes long and would be refused if bytes were counted.
  const std::string text = repeat("\u00e9", 1500);
  auto r = speak("  \n" + text + " \t", std::nullopt, scripted());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(log / "text"), text);  // trimmed, characters not bytes
  auto a = args();
  // Without a voice there are three arguments and no "-v".
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], "--stdin");
  EXPECT_EQ(a[1], "-w");
  std::smatch m;
  const std::string wav = a[2];
  // The first group is the folder and the second the id of 32 hex digits, whose first eight name
  // the recording below.
  ASSERT_TRUE(std::regex_match(wav, m, std::regex("(.*)/montavo_vo_([0-9a-f]{32})\\.wav")));
  EXPECT_EQ(fs::path(m[1].str()), tmp / "montavo_voiceovers");
  // The recording is named after the same id; the speech file is gone.
  EXPECT_EQ(r->path,
            support::path_text(recordings() / ("voiceover_" + m[2].str().substr(0, 8) + ".m4a")));
  // The tone lasts 0.5 s; the lower limit leaves room for what encoding does to the length.
  EXPECT_GT(r->secs, 0.3);
  EXPECT_FALSE(fs::exists(wav));
  // lstat looks at the entry itself and would not follow a link. The mode 0700 keeps other users
  // out of the speech files.
  struct stat st {};
  ASSERT_EQ(::lstat((tmp / "montavo_voiceovers").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Voice, PassesAKnownVoiceAndDropsAnUnknownOne) {
  // `tail` is what must follow the three fixed arguments. "5" appears in the listing only as a
  // number beside a language, so it is no voice. "GMW/en-us" matches whatever its case and is
  // passed on as written, while "--version" is dropped and cannot act as an option.
  struct Case {
    std::optional<std::string> voice;
    std::vector<std::string> tail;
  } cases[] = {
      {"en", {"-v", "en"}},
      {"zh-cmn", {"-v", "zh-cmn"}},
      {"5", {}},
      {"English_(America)", {"-v", "English_(America)"}},
      {"GMW/en-us", {"-v", "GMW/en-us"}},
      {"no-such-voice", {}},
      {"--version", {}},
  };
  for (const auto& c : cases) {
    auto r = speak("Hello", c.voice, scripted());
    ASSERT_TRUE(r) << r.error();
    auto a = args();
    ASSERT_EQ(a.size(), 3 + c.tail.size()) << c.voice.value_or("");
    EXPECT_EQ(std::vector<std::string>(a.begin() + 3, a.end()), c.tail);
  }
}

TEST_F(Voice, AFailingSynthesizerLeavesNothingBehind) {
  // The spaces and the line break around the message are there to show that the error text is
  // trimmed.
  auto r = speak("Hello", std::nullopt, scripted("  no audio device\\n"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The system voice failed: no audio device");
  EXPECT_TRUE(fs::is_empty(tmp / "montavo_voiceovers"));
  EXPECT_TRUE(fs::is_empty(recordings()));

  // No such program exists, so starting it fails, which has a message of its own, apart from a
  // program that ran and failed.
  Synthesizer missing{root / "no-such-synth", {}};
  r = speak("Hello", std::nullopt, missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't run the system voice: No such file or directory");
  EXPECT_TRUE(fs::is_empty(recordings()));
}

TEST_F(Voice, NeverOverwritesARecording) {
  fs::create_directories(recordings());
  test_common::write_file(recordings() / "voiceover_3f2a9c01.m4a", "mine");
  auto s = scripted();
  // The first id shortens to 3f2a9c01, the name already taken, so a second must be drawn, which
  // gives 77aa00bb.
  std::vector<std::string> ids{"3f2a9c01aaaaaaaaaaaaaaaaaaaaaaaa",
                               "77aa00bbccddeeff0011223344556677"};
  std::size_t next = 0;
  // Ids are handed out in order from a list of two, captured by reference, so the test depends on
  // no more than two being asked for.
  s.new_id = [&] { return ids[next++]; };
  auto r = speak("Hello", std::nullopt, s);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->path, support::path_text(recordings() / "voiceover_77aa00bb.m4a"));
  EXPECT_EQ(read_file(recordings() / "voiceover_3f2a9c01.m4a"), "mine");
  // The speech file carries the second id as well, so the free name is settled before the
  // synthesizer starts.
  EXPECT_EQ(args()[2], support::path_text(tmp / "montavo_voiceovers" /
                                          "montavo_vo_77aa00bbccddeeff0011223344556677.wav"));
}

TEST_F(Voice, RefusesAPlantedLinkForItsFolder) {
  fs::path elsewhere = root / "elsewhere";
  fs::create_directories(elsewhere);
  // The link leads to a real, empty folder, so writing through it would succeed and leave a trace.
  // The checks below show that nothing was written there and that the synthesizer was not asked to
  // speak.
  fs::create_directory_symlink(elsewhere, tmp / "montavo_voiceovers");
  auto s = scripted();
  auto r = speak("Hello", std::nullopt, s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Couldn't prepare the voice's folder: " +
                           support::path_text(tmp / "montavo_voiceovers") + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(log / "args"));
}

TEST_F(Voice, PassesOnTheRecordingsFolderError) {
  // The text and voice are fine here; only the project id is wrong, and its error arrives
  // unchanged, without a prefix about the voice.
  auto r = speak("Hello", std::nullopt, scripted(), "not-a-uuid");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Not a project id: not-a-uuid");
}

TEST_F(Voice, KnowsTheSystemVoices) {
  // A default Synthesizer stands for the installed program, so this test needs espeak-ng on the
  // machine.
  auto known = agent::voice::known_voices(Synthesizer{});
  auto has = [&](const std::string& v) {
    return std::find(known.begin(), known.end(), v) != known.end();
  };
  EXPECT_TRUE(has("en-us"));              // language
  EXPECT_TRUE(has("English_(America)"));  // voice name
  EXPECT_TRUE(has("gmw/en-US"));          // voice file
  EXPECT_TRUE(has("en"));                 // another language of a voice
  EXPECT_TRUE(has("zh"));
  EXPECT_FALSE(has("Pty"));  // not the heading
  // Matching ignores case, but the answer keeps the caller's spelling; an unknown voice gives no
  // value.
  EXPECT_EQ(agent::voice::checked_voice(known, std::string("EN-US")), std::string("EN-US"));
  EXPECT_EQ(agent::voice::checked_voice(known, std::string("no-such-voice")), std::nullopt);
  // A program that cannot be run yields an empty list, not an error.
  EXPECT_TRUE(agent::voice::known_voices(Synthesizer{root / "none", {}}).empty());
}

TEST_F(Voice, TheSystemVoiceSpeaks) {
  auto r = speak("Welcome back. Today we look at three quick edits.", "en", Synthesizer{});
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::regex_match(r->path, std::regex(".*/voiceover_[0-9a-f]{8}\\.m4a")));
  EXPECT_GT(r->secs, 1.0);
  EXPECT_GT(fs::file_size(r->path), 1000u);
  // The private folder itself stays for the next voiceover; only the speech file in it is removed.
  EXPECT_TRUE(fs::is_empty(tmp / "montavo_voiceovers"));
}

}  // namespace
