#pragma once
// A small but complete whisper.cpp model file (ggml format, F16 weights) with
// deterministic weights: it loads, makes states and runs full recognitions like
// a real model. The encoder is pseudo-random; the decoder ignores the sound and
// says the same short script every time (timestamp, "Captions make short videos
// better.", timestamp at 30 s, end), so a recognition ends after one window
// with words to clean. Tests and the benchmark write one instead of
// downloading a real model.
//
//   test_common::write_whisper_model(dir / "ggml-base.en-q5_1.bin");            // tiny
//   test_common::write_whisper_model(path, test_common::WhisperDims::base());   // base size
#include <sched.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_common {

struct WhisperDims {
  std::int32_t n_vocab = 51864;  // English-only vocabulary with timestamp tokens
  std::int32_t n_audio_ctx = 1500;
  std::int32_t n_audio_state = 64;
  std::int32_t n_audio_head = 8;
  std::int32_t n_audio_layer = 4;
  std::int32_t n_text_ctx = 448;
  std::int32_t n_text_state = 64;  // must equal n_audio_state
  std::int32_t n_text_head = 8;    // the base English alignment heads need 8 heads ...
  std::int32_t n_text_layer = 6;   // ... and 6 text layers
  std::int32_t n_mels = 80;

  // The dimensions of the base English model.
  static WhisperDims base() {
    WhisperDims d;
    d.n_audio_state = d.n_text_state = 512;
    d.n_audio_layer = d.n_text_layer = 6;
    d.n_audio_head = d.n_text_head = 8;
    return d;
  }
};

namespace whisper_model_detail {

inline std::uint16_t half(float f) {
  std::uint32_t x;
  std::memcpy(&x, &f, 4);
  std::uint32_t sign = (x >> 16) & 0x8000u;
  std::int32_t exp = static_cast<std::int32_t>((x >> 23) & 0xff) - 127 + 15;
  std::uint32_t mant = x & 0x7fffffu;
  if (exp <= 0) return static_cast<std::uint16_t>(sign);  // tiny values flush to zero
  if (exp >= 31) return static_cast<std::uint16_t>(sign | 0x7c00u);
  return static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13));
}

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path)
      : out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw std::runtime_error("cannot write " + path.string());
  }
  void i32(std::int32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void u32(std::uint32_t v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void f32(float v) { out_.write(reinterpret_cast<const char*>(&v), 4); }
  void bytes(const std::string& s) { out_.write(s.data(), static_cast<std::streamsize>(s.size())); }

  // One tensor: dims in ggml order (fastest first). kind: random, one or zero;
  // `set` may then replace single values (by flat index).
  enum class Fill { random, one, zero };
  void tensor(const std::string& name, std::vector<std::int32_t> dims, bool f16, Fill fill,
              const std::function<void(std::size_t, float&)>& set = {}) {
    i32(static_cast<std::int32_t>(dims.size()));
    i32(static_cast<std::int32_t>(name.size()));
    i32(f16 ? 1 : 0);
    std::size_t n = 1;
    for (std::int32_t d : dims) {
      i32(d);
      n *= static_cast<std::size_t>(d);
    }
    bytes(name);
    std::vector<char> buf(n * (f16 ? 2 : 4));
    for (std::size_t i = 0; i < n; ++i) {
      float v = fill == Fill::one ? 1.0f : fill == Fill::zero ? 0.0f : next();
      if (set) set(i, v);
      if (f16) {
        std::uint16_t h = half(v);
        std::memcpy(&buf[i * 2], &h, 2);
      } else {
        std::memcpy(&buf[i * 4], &v, 4);
      }
    }
    out_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  }
  void finish() {
    out_.flush();
    if (!out_) throw std::runtime_error("model write failed");
  }

 private:
  float next() {  // uniform in [-0.05, 0.05)
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return (static_cast<float>(state_ >> 40) / 16777216.0f - 0.5f) * 0.1f;
  }
  std::ofstream out_;
  std::uint64_t state_ = 0x5eed;
};

}  // namespace whisper_model_detail

// Writes the model file; throws std::runtime_error when it cannot.
inline void write_whisper_model(const std::filesystem::path& path, const WhisperDims& d = {}) {
  using whisper_model_detail::Writer;
  using Fill = Writer::Fill;
  Writer w(path);
  w.u32(0x67676d6c);  // "ggml"
  for (std::int32_t v : {d.n_vocab, d.n_audio_ctx, d.n_audio_state, d.n_audio_head, d.n_audio_layer,
                         d.n_text_ctx, d.n_text_state, d.n_text_head, d.n_text_layer, d.n_mels})
    w.i32(v);
  w.i32(1);  // ftype: F16

  // Mel filters: overlapping bands over the 201 FFT bins.
  const std::int32_t n_fft = 201;
  w.i32(d.n_mels);
  w.i32(n_fft);
  for (std::int32_t m = 0; m < d.n_mels; ++m)
    for (std::int32_t k = 0; k < n_fft; ++k) {
      std::int32_t centre = 1 + m * (n_fft - 2) / d.n_mels;
      std::int32_t dist = k > centre ? k - centre : centre - k;
      w.f32(dist <= 2 ? 0.5f - 0.2f * static_cast<float>(dist) : 0.0f);
    }

  // The text tokens (the special and timestamp tokens above them the library
  // names itself): word pieces with a leading space, so each reads as a word.
  const std::int32_t n_text_tokens = 50256;
  const std::int32_t script_first = 1000;
  const std::vector<std::string> script_words{" Captions", " make",   " short",
                                              " videos",   " better", "."};
  w.i32(n_text_tokens);
  for (std::int32_t i = 0; i < n_text_tokens; ++i) {
    // The library looks the blank token up by its text, at its usual id.
    std::string token =
        i < 26     ? std::string(1, static_cast<char>('a' + i))
        : i == 220 ? " "
        : i >= script_first && i < script_first + static_cast<std::int32_t>(script_words.size())
            ? script_words[static_cast<std::size_t>(i - script_first)]
        : i % 3 == 0 ? ","
                     : " w" + std::to_string(i);
    w.u32(static_cast<std::uint32_t>(token.size()));
    w.bytes(token);
  }

  const std::int32_t as = d.n_audio_state, ts = d.n_text_state;
  w.tensor("encoder.positional_embedding", {as, d.n_audio_ctx}, false, Fill::random);
  w.tensor("encoder.conv1.weight", {3, d.n_mels, as}, true, Fill::random);
  w.tensor("encoder.conv1.bias", {1, as}, false, Fill::zero);
  w.tensor("encoder.conv2.weight", {3, as, as}, true, Fill::random);
  w.tensor("encoder.conv2.bias", {1, as}, false, Fill::zero);
  w.tensor("encoder.ln_post.weight", {as}, false, Fill::one);
  w.tensor("encoder.ln_post.bias", {as}, false, Fill::zero);
  auto block = [&](const std::string& p, std::int32_t s, bool cross) {
    const Fill out = cross ? Fill::zero : Fill::random;  // decoder blocks add nothing
    w.tensor(p + "mlp_ln.weight", {s}, false, Fill::one);
    w.tensor(p + "mlp_ln.bias", {s}, false, Fill::zero);
    w.tensor(p + "mlp.0.weight", {s, 4 * s}, true, Fill::random);
    w.tensor(p + "mlp.0.bias", {4 * s}, false, Fill::zero);
    w.tensor(p + "mlp.2.weight", {4 * s, s}, true, out);
    w.tensor(p + "mlp.2.bias", {s}, false, Fill::zero);
    for (const std::string& a : cross ? std::vector<std::string>{"attn", "cross_attn"}
                                      : std::vector<std::string>{"attn"}) {
      w.tensor(p + a + "_ln.weight", {s}, false, Fill::one);
      w.tensor(p + a + "_ln.bias", {s}, false, Fill::zero);
      w.tensor(p + a + ".query.weight", {s, s}, true, Fill::random);
      w.tensor(p + a + ".query.bias", {s}, false, Fill::zero);
      w.tensor(p + a + ".key.weight", {s, s}, true, Fill::random);
      w.tensor(p + a + ".value.weight", {s, s}, true, Fill::random);
      w.tensor(p + a + ".value.bias", {s}, false, Fill::zero);
      w.tensor(p + a + ".out.weight", {s, s}, true, out);
      w.tensor(p + a + ".out.bias", {s}, false, Fill::zero);
    }
  };
  for (std::int32_t i = 0; i < d.n_audio_layer; ++i)
    block("encoder.blocks." + std::to_string(i) + ".", as, false);
  // The decoder's blocks add nothing (their output weights are zero), so the
  // last hidden state is the normalised sum of the token and position
  // embeddings. Position p points along dimension p, and the token to say at
  // step p has a large weight there: the script, whatever was heard.
  const std::int32_t eot = 50256, beg = 50363;
  std::vector<std::int32_t> script{beg};
  for (std::size_t k = 0; k < script_words.size(); ++k)
    script.push_back(script_first + static_cast<std::int32_t>(k));
  script.push_back(beg + 1500);  // <|30.00|>: the window is done
  script.push_back(eot);
  const auto last_step = static_cast<std::int32_t>(script.size()) - 1;
  w.tensor("decoder.positional_embedding", {ts, d.n_text_ctx}, false, Fill::zero,
           [&](std::size_t i, float& v) {
             auto pos = static_cast<std::int32_t>(i) / ts, dim = static_cast<std::int32_t>(i) % ts;
             if (dim == std::min(pos, last_step)) v = 20.0f;
           });
  w.tensor("decoder.token_embedding.weight", {ts, d.n_vocab}, true, Fill::random,
           [&](std::size_t i, float& v) {
             auto token = static_cast<std::int32_t>(i) / ts,
                  dim = static_cast<std::int32_t>(i) % ts;
             if (dim <= last_step && script[static_cast<std::size_t>(dim)] == token) v = 2.0f;
           });
  w.tensor("decoder.ln.weight", {ts}, false, Fill::one);
  w.tensor("decoder.ln.bias", {ts}, false, Fill::zero);
  for (std::int32_t i = 0; i < d.n_text_layer; ++i)
    block("decoder.blocks." + std::to_string(i) + ".", ts, true);
  w.finish();
}

// Keeps the calling thread (and the threads and programs it starts) on the
// first `n` CPUs it may use while it lives. Recognition spreads over every CPU
// it is given, and its threads wait for each other at every step: on a machine
// busy with other tests that turns a second into a minute.
class FewCpus {
 public:
  explicit FewCpus(int n = 2) {
    CPU_ZERO(&old_);
    if (sched_getaffinity(0, sizeof old_, &old_) != 0) return;
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < n; ++cpu)
      if (CPU_ISSET(cpu, &old_)) {
        CPU_SET(cpu, &few);
        ++kept;
      }
    active_ = sched_setaffinity(0, sizeof few, &few) == 0;
  }
  ~FewCpus() {
    if (active_) sched_setaffinity(0, sizeof old_, &old_);
  }
  FewCpus(const FewCpus&) = delete;
  FewCpus& operator=(const FewCpus&) = delete;

 private:
  cpu_set_t old_;
  bool active_ = false;
};

}  // namespace test_common
