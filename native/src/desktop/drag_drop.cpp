/*
 * Turns GTK's drag signals on the web view into enter, over, leave and drop events for the page.
 * The first motion of a drag requests the URI list, and its arrival sends "enter"; a drop requests
 * the list again, and that arrival sends "drop". The handlers share state in App::Impl:
 * drag_inside marks a drag in progress, drop_pending tells the data handler which of the two
 * requests it is answering, and drag_paths holds the last list received.
 */
#include "desktop/app_impl.hpp"

namespace desktop {

namespace {

// Drag and drop: files dropped on the window become events with their
// absolute paths; WebKit never sees them, so a drop cannot navigate the view.
void emit_drag(App::Impl& impl, const char* type, int x, int y) {
  // Takes the paths from impl.drag_paths, so callers must fill or clear that list before they
  // emit.
  nlohmann::json payload{
      {"type", type}, {"paths", impl.drag_paths}, {"position", {{"x", x}, {"y", y}}}};
  // File names on Linux may hold bytes that are not UTF-8. The replace handler substitutes those,
  // where the default one would throw out of a GTK callback.
  impl.self->emit("montavo://drag-drop",
                  payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
  std::vector<std::string> out;
  // The result is null when the selection holds no URIs; the loop then does nothing, g_strfreev
  // accepts null, and the list comes back empty.
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    // URIs that name no local file, such as http ones, convert to null and are left out.
    if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  return out;
}

// Only files dragged in from outside are taken over; drags inside the page stay
// the page's own (HTML drag and drop).
bool external_file_drag(GdkDragContext* ctx) {
  // GTK knows the source widget only for drags that began in this process.
  if (gtk_drag_get_source_widget(ctx)) return false;
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

}  // namespace

void connect_drag_and_drop(App::Impl& impl) {
  GtkWidget* w = GTK_WIDGET(impl.view);
  g_signal_connect(w, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                  guint time, gpointer data) -> gboolean {
                     auto* impl = static_cast<App::Impl*>(data);
                     if (!external_file_drag(ctx)) return FALSE;
                     // Only the first motion asks for the data; later ones report "over" with the
                     // paths already received. Clearing the list here keeps the files of an
                     // earlier drag out of this one.
                     if (!impl->drag_inside) {
                       impl->drag_inside = true;
                       impl->drag_paths.clear();
                       impl->drop_x = x;
                       impl->drop_y = y;
                       gtk_drag_get_data(widget, ctx,
                                         gdk_atom_intern_static_string("text/uri-list"), time);
                     } else {
                       emit_drag(*impl, "over", x, y);
                     }
                     // Returning TRUE claims the drag, and GTK then expects a status for each
                     // motion; without it the source would not be told that a copy is accepted.
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   &impl);
  g_signal_connect(w, "drag-leave",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                     auto* impl = static_cast<App::Impl*>(data);
                     // GTK sends a leave right before a drop as well; the drop
                     // handler resets the state itself.
                     g_idle_add(
                         +[](gpointer d) -> gboolean {
                           auto* impl = static_cast<App::Impl*>(d);
                           // By the time this idle callback runs, a drop has either set
                           // drop_pending or already cleared drag_inside, so "leave" goes out only
                           // when the pointer really left.
                           if (impl->drag_inside && !impl->drop_pending) {
                             impl->drag_inside = false;
                             // The position sent is the one stored when the drag entered, since
                             // later motions do not store theirs.
                             emit_drag(*impl, "leave", impl->drop_x, impl->drop_y);
                           }
                           return G_SOURCE_REMOVE;
                         },
                         impl);
                   }),
                   &impl);
  g_signal_connect(w, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                  guint time, gpointer data) -> gboolean {
                     auto* impl = static_cast<App::Impl*>(data);
                     if (!external_file_drag(ctx)) return FALSE;
                     // Must be set before the data is requested, or the data handler would take
                     // the reply for an "enter".
                     impl->drop_pending = true;
                     impl->drop_x = x;
                     impl->drop_y = y;
                     gtk_drag_get_data(widget, ctx, gdk_atom_intern_static_string("text/uri-list"),
                                       time);
                     return TRUE;
                   }),
                   &impl);
  g_signal_connect(w, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y,
                                  GtkSelectionData* sel, guint, guint time, gpointer data) {
                     auto* impl = static_cast<App::Impl*>(data);
                     if (!external_file_drag(ctx)) return;
                     // Keeps the web view's own handler from processing the same data and
                     // finishing the drag itself.
                     g_signal_stop_emission_by_name(widget, "drag-data-received");
                     impl->drag_paths = uri_list_paths(sel);
                     if (impl->drop_pending) {
                       emit_drag(*impl, "drop", x, y);
                       impl->drop_pending = false;
                       impl->drag_inside = false;
                       impl->drag_paths.clear();
                       // Success is TRUE and delete is FALSE: the source is told that the drop
                       // worked and that it must keep its files.
                       gtk_drag_finish(ctx, TRUE, FALSE, time);
                     } else {
                       emit_drag(*impl, "enter", x, y);
                     }
                   }),
                   &impl);
}

}  // namespace desktop
