// Files dragged onto the window reach the page as drag-and-drop events with
// absolute paths, and the drop does not navigate the view. The test process
// itself is the drag source (a GTK window offering a URI list); the pointer is
// moved with the XTest extension, as a user's hand would.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "webdriver.hpp"

namespace fs = std::filesystem;
using gui::Json;

// GTK, GDK and fontconfig keep their caches until the process ends; this test
// process initialises GTK, so the leak check ignores allocations made there.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libfontconfig.so\nleak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\nleak:libpango\nleak:libcairo\nleak:libX11.so\nleak:libgio-2.0.so\n"
         "leak:libdbus-1.so\nleak:libatk\n";
}

namespace {

void pump(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    usleep(5000);
  }
}

}  // namespace

TEST(DragAndDrop, DroppedFilesArriveAsEventsWithAbsolutePaths) {
  ::setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  gui::Display display;
  const fs::path dir = fs::temp_directory_path() / ("montavo-drag-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  const std::vector<std::string> files = {(dir / "clip a.mp4").string(), (dir / "b.mov").string()};
  for (const auto& f : files) std::ofstream(f) << "x";

  gui::Session session(MONTAVO_DESKTOP_HOST,
                       {"--data-dir", (dir / "data").string(), "--automation"});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(
      gui::wait_until([&] { return session.execute("return !!window.__MONTAVO__").get<bool>(); },
                      std::chrono::seconds(10)));
  session.execute(
      "window.__drags = [];"
      "window.__MONTAVO__.listen('montavo://drag-drop', e => window.__drags.push(e));");

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(source), 150, 150);
  gtk_window_move(GTK_WINDOW(source), 1240, 40);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                  gpointer user) {
                     const auto* paths = static_cast<const std::vector<std::string>*>(user);
                     std::vector<gchar*> uris;
                     for (const auto& p : *paths)
                       uris.push_back(g_filename_to_uri(p.c_str(), nullptr, nullptr));
                     uris.push_back(nullptr);
                     gtk_selection_data_set_uris(data, uris.data());
                     for (gchar* u : uris) g_free(u);
                   }),
                   const_cast<std::vector<std::string>*>(&files));
  bool mapped = false;
  g_signal_connect(source, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) {
                     *static_cast<bool*>(flag) = true;
                     return FALSE;
                   }),
                   &mapped);
  gtk_widget_show_all(source);
  // The X server shows the source window before the pointer presses on it.
  for (int i = 0; i < 2000 && !mapped; ++i) pump(5);
  ASSERT_TRUE(mapped) << "the drag source never appeared";

  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  auto move = [&](int px, int py) {
    XTestFakeMotionEvent(x, -1, px, py, CurrentTime);
    XFlush(x);
    pump(15);
  };
  move(1310, 110);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XFlush(x);
  pump(50);
  for (int i = 0; i <= 40; ++i)
    move(1310 - i * 20, 110 + i * 8);  // ends at (510, 430), over the page
  // The page has seen the drag come in before the button lets go.
  Json seen;
  for (int i = 0; i < 500 && seen.empty(); ++i) {
    pump(20);
    seen = session.execute("return window.__drags.filter(e => e.type == 'enter')");
  }
  ASSERT_FALSE(seen.empty()) << "the page never saw the drag enter";
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  pump(500);

  Json drags;
  ASSERT_TRUE(gui::wait_until(
      [&] {
        drags = session.execute("return window.__drags");
        return !drags.empty() && drags.back()["type"] == "drop";
      },
      std::chrono::seconds(10)))
      << drags.dump();
  EXPECT_EQ(drags.front()["type"], "enter") << drags.dump();
  const Json& drop = drags.back();
  EXPECT_EQ(drop["paths"], Json(files));
  EXPECT_GT(drop["position"]["x"].get<int>(), 0);
  EXPECT_GT(drop["position"]["y"].get<int>(), 0);
  EXPECT_EQ(session.url(), "montavo://localhost/index.html");
  gtk_widget_destroy(source);
  session.end();
  fs::remove_all(dir);
}
