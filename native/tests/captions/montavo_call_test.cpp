// transcribe_clip end to end through montavo-call, with the real recogniser.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/fixture.hpp"
#include "common/speech_clip.hpp"
#include "common/whisper_model.hpp"
#include "support/json.hpp"

namespace {

namespace fs = std::filesystem;
using test_common::TempDir;

// Runs montavo-call on `data` and answers its last line ("ok ..." or "error ...").
std::string call(const fs::path& data, const std::string& command, const std::string& args) {
  // Has to be alive when the process starts, which is why it is declared before the run and kept
  // until the function returns.
  test_common::FewCpus few_cpus;  // inherited by montavo-call
  auto r = support::process::run(
      {test_common::tools_dir() / "montavo-call", {"--data-dir", data.string(), command, args}});
  // A failed start and empty output also come back as text, and neither text begins with "ok ", so
  // the checks in the tests fail and print the cause.
  if (!r) return "cannot run montavo-call: " + r.error();
  auto lines = support::process::lines(r->out);
  return lines.empty() ? "no output: " + r->err : std::string(lines.back());
}

// The path goes through append_string, which supplies its quotes and escapes. The model is pasted
// between quotes as it is, so it must hold nothing that JSON needs escaped.
std::string clip_args(const fs::path& clip, const std::string& model) {
  std::string path;
  support::json::append_string(path, clip.string());
  return R"({"path":)" + path + R"(,"model":")" + model + R"("})";
}

TEST(TranscribeClip, GeneratedModelAnswersAWordList) {
  TempDir dir;
  fs::create_directories(dir / "data" / "models");
  test_common::write_whisper_model(dir.path() / "data" / "models" / "ggml-base.en-q5_1.bin");
  fs::path clip =
      test_common::make_speech(dir / "speech.wav", "Captions make short videos better.");

  // Shows that "standard" is looked up under data/models by the file name written above. The byte
  // count must equal the size of the generated file exactly.
  std::string status = call(dir / "data", "caption_model_status", R"({"model":"standard"})");
  EXPECT_EQ(status, R"(ok {"model":"standard","downloaded":true,"bytes":59721011})");

  std::string line = call(dir / "data", "transcribe_clip", clip_args(clip, "standard"));
  // The assertion must come before substr(3), which cuts off the three characters of "ok " and
  // leaves the JSON.
  ASSERT_TRUE(line.starts_with("ok ")) << line;
  auto doc = support::json::parse(line.substr(3));
  ASSERT_TRUE(doc) << line;
  ASSERT_TRUE(doc->value.is_array()) << line;
  std::vector<std::string> texts;
  for (const auto& w : doc->value) {
    // The keys are checked before "text" is read, so a malformed entry ends the test with the
    // whole answer printed.
    ASSERT_TRUE(w.is_object() && w.contains("text") && w.contains("start") && w.contains("end"))
        << line;
    texts.push_back(w["text"].get<std::string>());
  }
  // Punctuation stays attached to its word: "better." is one entry, not two.
  EXPECT_EQ(texts, (std::vector<std::string>{"Captions", "make", "short", "videos", "better."}))
      << line;
  // The other model is not there.
  EXPECT_EQ(call(dir / "data", "transcribe_clip", clip_args(clip, "accurate")),
            R"(error "The speech model isn't downloaded yet.")");
}

// With a real model: MONTAVO_SPEECH_MODEL_DIR names a folder holding
// ggml-base.en-q5_1.bin (not available in CI, so skipped there).
TEST(TranscribeClip, RealModelHearsTheWords) {
  const char* models = std::getenv("MONTAVO_SPEECH_MODEL_DIR");
  // The null check comes first because an fs::path must not be built from a null pointer.
  // GTEST_SKIP then leaves the test before anything is created.
  if (!models || !fs::is_regular_file(fs::path(models) / "ggml-base.en-q5_1.bin"))
    GTEST_SKIP() << "MONTAVO_SPEECH_MODEL_DIR does not hold ggml-base.en-q5_1.bin";
  TempDir dir;
  fs::create_directories(dir / "data" / "models");
  // The target is made absolute because a relative link target is resolved from the link's own
  // folder, not from the working directory.
  fs::create_symlink(fs::absolute(fs::path(models) / "ggml-base.en-q5_1.bin"),
                     dir.path() / "data" / "models" / "ggml-base.en-q5_1.bin");
  fs::path clip = test_common::make_speech(dir / "speech.wav", "The weather is lovely today.");
  std::string line = call(dir / "data", "transcribe_clip", clip_args(clip, "standard"));
  ASSERT_TRUE(line.starts_with("ok ")) << line;
  auto doc = support::json::parse(line.substr(3));
  ASSERT_TRUE(doc && doc->value.is_array()) << line;
  std::string joined;
  // Starting at -1 lets a first word at 0.0 pass the strict comparison. Two words with the same
  // start would fail it.
  double last_start = -1;
  for (const auto& w : doc->value) {
    joined += w["text"].get<std::string>() + " ";
    EXPECT_GT(w["start"].get<double>(), last_start);
    last_start = w["start"].get<double>();
  }
  // A substring search accepts "today." with its full stop, but it is case-sensitive.
  EXPECT_NE(joined.find("weather"), std::string::npos) << joined;
  EXPECT_NE(joined.find("today"), std::string::npos) << joined;
}

}  // namespace
