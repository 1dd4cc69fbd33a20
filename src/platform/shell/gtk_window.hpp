// One window of the GTK backend: a GtkWindow holding a WebKitWebView, with
// the window's own message over the view while the page is not shown.
//
// The window itself decides what its view may navigate to and open (the
// navigation guard, new windows, what the top frame shows); its rooms do the
// rest: page_loading.hpp brings the page in, drops.hpp and downloads.hpp
// handle what comes from outside the page and what the page saves, and
// bridge_messages.hpp answers the page's IPC. All of it on the loop's thread.
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/shell/bridge_messages.hpp"
#include "platform/shell/downloads.hpp"
#include "platform/shell/drops.hpp"
#include "platform/shell/gtk_common.hpp"
#include "platform/shell/page_loading.hpp"
#include "platform/shell/shell.hpp"

namespace lumra::shell::gtk {

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(WindowHost& host, WindowSpec window_spec);
  ~GtkWindowImpl() override = default;

  std::expected<void, std::string> build(GtkApplication* app);

  // Window
  std::string label() const override { return spec_.label; }
  std::expected<void, std::string> set_logical_size(double width, double height) override;
  std::expected<void, std::string> center() override;
  std::expected<bool, std::string> is_maximized() override;
  std::expected<double, std::string> scale_factor() override;
  std::expected<void, std::string> set_always_on_top(bool on) override;
  std::expected<void, std::string> unminimize() override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> eval(std::string_view script) override;
  std::expected<void, std::string> close() override;

  // Ends the window at once, as closing it does (downloads under way end
  // and leave nothing behind).
  void end();

  // The shell's own window commands; none for a name that is not one.
  std::optional<Answer> window_command(std::string_view name);

  // For the rooms.
  bool alive() const { return window_ != nullptr; }
  WebKitWebView* view() const { return view_; }
  const WindowSpec& window_spec() const { return spec_; }
  WindowHost& host() const { return host_; }
  PageLoading& loading() { return loading_; }
  Drops& drops() { return drops_; }
  // Whether the view's current address is an https page of the allowed origin.
  bool shows_allowed_page() const;
  bool download_allowed(const char* uri) const {
    return uri != nullptr && spec_.download_allowed && spec_.download_allowed(uri);
  }
  bool guard_allows(const std::string& uri) const {
    return spec_.navigation_guard ? spec_.navigation_guard(uri) : false;
  }

 private:
  static std::unexpected<std::string> gone() { return std::unexpected(std::string("Okno už neexistuje.")); }

  void start_dragging();
  bool press_still_held() const;
  void instead_of_new_window(const std::string& uri);

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  gboolean decide_response(WebKitResponsePolicyDecision* decision);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  WindowHost& host_;
  WindowSpec spec_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  int requested_w_ = 0, requested_h_ = 0;
  int last_w_ = -1, last_h_ = -1;
  bool have_press_ = false;
  guint press_button_ = 0;
  double press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  PageLoading loading_;
  Drops drops_;
  Downloads downloads_;
  BridgeMessages bridge_;
};

}  // namespace lumra::shell::gtk
