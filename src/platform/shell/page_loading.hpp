// The window's page in its top frame: loads it, tells the page-load state
// machine (platform/page_load.hpp) what the view does and carries out its
// steps, with one timer for whatever it waits for; shows the window's own
// message over the view while the page is not there. The top frame only ever
// shows the page's origin: a load of anything else there is stopped as it
// starts, and a document of anything else that got in (about:blank) is
// replaced by the page.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/page_load.hpp"

namespace lumra::shell::gtk {

class GtkWindowImpl;

class PageLoading {
 public:
  explicit PageLoading(GtkWindowImpl& window);
  PageLoading(const PageLoading&) = delete;
  PageLoading& operator=(const PageLoading&) = delete;

  // The view with the notice laid over it, for the window to hold.
  GtkWidget* wrap(GtkWidget* view);
  // Watches the view's loads and its page process; then loads the page
  // (or waits, when earlier runs' page processes failed at their start).
  void start(WebKitWebView* view);
  // The window is going: no timer of its may fire.
  void stop();

  // The page called the bridge.
  void bridge_called();
  // Whether the top frame's load under way is the window's own of the
  // page's address (until it commits or fails).
  bool loading_page_address() const { return loading_page_address_; }
  // The page's address answered with something that is not the page.
  void not_the_page(const std::string& reason);

 private:
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_progress(GObject*, GParamSpec*, gpointer self);
  static void on_document_read(WebKitUserContentManager*, JSCValue*, gpointer self);

  void apply(platform::PageSteps steps);
  void arm_timer();
  void show_notice(const std::string& text);

  GtkWindowImpl& window_;
  platform::PageLoad machine_;
  guint timer_ = 0;
  bool loading_page_address_ = false;
  GtkWidget* notice_ = nullptr;
  GtkLabel* notice_label_ = nullptr;
};

}  // namespace lumra::shell::gtk
