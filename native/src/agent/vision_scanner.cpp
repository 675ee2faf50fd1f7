// The platform frame scanner: Tesseract's text lines and OpenCV's frontal-face
// Haar cascade, each instance owned by one analysis.
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>
#include <mutex>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "agent/vision.hpp"
#include "support/text.hpp"

namespace agent::vision {

namespace {

// Lines that Tesseract itself rates below this (0..100) are noise: texture,
// faces or edges read as letters. The platform recogniser answers only lines
// it takes for text, so they are not passed on.
constexpr float kMinLineConfidence = 50;

class LinuxScanner final : public FrameScanner {
 public:
  support::Result<void> init() {
    // Recognition as read, without the word lists that correct it.
    std::vector<std::string> names{"load_system_dawg", "load_freq_dawg"};
    std::vector<std::string> values{"0", "0"};
    if (ocr_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) !=
        0)
      return support::error("the text recognition data (eng) could not be loaded");
    ocr_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    ocr_.SetVariable("user_defined_dpi", "96");
    ocr_.SetVariable("debug_file", "/dev/null");
    if (!faces_.load(MONTAVO_FACE_CASCADE))
      return support::error("the face detector could not be loaded");
    return {};
  }

  support::Result<Scan> scan(const std::filesystem::path& picture) override {
    cv::Mat image = cv::imread(picture.string(), cv::IMREAD_GRAYSCALE);
    if (image.empty())
      return support::error(support::fmt("{} could not be read as a picture",
                                         support::path_text(picture.filename())));
    Scan out;
    const double w = image.cols, h = image.rows;

    // Tesseract's OpenMP workers spin while they wait for each other: on a busy
    // machine that made one small frame take seconds, where one thread reads it
    // in milliseconds. Its loops ask for their own thread counts, so only
    // making every parallel region of this thread inactive keeps them on it.
    omp_set_max_active_levels(0);
    ocr_.SetImage(image.data, image.cols, image.rows, 1, static_cast<int>(image.step));
    if (ocr_.Recognize(nullptr) != 0) return support::error("text recognition failed");
    std::unique_ptr<tesseract::ResultIterator> it(ocr_.GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
      do {
        if (it->Confidence(tesseract::RIL_TEXTLINE) < kMinLineConfidence) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        int l = 0, t = 0, r = 0, b = 0;
        if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) continue;
        out.texts.emplace_back(text.get(), Box{l / w, t / h, r / w, b / h});
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    ocr_.Clear();

    cv::Mat equalized;
    cv::equalizeHist(image, equalized);
    std::vector<cv::Rect> found;
    faces_.detectMultiScale(equalized, found, 1.1, 5, 0, cv::Size(24, 24));
    for (const auto& f : found)
      out.faces.push_back({f.x / w, f.y / h, (f.x + f.width) / w, (f.y + f.height) / h});
    return out;
  }

 private:
  tesseract::TessBaseAPI ocr_;
  cv::CascadeClassifier faces_;
};

}  // namespace

support::Result<std::unique_ptr<FrameScanner>> make_scanner() {
  // The same holds for OpenCV's worker pool, which all analyses would share:
  // an analysis is the unit that runs in parallel, each on its own thread.
  static std::once_flag sequential;
  std::call_once(sequential, [] { cv::setNumThreads(0); });
  auto scanner = std::make_unique<LinuxScanner>();
  if (auto ok = scanner->init(); !ok) return std::move(ok).take_error();
  return std::unique_ptr<FrameScanner>(std::move(scanner));
}

}  // namespace agent::vision
