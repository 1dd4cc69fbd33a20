// What a drag from another program brings into the view.
//
// A drop reaches the page as its own DOM events, nothing cancelled before its
// handlers (the guard script takes what they leave alone). Below the page:
// - Drag data carries no address but http, https and file into the view
//   (platform/dropped_uris.hpp), so no drop can hand it a javascript:, data:
//   or about: address to load, even in a document the guard script does not
//   reach.
// - No address a drop brought is loaded while the drop is in flight: WebKit
//   itself loads a dropped address in the top frame when nobody took the
//   drop (a frame sandboxed without scripts), and such a load asks the
//   policy check like any other. From the moment the view is handed a drop
//   until the web process has answered a script sent after it (messages to
//   and from it keep their order, so any load the drop started has asked by
//   then) a navigation to an address the drop brought is refused; the
//   page's own navigations go on. Addresses are compared as WebKit loads
//   them: every text the drop may be read as goes through WebKit's own URL
//   parser (gtk_common.hpp), so a drop written in another form (a CR or TAB
//   inside, backslashes, percent-encoding) is still known for what it loads.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumra::shell::gtk {

class GtkWindowImpl;

class Drops {
 public:
  explicit Drops(GtkWindowImpl& window) : window_(window) {}
  Drops(const Drops&) = delete;
  Drops& operator=(const Drops&) = delete;

  // Connects to the view's drag signals, before the view's own handlers.
  void connect(WebKitWebView* view);
  // Whether a navigation to `uri` is one a drop in flight brought.
  bool refuses(const std::string& uri) const;
  // The page process is gone, and every drop it had with it.
  void forget();

 private:
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self);
  static void on_drop_done(GObject* view, GAsyncResult* result, gpointer weak);
  void hold_navigation();
  void keep_addresses(std::string_view text);

  GtkWindowImpl& window_;
  // Drops the view has been handed and not yet finished in the page, the
  // drag they came with (compared, never used) and the addresses it brought.
  int in_flight_ = 0;
  const GdkDragContext* dropping_ = nullptr;
  std::vector<std::string> addresses_;
};

}  // namespace lumra::shell::gtk
