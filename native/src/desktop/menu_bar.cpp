// The menu model rendered as the window's GTK menu bar, and what its items do.
#include "desktop/app_impl.hpp"

namespace desktop {

namespace {
// Ties one widget to what it does. The item is a copy, so the widget keeps working when the menu
// model is changed before the next render.
struct MenuAction {
  App::Impl* impl;
  MenuItem item;
};

void activate_predefined(App::Impl& impl, MenuItem::Predefined which) {
  using P = MenuItem::Predefined;
  // Editing commands are run by the web view, which applies them to whatever has the focus in the
  // page.
  auto edit = [&](const char* command) {
    webkit_web_view_execute_editing_command(impl.view, command);
  };
  switch (which) {
    case P::quit:
      impl.handle_exit(std::nullopt);
      break;
    case P::close_window:
      impl.close_requested();
      break;
    case P::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      break;
    case P::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      break;
    case P::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      break;
    case P::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      break;
    case P::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      break;
    case P::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case P::minimize:
      gtk_window_iconify(GTK_WINDOW(impl.window));
      break;
    case P::fullscreen: {
      GdkWindow* w = gtk_widget_get_window(impl.window);
      // The state is read from the window itself, so the toggle stays right when the window
      // manager changed it. A window not yet realized has no GdkWindow and counts as not
      // fullscreen.
      if (w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(GTK_WINDOW(impl.window));
      else
        gtk_window_fullscreen(GTK_WINDOW(impl.window));
      break;
    }
    case P::about:
      gtk_show_about_dialog(GTK_WINDOW(impl.window), "program-name",
                            impl.config.product_name.c_str(), "version",
                            impl.config.version.c_str(), nullptr);
      break;
    case P::none:
      break;
  }
}

// Calls itself for the children of a submenu, so menus can nest to any depth. impl.accel must
// exist already, because entries register their keys in it.
GtkWidget* build_menu_item(App::Impl& impl, const MenuItem& item) {
  if (item.kind == MenuItem::Kind::separator) return gtk_separator_menu_item_new();
  GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
  if (item.kind == MenuItem::Kind::submenu) {
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), impl.accel);
    for (const auto& child : item.items)
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_menu_item(impl, child));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    return widget;
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  std::string accel = item.accelerator;
  // A key set in the model wins over these defaults.
  if (accel.empty() && item.kind == MenuItem::Kind::predefined) {
    // Editing keys stay with the page; only window-level actions get keys.
    if (item.predefined == MenuItem::Predefined::quit) accel = "CmdOrCtrl+Q";
    if (item.predefined == MenuItem::Predefined::close_window) accel = "CmdOrCtrl+W";
  }
  // Empty or unreadable accelerator text leaves the entry without a key, but it still works by
  // mouse.
  if (auto gtk = gtk_accelerator(accel); !gtk.empty()) {
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(gtk.c_str(), &key, &mods);
    // gtk_accelerator_parse reports text it cannot read by setting the key to 0.
    if (key)
      gtk_widget_add_accelerator(widget, "activate", impl.accel, key, mods, GTK_ACCEL_VISIBLE);
  }
  auto* action = new MenuAction{&impl, item};
  // The signal connection owns the action: the destroy callback deletes it when the handler goes
  // away with its widget, so it must not be freed elsewhere.
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        auto* a = static_cast<MenuAction*>(data);
        if (a->item.kind == MenuItem::Kind::predefined)
          return activate_predefined(*a->impl, a->item.predefined);
        // Each registered handler gets the id and has to pick out the items it knows.
        for (auto& fn : a->impl->on_menu) fn(*a->impl->self, a->item.id);
      }),
      action, +[](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); },
      GConnectFlags{});
  return widget;
}
}  // namespace

// Rebuilds the whole bar from the model, so a change to the model shows only after another call.
void App::Impl::render_menu() {
  // Without the container there is nowhere to put a bar; the model is kept for a later call.
  if (!box) return;
  if (menubar) gtk_widget_destroy(menubar);
  // The old group has to leave the window, or its shortcuts would pile up beside the new ones. The
  // unref gives back the reference held from its creation.
  if (accel) {
    gtk_window_remove_accel_group(GTK_WINDOW(window), accel);
    g_object_unref(accel);
  }
  accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);
  menubar = gtk_menu_bar_new();
  for (const auto& item : menu)
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), build_menu_item(*this, item));
  gtk_box_pack_start(GTK_BOX(box), menubar, FALSE, FALSE, 0);
  // Packing puts the bar after the children already in the box; moving it to position 0 returns it
  // to the top on each render.
  gtk_box_reorder_child(GTK_BOX(box), menubar, 0);
  gtk_widget_show_all(menubar);
}

}  // namespace desktop
