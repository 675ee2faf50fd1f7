/*
 * Finds a viewable window by title in the X server's window tree, reads its size, asks it to close
 * and sends it key presses. The constructor opens the connection, and the private helpers and
 * public methods share it through an untyped pointer cast back by dpy. The id that find returns is
 * what the other calls take. Without a connection, find is empty, size is 0 by 0 and the rest do
 * nothing.
 */
#include "x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <sstream>
#include <vector>

namespace shell_test {

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

std::string title_of(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::string name;
  // The length 1024 counts 32-bit units, so up to 4096 bytes of title are read. A property of
  // another type yields no data, which leaves the name empty.
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

std::optional<unsigned long> search(Display* d, Window w, const std::string& title) {
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<unsigned long> found;
  // Depth first: a child is tested before its own subtree, and the first match ends the loop
  // rather than returning, so the child list is still freed below.
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes attr;
    if (XGetWindowAttributes(d, children[i], &attr) && attr.map_state == IsViewable &&
        title_of(d, children[i]) == title)
      found = children[i];
    else
      found = search(d, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

// Windows come and go while the tree is walked; a vanished one is no failure
// (the default handler would end the test program).
int ignore_errors(Display*, XErrorEvent*) { return 0; }

X11::X11(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  // Xlib keeps one error handler per process, so this covers other connections too. Failed
  // requests then show only in return values.
  XSetErrorHandler(ignore_errors);
}

X11::~X11() {
  if (display_) XCloseDisplay(dpy(display_));
}

std::optional<unsigned long> X11::find(const std::string& title) {
  if (!display_) return std::nullopt;
  return search(dpy(display_), DefaultRootWindow(dpy(display_)), title);
}

std::pair<int, int> X11::size(unsigned long window) {
  XWindowAttributes attr{};
  if (!display_ || !XGetWindowAttributes(dpy(display_), window, &attr)) return {0, 0};
  return {attr.width, attr.height};
}

void X11::request_close(unsigned long window) {
  if (!display_) return;
  Display* d = dpy(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window.
  XSendEvent(d, window, False, NoEventMask, &e);
  // No reply is awaited, so without the flush the request could stay in Xlib's output buffer.
  XFlush(d);
}

void X11::type(unsigned long window, const std::string& keys) {
  if (!display_) return;
  Display* d = dpy(display_);
  XSetInputFocus(d, window, RevertToParent, CurrentTime);
  XWindowAttributes attr{};
  XGetWindowAttributes(d, window, &attr);
  // Moves the pointer to the window's middle, at 400, 300 for an 800 by 600 window.
  XWarpPointer(d, None, window, 0, 0, 0, 0, attr.width / 2, attr.height / 2);
  std::istringstream words(keys);
  for (std::string word; words >> word;) {
    std::vector<KeyCode> chord;
    std::istringstream parts(word);
    for (std::string name; std::getline(parts, name, '+');)
      chord.push_back(XKeysymToKeycode(d, XStringToKeysym(name.c_str())));
    for (KeyCode k : chord) XTestFakeKeyEvent(d, k, True, CurrentTime);
    // Keys are released in reverse, so for "Control_L+q" the q goes up while Control_L is still
    // held.
    for (auto k = chord.rbegin(); k != chord.rend(); ++k)
      XTestFakeKeyEvent(d, *k, False, CurrentTime);
    XSync(d, False);
  }
}

}  // namespace shell_test
