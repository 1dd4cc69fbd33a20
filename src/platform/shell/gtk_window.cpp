#include "platform/shell/gtk_window.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "embedded.hpp"

namespace lumra::shell::gtk {

namespace {

// Turns a WebKit feature on or off by its identifier; false when this
// WebKit does not know it.
bool set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  bool found = false;
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(feature), identifier) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, enabled ? TRUE : FALSE);
      found = true;
    }
  }
  webkit_feature_list_unref(all);
  return found;
}

// What the menu may offer: editing, the clipboard, spelling and the page's
// own history. Opening or saving a link, an image, a frame or media would
// load it outside the navigation guard and the download check.
bool menu_action_kept(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_BOLD:
    case WEBKIT_CONTEXT_MENU_ACTION_ITALIC:
    case WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE:
      return true;
    default:
      return false;
  }
}

// Removes every item whose action is not kept, submenus included; answers
// whether anything but separators is left.
bool prune_menu(WebKitContextMenu* menu) {
  bool any = false;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    WebKitContextMenu* submenu = webkit_context_menu_item_get_submenu(item);
    WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    bool keep = menu_action_kept(action) && (submenu == nullptr || prune_menu(submenu));
    if (!keep)
      webkit_context_menu_remove(menu, item);
    else if (!webkit_context_menu_item_is_separator(item))
      any = true;
  }
  g_list_free(items);
  return any;
}

}  // namespace

GtkWindowImpl::GtkWindowImpl(WindowHost& host, WindowSpec window_spec)
    : host_(host), spec_(std::move(window_spec)), loading_(*this), drops_(*this), downloads_(*this), bridge_(*this) {}

std::expected<void, std::string> GtkWindowImpl::build(GtkApplication* app) {
  content_ = webkit_user_content_manager_new();
  std::vector<const gchar*> allow;
  for (const auto& pattern : spec_.init_script_allow_list) allow.push_back(pattern.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(spec_.init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             spec_.init_script_allow_list.empty() ? nullptr : allow.data(), nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // The window's own guard script, in every document of every frame, in a
  // world of its own (page/guard.js says what it does), after the sanitizer
  // it uses in the same script.
  const std::string guard_script =
      std::string(embedded::dompurify_js()) + "\n" + std::string(embedded::guard_js());
  WebKitUserScript* guard =
      webkit_user_script_new_for_world(guard_script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kGuardWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, guard);
  webkit_user_script_unref(guard);
  if (!bridge_.connect(content_)) return std::unexpected(std::string("IPC handler nelze zaregistrovat"));

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (host_.mock_capture_devices()) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  // No connection or name lookup ahead of a load: a link the guard refuses
  // must not reach its host at all, not even by a hover or a click.
  for (const char* feature : {"LinkPreconnect", "LinkPreconnectEarlyHints", "LinkDNSPrefetch"})
    if (!set_feature(settings, feature, false)) note(std::string("[shell] WebKit nezná volbu ") + feature);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), "enable-dns-prefetching"))
    g_object_set(settings, "enable-dns-prefetching", FALSE, nullptr);
  // PDF documents carry scripts of their own (alerts, prompts under the
  // page's name); the built-in viewer is off, so a PDF is never shown here.
  if (!set_feature(settings, "PDFJSViewer", false)) note("[shell] WebKit nezná volbu PDFJSViewer");
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);
  g_signal_connect(view_, "grab-broken-event", G_CALLBACK(on_grab_broken), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  drops_.connect(view_);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view_)));

  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_decorated(window_, spec_.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(window_, spec_.resizable ? TRUE : FALSE);
  requested_w_ = static_cast<int>(spec_.width);
  requested_h_ = static_cast<int>(spec_.height);
  gtk_window_set_default_size(window_, requested_w_, requested_h_);
  if (spec_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window_), loading_.wrap(GTK_WIDGET(view_)));
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  downloads_.start(web_context_);
  gtk_widget_show_all(GTK_WIDGET(window_));
  loading_.start(view_);
  return {};
}

bool GtkWindowImpl::shows_allowed_page() const {
  auto parts = scheme_and_host(webkit_web_view_get_uri(view_));
  if (!parts || parts->scheme != "https" || parts->host != spec_.ipc_host) return false;
  return (parts->port == -1 ? 443 : parts->port) == spec_.ipc_port;
}

// ---------------------------------------------------------------- Window

std::expected<void, std::string> GtkWindowImpl::set_logical_size(double width, double height) {
  if (!alive()) return gone();
  requested_w_ = static_cast<int>(width);
  requested_h_ = static_cast<int>(height);
  gtk_window_resize(window_, requested_w_, requested_h_);
  return {};
}

std::expected<void, std::string> GtkWindowImpl::center() {
  if (!alive()) return gone();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                   : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::unexpected(std::string("žádný monitor"));
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int w = requested_w_, h = requested_h_;
  if (w <= 0 || h <= 0) gtk_window_get_size(window_, &w, &h);
  gtk_window_move(window_, area.x + std::max(0, (area.width - w) / 2), area.y + std::max(0, (area.height - h) / 2));
  return {};
}

std::expected<bool, std::string> GtkWindowImpl::is_maximized() {
  if (!alive()) return gone();
  return gtk_window_is_maximized(window_) != FALSE;
}

std::expected<double, std::string> GtkWindowImpl::scale_factor() {
  if (!alive()) return gone();
  return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

std::expected<void, std::string> GtkWindowImpl::set_always_on_top(bool on) {
  if (!alive()) return gone();
  gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
  return {};
}

std::expected<void, std::string> GtkWindowImpl::unminimize() {
  if (!alive()) return gone();
  gtk_window_deiconify(window_);
  return {};
}

std::expected<void, std::string> GtkWindowImpl::show() {
  if (!alive()) return gone();
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

std::expected<void, std::string> GtkWindowImpl::set_focus() {
  if (!alive()) return gone();
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return {};
}

std::expected<void, std::string> GtkWindowImpl::eval(std::string_view script) {
  if (!alive()) return gone();
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  return {};
}

std::expected<void, std::string> GtkWindowImpl::close() {
  if (!alive()) return gone();
  gtk_window_close(window_);
  return {};
}

void GtkWindowImpl::end() {
  if (alive()) gtk_widget_destroy(GTK_WIDGET(window_));
}

std::optional<Answer> GtkWindowImpl::window_command(std::string_view name) {
  if (!alive()) return Answer(std::unexpected(gone().error()));
  if (name == "close") {
    gtk_window_close(window_);
  } else if (name == "minimize") {
    gtk_window_iconify(window_);
  } else if (name == "toggle_maximize") {
    if (gtk_window_is_maximized(window_))
      gtk_window_unmaximize(window_);
    else
      gtk_window_maximize(window_);
  } else if (name == "start_dragging") {
    start_dragging();
  } else {
    return std::nullopt;
  }
  return Answer(nlohmann::ordered_json(nullptr));
}

// Moves the window with the pointer while the press that asked for it is
// still held; with no button down there is nothing to follow, and the
// request is ignored.
void GtkWindowImpl::start_dragging() {
  if (!have_press_ || !press_still_held()) {
    have_press_ = false;
    return;
  }
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                             static_cast<gint>(press_y_), press_time_);
}

// The release may have gone to another window or a grab; ask the pointer.
bool GtkWindowImpl::press_still_held() const {
  if (press_button_ < 1 || press_button_ > 5) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (gdk_window == nullptr || pointer == nullptr) return false;
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  return (mask & (GDK_BUTTON1_MASK << (press_button_ - 1))) != 0;
}

// ---------------------------------------------------------------- navigation

// The top frame's answer: HTML of the page is shown; anything else is a
// download, except the page's own address answering with it, which is tried
// again instead.
gboolean GtkWindowImpl::decide_response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
  // No content: nothing to show or save, the view stays as it is.
  if (shown_in_top_frame(response) || status == 204 || status == 205) return FALSE;
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (loading_.loading_page_address() || (uri != nullptr && webkit_address(uri) == webkit_address(spec_.url))) {
    // The page's own address answering with a file is not the page and
    // not a download either: the page is tried again later.
    const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    loading_.not_the_page(std::string("Adresa stránky poslala místo stránky soubor (") + (mime ? mime : "?") + ").");
    return TRUE;
  }
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri_c = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string uri = uri_c ? uri_c : "";
  // What a drop brought is never loaded, whoever asks while the drop is
  // handed to the page (the view itself does, for a drop nobody took, on a
  // document that runs no scripts); the page's own navigations go on.
  if (self->drops_.refuses(uri)) {
    note("[guard] LMR315 upuštěná adresa se nenačítá: " + uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    self->instead_of_new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Frames of the page may show these two; WebKit does not say here which
  // frame asks, and the top frame is held to the page's origin when its
  // load starts (page_loading.hpp).
  if (uri == "about:blank" || uri == "about:srcdoc") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link the page clicks to a file it made itself (blob: of its origin,
  // data:) is a download; such a load in the top frame is stopped as it
  // starts, like any other address outside the page.
  if ((uri.starts_with("blob:") || uri.starts_with("data:")) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      self->shows_allowed_page() && self->download_allowed(uri_c)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (self->guard_allows(uri))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() asks here, a link with a target of its own in the policy
// check; either way no window opens.
GtkWidget* GtkWindowImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (self->alive() && uri != nullptr && *uri != '\0' && g_strcmp0(uri, "about:blank") != 0)
    self->instead_of_new_window(uri);
  return nullptr;
}

// New windows never open. A file of the page's own opened in one (an
// export, an attachment) is saved as a download; a document there is
// refused with a line (downloads.cpp); the guard logs a foreign address.
void GtkWindowImpl::instead_of_new_window(const std::string& uri) {
  if (shows_allowed_page() && download_allowed(uri.c_str()) && !uri.starts_with("data:"))
    downloads_.save_new_window(uri);
  else if (guard_allows(uri))
    note("[shell] Nové okno se neotevírá: " + uri);
}

gboolean GtkWindowImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->spec_.grant_microphone || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_audio_device(media) &&
      !webkit_user_media_permission_is_for_video_device(media) && self->shows_allowed_page()) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) {
  // TRUE keeps an empty menu from showing at all.
  return prune_menu(menu) ? FALSE : TRUE;
}

// ---------------------------------------------------------------- window events

gboolean GtkWindowImpl::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (event->width == self->last_w_ && event->height == self->last_h_) return FALSE;
  self->last_w_ = event->width;
  self->last_h_ = event->height;
  if (self->spec_.on_event) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(self->window_));
    WindowEvent e{WindowEvent::Kind::resized, static_cast<std::uint32_t>(event->width * scale),
                  static_cast<std::uint32_t>(event->height * scale)};
    self->spec_.on_event(*self, e);
  }
  return FALSE;
}

gboolean GtkWindowImpl::on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (event->button == self->press_button_) self->have_press_ = false;
  return FALSE;
}

// A press is the view's only while the view holds the pointer: once a grab
// of the toolkit's takes it (a drag and drop started in the page, a list's
// popup), the release goes there, and a button held later may be a press
// elsewhere.
gboolean GtkWindowImpl::on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer data) {
  static_cast<GtkWindowImpl*>(data)->have_press_ = false;
  return FALSE;
}

gboolean GtkWindowImpl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->have_press_ = true;
    self->press_button_ = event->button;
    self->press_x_ = event->x_root;
    self->press_y_ = event->y_root;
    self->press_time_ = event->time;
  }
  return FALSE;
}

void GtkWindowImpl::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  g_signal_handlers_disconnect_by_data(widget, self);
  // Downloads still under way end with the window, leaving nothing behind.
  self->downloads_.end_all();
  self->loading_.stop();
  if (self->view_) {
    g_signal_handlers_disconnect_by_data(self->view_, self);
    g_signal_handlers_disconnect_by_data(self->view_, &self->loading_);
    g_signal_handlers_disconnect_by_data(self->view_, &self->drops_);
  }
  if (self->content_) {
    g_signal_handlers_disconnect_by_data(self->content_, &self->bridge_);
    g_signal_handlers_disconnect_by_data(self->content_, &self->loading_);
    g_object_unref(self->content_);
    self->content_ = nullptr;
  }
  if (self->web_context_) {
    g_signal_handlers_disconnect_by_data(self->web_context_, &self->downloads_);
    g_object_unref(self->web_context_);
    self->web_context_ = nullptr;
  }
  self->window_ = nullptr;
  self->view_ = nullptr;
  // Release the object from the loop's next idle turn, after this emission.
  auto* keep = new std::shared_ptr<GtkWindowImpl>(self->shared_from_this());
  self->host_.forget(self->spec_.label);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, keep,
      [](gpointer p) { delete static_cast<std::shared_ptr<GtkWindowImpl>*>(p); });
}

}  // namespace lumra::shell::gtk
