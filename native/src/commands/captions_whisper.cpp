// The whisper.cpp recogniser: one context per model file (no state inside), a
// fresh state per recognition, DTW token times and one word per segment.
#include <malloc.h>
#include <sched.h>
#include <whisper.h>

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>

#include "commands/captions.hpp"
#include "support/text.hpp"

namespace commands::captions {

namespace detail {
bool has_alphanumeric(std::string_view text);  // captions_words.cpp
}

namespace {

namespace fs = std::filesystem;

// The library logs to stderr by default; nothing of it may reach the standard
// streams (the bridge mode speaks on stdout). Error lines are kept for the one
// thread that asked, as the description of a failure.
thread_local std::vector<std::string>* t_errors = nullptr;

void on_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && t_errors && text) {
    std::string line(support::trim_white(text));
    if (!line.empty()) t_errors->push_back(std::move(line));
  }
}

void silence_library() {
  static std::once_flag once;
  std::call_once(once, [] { whisper_log_set(on_log, nullptr); });
}

// Collects the library's error lines while it lives.
class ErrorCapture {
 public:
  ErrorCapture() : previous_(t_errors) { t_errors = &lines_; }
  ~ErrorCapture() { t_errors = previous_; }
  std::string description(std::string_view fallback) const {
    return lines_.empty() ? std::string(fallback) : lines_.front();
  }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string>* previous_;
};

int recognition_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 4;
  int n = CPU_COUNT(&set);
  return n > 0 ? std::min(n, 8) : 4;
}

bool abort_requested(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); }

// What the library's alignment-head presets need of a model: one more text
// layer and head than the highest each preset names.
struct HeadsNeed {
  int layers;
  int heads;
};
constexpr HeadsNeed base_en_heads{6, 8};
constexpr HeadsNeed small_en_heads{12, 12};

using StatePtr = std::unique_ptr<whisper_state, decltype(&whisper_free_state)>;

StatePtr adopt(whisper_state* state) { return StatePtr(state, &whisper_free_state); }

// Making a state and freeing one each take tens of milliseconds, so both
// happen on side threads: a used state is freed beside the answer, and
// prepare() makes the next one after that, so that the model never has two
// states beside it. A state made ahead has run nothing, so it is the same as
// one made on the spot (its sampling generator starts from the same seed).
class WhisperRecognizer final : public Recognizer {
 public:
  WhisperRecognizer(whisper_context* ctx, HeadsNeed heads) : ctx_(ctx), heads_(heads) {}
  ~WhisperRecognizer() override {
    // The side threads use the context: they end before the context goes.
    release_prepared();
    if (retired_.valid()) retired_.wait();
    whisper_free(ctx_);
  }

  void prepare() override {
    if (next_.valid() || !heads_fit()) return;
    try {
      next_ = std::async(std::launch::async, [ctx = ctx_, retired = std::move(retired_)]() mutable {
        if (retired.valid()) retired.wait();
        try {
          return whisper_init_state(ctx);
        } catch (...) {
          return static_cast<whisper_state*>(nullptr);  // made on the spot
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: the next recognition makes its own state.
    }
  }

  void release_prepared() override {
    if (!next_.valid()) return;
    adopt(next_.get());
    // The smaller buffers of the states freed so far stay in the allocator's
    // free lists; with no state left, their pages go back to the system too.
    ::malloc_trim(0);
  }

  support::Result<std::vector<RawSegment>> recognize(std::span<const float> samples,
                                                     const std::atomic<bool>& abort) override {
    if (!heads_fit()) return heads_error();
    ErrorCapture errors;
    // A state that could not be made ahead is made here, where its error is heard.
    StatePtr state = adopt(next_.valid() ? next_.get() : nullptr);
    if (!state) {
      if (retired_.valid()) retired_.wait();
      state = adopt(whisper_init_state(ctx_));
    }
    if (!state)
      return support::error(support::fmt("Could not start transcription: {}",
                                         errors.description("the recognition state was refused")));

    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.n_threads = recognition_threads();
    p.language = "en";
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    p.print_timestamps = false;
    p.token_timestamps = true;
    p.max_len = 1;
    p.split_on_word = true;
    p.suppress_nst = true;
    p.abort_callback = abort_requested;
    p.abort_callback_user_data = const_cast<std::atomic<bool>*>(&abort);

    int rc = whisper_full_with_state(ctx_, state.get(), p, samples.data(),
                                     static_cast<int>(samples.size()));
    if (rc != 0) {
      auto failed = support::error(support::fmt(
          "Transcription failed: {}",
          errors.description(abort.load() ? "stopped" : support::fmt("error {}", rc))));
      retire(std::move(state));
      return failed;
    }

    std::vector<RawSegment> out;
    int n = whisper_full_n_segments_from_state(state.get());
    out.reserve(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
      RawSegment seg;
      int tokens = whisper_full_n_tokens_from_state(state.get(), i);
      for (int j = 0; j < tokens; ++j) {
        const char* text = whisper_full_get_token_text_from_state(ctx_, state.get(), i, j);
        if (!text) continue;
        std::string_view t(text);
        if (t.empty() || t.starts_with("[_") || !detail::has_alphanumeric(t)) continue;
        std::int64_t dtw = whisper_full_get_token_data_from_state(state.get(), i, j).t_dtw;
        if (dtw < 0) continue;
        if (seg.dtw)
          seg.dtw->second = dtw;
        else
          seg.dtw.emplace(dtw, dtw);
      }
      const char* text = whisper_full_get_segment_text_from_state(state.get(), i);
      seg.text = support::utf8_lossy(text ? text : "");
      seg.t0 = whisper_full_get_segment_t0_from_state(state.get(), i);
      seg.t1 = whisper_full_get_segment_t1_from_state(state.get(), i);
      seg.no_speech_prob = whisper_full_get_segment_no_speech_prob_from_state(state.get(), i);
      out.push_back(std::move(seg));
    }
    retire(std::move(state));
    return out;
  }

 private:
  // The library frees memory it never set up when its alignment heads do not
  // fit the model, so that case is refused before a state is made.
  bool heads_fit() const {
    return whisper_model_n_text_layer(ctx_) >= heads_.layers &&
           whisper_model_n_text_head(ctx_) >= heads_.heads;
  }
  support::Error heads_error() const {
    if (int layers = whisper_model_n_text_layer(ctx_); layers < heads_.layers)
      return support::error(support::fmt(
          "Could not start transcription: the alignment heads need {} text layers, but the model "
          "has {}",
          heads_.layers, layers));
    return support::error(support::fmt(
        "Could not start transcription: the alignment heads need {} attention heads, but the "
        "model has {}",
        heads_.heads, whisper_model_n_text_head(ctx_)));
  }

  void retire(StatePtr used) {
    if (retired_.valid()) retired_.wait();
    try {
      retired_ =
          std::async(std::launch::async, [used = std::move(used)]() mutable { used.reset(); });
    } catch (const std::system_error&) {
      // No thread to spare: the state is freed here, with the task that could not start.
    }
  }

  whisper_context* ctx_;
  HeadsNeed heads_;
  std::future<void> retired_;         // a used state being freed
  std::future<whisper_state*> next_;  // the state for the next recognition, being made
};

}  // namespace

support::Result<std::unique_ptr<Recognizer>> load_whisper(const fs::path& model) {
  silence_library();
  whisper_context_params cp = whisper_context_default_params();
  cp.use_gpu = true;
  cp.flash_attn = false;  // the library turns DTW timings off with flash attention
  cp.gpu_device = 0;
  cp.dtw_token_timestamps = true;
  auto name = model.filename().string();
  bool small = support::is_utf8(name) && name.find("small") != std::string::npos;
  cp.dtw_aheads_preset = small ? WHISPER_AHEADS_SMALL_EN : WHISPER_AHEADS_BASE_EN;
  cp.dtw_mem_size = 128u << 20;

  ErrorCapture errors;
  whisper_context* ctx = nullptr;
  try {
    ctx = whisper_init_from_file_with_params_no_state(model.c_str(), cp);
  } catch (const std::exception& e) {
    // A damaged file can make the loader throw (impossible sizes).
    return support::error(support::fmt("Could not load the speech model: {}", e.what()));
  }
  if (!ctx)
    return support::error(support::fmt("Could not load the speech model: {}",
                                       errors.description("the model file was refused")));
  return std::unique_ptr<Recognizer>(
      std::make_unique<WhisperRecognizer>(ctx, small ? small_en_heads : base_en_heads));
}

}  // namespace commands::captions
