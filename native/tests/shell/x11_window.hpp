#pragma once
// Just enough of Xlib for the window tests, kept out of the test sources
// (Xlib's macros clash with the test framework's names).
#include <optional>
#include <string>
#include <utility>

namespace shell_test {

class X11 {
 public:
  explicit X11(const std::string& display);
  ~X11();
  X11(const X11&) = delete;
  X11& operator=(const X11&) = delete;
  bool connected() const { return display_ != nullptr; }

  // A mapped window whose title (_NET_WM_NAME) is `title`.
  std::optional<unsigned long> find(const std::string& title);
  std::pair<int, int> size(unsigned long window);
  // What the window manager's close button sends: WM_DELETE_WINDOW.
  void request_close(unsigned long window);
  // Focuses the window and types the keys (X key names, "Control_L+q" for a
  // chord) as real key presses.
  void type(unsigned long window, const std::string& keys);

 private:
  void* display_ = nullptr;
};

}  // namespace shell_test
