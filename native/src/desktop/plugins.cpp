/*
 * Builds the plug-ins whose commands the page calls: each factory returns a Plugin holding named
 * handlers, and a handler reads loosely typed JSON arguments and answers through its Responder.
 * Dialog handlers return as soon as the window is shown, so their answer comes later from a GTK
 * signal. Updater handlers hand the network work to a thread pool and answer from there. The two
 * updater commands share `offered_update`, guarded by `update_mutex`: a check stores the offer,
 * and an install accepts only the version stored there.
 */
#include "desktop/plugins.hpp"

#include <atomic>

#include "desktop/app_impl.hpp"
#include "desktop/update.hpp"
#include "support/text.hpp"
#include "support/thread_pool.hpp"

namespace desktop::plugins {

namespace {

// A missing key and a value of another type both give "", so callers treat an empty string as "not
// given" and need no type checks of their own.
std::string str(const support::json::Value& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only a JSON `true` counts; the string "true" or the number 1 reads as false.
bool flag(const support::json::Value& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}
// File names on Linux may hold bytes that are not UTF-8, and dump() throws on those by default.
// The `replace` handler writes U+FFFD instead, so a reply can still be sent, though such a path no
// longer names the same file.
Reply json_reply(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "mp4" -> "*.[mM][pP]4": GTK's patterns are case-sensitive, file names vary.
std::string any_case_pattern(const std::string& ext) {
  // Letters become two-character classes and the glob characters *, ? and [ are bracketed to match
  // literally; other bytes pass unchanged. "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]". The loop
  // variable is unsigned because std::isalpha is undefined for negative values.
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else if (c == '*' || c == '?' || c == '[') {
      p += '[';
      p += static_cast<char>(c);
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const support::json::Value& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  // Malformed entries are skipped rather than failing the whole dialog. The chooser takes
  // ownership of each filter added, so none is freed here.
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, str(f, "name").c_str());
    if (auto e = f.find("extensions"); e != f.end() && e->is_array())
      for (const auto& ext : *e)
        if (ext.is_string())
          gtk_file_filter_add_pattern(filter, any_case_pattern(ext.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

#if MONTAVO_TEST_BUILD
// Takes the oldest queued answer and sends it in place of a dialog. True means `respond` has been
// used and the caller must return without showing anything; on false it is untouched and can still
// be moved from.
bool answer_scripted(App& app, Responder& respond) {
  auto& answers = impl_of(app).scripted_answers;
  if (answers.empty()) return false;
  auto answer = answers.front();
  answers.pop_front();
  respond(json_reply(answer));
  return true;
}
#else
bool answer_scripted(App&, Responder&) { return false; }
#endif

// What the response handler needs after run_chooser has returned. It lives on the heap because the
// user answers long after that stack frame is gone.
struct ChooserCall {
  Responder respond;
  bool multiple = false;
};

// Shows a native open, folder or save chooser and returns at once. The answer is null on cancel,
// an array if `multiple` is in force, otherwise a single path.
void run_chooser(App& app, GtkFileChooserAction action, const support::json::Value& args,
                 Responder respond) {
  if (answer_scripted(app, respond)) return;
  auto& impl = impl_of(app);
  const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  std::string title = str(args, "title");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), GTK_WINDOW(impl.window),
                                  action, save ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  // A save dialog names one target, so `multiple` is ignored there. The same value later decides
  // the shape of the reply: with it set, even one chosen file comes back as a one-element array.
  const bool multiple = !save && flag(args, "multiple");
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  // A folder is simply opened. For "/home/me/a.mp4" a save dialog opens /home/me and proposes the
  // name a.mp4, while an open dialog preselects that file. The error_code overloads turn an
  // unreadable path into "not a folder" instead of an exception.
  if (auto def = str(args, "defaultPath"); !def.empty()) {
    std::filesystem::path p(def);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      // If the parent folder does not exist the chooser keeps its own starting folder, but the
      // name below is still suggested.
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      if (save)
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      else
        gtk_file_chooser_set_filename(chooser, p.c_str());
    }
  }
  // Ownership passes to the signal handler through a raw pointer, since GTK carries only a
  // gpointer and the handler, being a plain function, can capture nothing.
  auto* call = new ChooserCall{std::move(respond), multiple};
  g_signal_connect(native, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
                     // Stays null for every response but ACCEPT, which covers both the Cancel
                     // button and closing the window.
                     nlohmann::json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                       nlohmann::json list = nlohmann::json::array();
                       for (GSList* f = files; f; f = f->next) {
                         // The JSON string copies the name, so GTK's buffer can be freed right
                         // after; the list nodes are freed separately below.
                         list.push_back(static_cast<char*>(f->data));
                         g_free(f->data);
                       }
                       g_slist_free(files);
                       if (call->multiple)
                         result = list;
                       else if (!list.empty())
                         result = list[0];
                     }
                     call->respond(json_reply(result));
                     // A native dialog is not owned by GTK as a top-level window is, so the
                     // reference from its creation is still ours. Dropping it earlier, for
                     // instance on leaving run_chooser, could destroy the dialog while it is open.
                     g_object_unref(dialog);
                   }),
                   call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Shows a modal box with one OK button, or with cancel and OK if `ask` is set. The reply is a
// boolean for `ask` and null otherwise, sent when the box closes.
void message_box(App& app, const support::json::Value& args, Responder respond, bool ask) {
#if MONTAVO_TEST_BUILD
  // GUI tests read the texts of the boxes shown, each followed by a line "---".
  if (const char* log = g_getenv("MONTAVO_TEST_MESSAGE_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n---\n", str(args, "text").c_str());
      std::fclose(f);
    }
  }
#endif
  // Comes after the log above, so boxes answered by a script are logged as well.
  if (answer_scripted(app, respond)) return;
  auto& impl = impl_of(app);
  const std::string kind = str(args, "kind");
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                                          : GTK_MESSAGE_INFO;
  // The question icon is only the default for `ask`: a given kind wins, so kind "info" keeps the
  // info icon.
  if (ask && kind.empty()) type = GTK_MESSAGE_QUESTION;
  const std::string title = str(args, "title"), text = str(args, "text");
  // With a title, the title is the headline and the text goes below it; without one, the text
  // itself is the headline. Both go through "%s" so that a percent sign in them is not read as a
  // format directive.
  GtkWidget* dialog =
      gtk_message_dialog_new(GTK_WINDOW(impl.window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                             "%s", title.empty() ? text.c_str() : title.c_str());
  if (!title.empty())
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  if (ask) {
    std::string cancel = str(args, "cancelLabel"), ok = str(args, "okLabel");
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.empty() ? "Cancel" : cancel.c_str(),
                          GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok.empty() ? "OK" : ok.c_str(), GTK_RESPONSE_OK);
    // Makes Enter choose OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  }
  auto* call = new Responder(std::move(respond));
  g_signal_connect(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        std::unique_ptr<Responder> r(static_cast<Responder*>(data));
        // The handler cannot capture `ask`, so it reads a marker from the dialog object. Closing
        // the window gives a response other than OK and so counts as false.
        const bool asked = g_object_get_data(G_OBJECT(d), "montavo-ask") != nullptr;
        (*r)(asked ? json_reply(response == GTK_RESPONSE_OK) : Reply(std::string("null")));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      call);
  // Set after the handler is connected but before the dialog is shown, so it is in place by the
  // time a response can arrive.
  if (ask) g_object_set_data(G_OBJECT(dialog), "montavo-ask", GINT_TO_POINTER(1));
  gtk_widget_show_all(dialog);
}

}  // namespace

Plugin dialog() {
  Plugin p{"dialog", {}};
  p.commands.push_back({"open", [](App& app, const support::json::Value& args, Responder r) {
                          run_chooser(app,
                                      flag(args, "directory")
                                          ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                          : GTK_FILE_CHOOSER_ACTION_OPEN,
                                      args, std::move(r));
                        }});
  p.commands.push_back({"save", [](App& app, const support::json::Value& args, Responder r) {
                          run_chooser(app, GTK_FILE_CHOOSER_ACTION_SAVE, args, std::move(r));
                        }});
  p.commands.push_back({"message", [](App& app, const support::json::Value& args, Responder r) {
                          message_box(app, args, std::move(r), false);
                        }});
  p.commands.push_back({"ask", [](App& app, const support::json::Value& args, Responder r) {
                          message_box(app, args, std::move(r), true);
                        }});
#if MONTAVO_TEST_BUILD
  // Answers are appended to one queue that choosers and boxes share, first in, first out. After
  // ["/tmp/a.mp4", true], a save followed by an ask gets the path and then true, so the list must
  // follow the order in which dialogs appear.
  p.commands.push_back({"script", [](App& app, const support::json::Value& args, Responder r) {
                          auto it = args.find("answers");
                          if (it == args.end() || !it->is_array())
                            return r(support::error("dialog:script needs a list of answers"));
                          for (const auto& a : *it) impl_of(app).scripted_answers.push_back(a);
                          r(std::string("null"));
                        }});
#endif
  return p;
}

Plugin fs() {
  Plugin p{"fs", {}};
  p.commands.push_back({"exists", [](App& app, const support::json::Value& args, Responder r) {
                          const std::string path = str(args, "path");
                          if (path.empty()) return r(support::error("fs:exists needs a path"));
                          // The scope is asked before the disk, so a path outside it gets an error
                          // and not a hint about whether it exists.
                          if (!app.fs_scope().allows(path))
                            return r(support::error(support::fmt("forbidden path: {}", path)));
                          std::error_code ec;
                          // With an error_code, a failed lookup such as an unsearchable folder
                          // reports false instead of throwing.
                          r(json_reply(std::filesystem::exists(path, ec)));
                        }});
  return p;
}

// Tries GIO's default handler first and xdg-open second; the error text carries both failures.
// Success means that a launch was accepted, not that the target was displayed.
support::Result<void> open_with_system(const std::string& target) {
#if MONTAVO_TEST_BUILD
  // GUI tests see what would have been opened, without a browser.
  if (const char* log = g_getenv("MONTAVO_TEST_OPENER_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%s\n", target.c_str());
      std::fclose(f);
      return {};
    }
  }
#endif
  std::string uri = target;
  if (!target.empty() && target.front() == '/') {
    GFile* file = g_file_new_for_path(target.c_str());
    gchar* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // The message is copied before the error is cleared; GLib requires the pointer to be null again
  // before the second call can use it.
  std::string first = error ? error->message : "unknown error";
  g_clear_error(&error);
  // The arguments go straight to the program without a shell, so spaces or quotes in the URI need
  // no escaping here.
  const gchar* argv[] = {"xdg-open", uri.c_str(), nullptr};
  if (g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                    nullptr, nullptr, &error))
    return {};
  std::string second = error ? error->message : "unknown error";
  g_clear_error(&error);
  return support::error(support::fmt("Failed to open {}: {}; {}", target, first, second));
}

Plugin opener() {
  Plugin p{"opener", {}};
  p.commands.push_back({"open_url", [](App&, const support::json::Value& args, Responder r) {
                          const std::string url = str(args, "url");
                          // Returns null if the text does not begin with a valid scheme, so
                          // "example/page" is refused. The string is only tested for presence and
                          // freed at once.
                          gchar* scheme = g_uri_parse_scheme(url.c_str());
                          const bool ok = scheme != nullptr;
                          g_free(scheme);
                          if (!ok) return r(support::error(support::fmt("not a URL: {}", url)));
                          auto res = open_with_system(url);
                          r(res ? Reply(std::string("null")) : Reply(std::move(res).take_error()));
                        }});
  p.commands.push_back({"open_path", [](App&, const support::json::Value& args, Responder r) {
                          const std::string path = str(args, "path");
                          // The leading slash is also what makes open_with_system treat the target
                          // as a file.
                          if (path.empty() || path.front() != '/')
                            return r(
                                support::error(support::fmt("not an absolute path: {}", path)));
                          auto res = open_with_system(path);
                          r(res ? Reply(std::string("null")) : Reply(std::move(res).take_error()));
                        }});
  return p;
}

Plugin process() {
  Plugin p{"process", {}};
  p.commands.push_back({"restart", [](App& app, const support::json::Value&, Responder r) {
                          // The reply must go out first, as the restart ends the process that
                          // would send it.
                          r(std::string("null"));
                          app.restart();
                        }});
  return p;
}

// Both strings are copied into the handlers, which outlive this call. A check has to succeed in
// finding a newer version before download_and_install has anything to work on.
Plugin updater(std::string endpoint, std::string public_key) {
  Plugin p{"updater", {}};
  p.commands.push_back(
      {"check", [endpoint](App& app, const support::json::Value&, Responder r) {
         // Network work never runs on the main loop.
         if (endpoint.empty()) return r(support::error("updates are not configured in this build"));
         // The job may outlive this handler, so everything is captured by copy except `app`, which
         // must therefore live until the pool has finished the job.
         support::blocking_pool().post([&app, endpoint, r, current = app.config().version] {
           auto manifest = update::fetch_manifest(endpoint);
           if (!manifest) return r(support::error(manifest.error()));
           auto newer = update::newer_than(*manifest, current);
           if (!newer) return r(support::error(newer.error()));
           nlohmann::json answer = nullptr;
           // An empty optional means up to date, and the page gets null; a failed comparison was
           // already reported as an error above.
           if (*newer) {
             const auto& m = **newer;
             answer = {{"version", m.version}, {"currentVersion", current}};
             if (!m.pub_date.empty()) answer["date"] = m.pub_date;
             if (!m.notes.empty()) answer["body"] = m.notes;
             // This runs on a pool thread while an install command may be reading the offer. The
             // lock ends with this block, before the reply, so a page that reacts at once finds
             // the offer stored.
             std::lock_guard lock(impl_of(app).update_mutex);
             // The URL and signature are kept here and left out of the reply; the page only ever
             // names a version.
             impl_of(app).offered_update = nlohmann::json{{"version", m.version},
                                                          {"notes", m.notes},
                                                          {"pub_date", m.pub_date},
                                                          {"url", m.url},
                                                          {"signature", m.signature}};
           }
           r(json_reply(answer));
         });
       }});
  p.commands.push_back(
      {"download_and_install",
       [public_key](App& app, const support::json::Value& args, Responder r) {
         const std::string version = str(args, "version"), channel = str(args, "channel");
         std::optional<nlohmann::json> offered;
         {
           // Copies the offer so that the lock is not held while it is examined or during the
           // download.
           std::lock_guard lock(impl_of(app).update_mutex);
           offered = impl_of(app).offered_update;
         }
         if (!offered || (*offered)["version"] != version)
           return r(support::error(support::fmt("no update to version {} is on offer", version)));
         update::Manifest m;
         m.version = (*offered)["version"];
         m.url = (*offered)["url"];
         m.signature = (*offered)["signature"];
         support::blocking_pool().post([&app, m, channel, public_key, r] {
           // The callbacks capture locals of this job by reference. That works because install()
           // calls them before it returns, on this same thread.
           update::Progress progress;
           progress.started = [&](std::optional<std::uint64_t> length) {
             nlohmann::json e{{"event", "Started"}};
             // The key is left out when the server did not announce a size, so a page cannot rely
             // on it for a percentage.
             if (length) e["contentLength"] = *length;
             if (!channel.empty()) app.emit(channel, e.dump());
           };
           progress.chunk = [&](std::uint64_t n) {
             if (!channel.empty())
               app.emit(channel, nlohmann::json{{"event", "Progress"}, {"chunkLength", n}}.dump());
           };
           auto result = update::install(m, public_key, app.executable(), progress);
           if (!result) return r(support::error(result.error()));
           // Sent only after the executable has been replaced, and before the reply; a failed
           // install ends with an error and no such event.
           if (!channel.empty()) app.emit(channel, R"({"event":"Finished"})");
           r(std::string("null"));
         });
       }});
  return p;
}

}  // namespace desktop::plugins
