// GTK 3 + WebKitGTK 4.1 backend of the shell: GtkApplication for the event
// loop and the single instance over D-Bus, one WebKitWebView per window, IPC
// through a script message handler with reply.
//
// IPC message (from the page script): "<key>:" followed by JSON
// {"cmd": text, "args": object}. Answer: the JSON text {"ok":true,"value":…}
// or {"ok":false,"error":"text"}. A message from a view that does not show an
// https page of the allowed origin (host and port), or without the key, gets
// no answer and a "[guard]" line. Payloads and answers are never logged.
//
// Downloads go ahead only as WindowSpec::download_allowed says, into a file
// that WindowSpec::download_file creates and whose mode the finished file
// keeps; the context menu offers nothing that opens or saves a link.
//
// What comes from outside the page: a drop reaches the page as its own DOM
// events, nothing cancelled before its handlers; what they leave alone never
// loads or edits anything in the view, and no address a drop brought is
// loaded while the drop is in flight; drag data carries no address but
// http, https and file into the view. Pasted markup loads nothing from
// elsewhere. No link is preconnected or prefetched. The top frame shows
// HTML of the page's origin only (PDFs and other files are downloads), and
// never WebKit's error page: while the page is not shown the window shows a
// message of its own over the view and loads the page again at a slowing
// pace (platform/reload_pacer.hpp).
#include "platform/shell/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include "base/json_read.hpp"
#include "base/log.hpp"
#include "platform/child_process.hpp"
#include "platform/download_files.hpp"
#include "platform/dropped_uris.hpp"
#include "platform/paths.hpp"
#include "platform/reload_pacer.hpp"

namespace lumra::shell {

namespace {

constexpr std::size_t kMaxMessageBytes = 16u * 1024u * 1024u;
constexpr const char* kHandlerName = "lumra";

// Every document of every frame runs this in a script world of its own,
// before the page's scripts and out of their reach. It acts only after the
// page's own listeners have had the event (a listener it adds to the window
// for the bubbling phase of that very event, so it runs last), and only when
// they left the default alone:
// - A drag from outside the page (another program) is taken everywhere, so
//   that the view's own handling of the drop (loading a dropped address,
//   writing dropped text into a field) never follows; the page still gets
//   every event with the data, nothing cancelled before it. Local files
//   dropped on a file field go into the field, as the user's choice; the
//   drop event hides file addresses from the page, so any address it shows
//   means the drop is not files alone. A drag the page itself started (text
//   moved within its own field) is left to the view.
// - Markup pasted into an editable part goes in without anything that would
//   load from elsewhere (images, backgrounds, posters, styles, frames): only
//   addresses of the page's own origin are kept.
constexpr const char* kGuardWorld = "lumra-guard";
constexpr const char* kPageGuardScript = R"JS((function () {
  var ownDrag = false;
  function last(e, act) {
    function settle(ev) {
      window.removeEventListener(e.type, settle, false);
      if (ev === e && !e.defaultPrevented) act(e);
    }
    window.addEventListener(e.type, settle, false);
  }
  function onFileField(e) {
    var t = e.target;
    return t instanceof HTMLInputElement && t.type === 'file' && !t.disabled;
  }
  function filesOnly(e) {
    var dt = e.dataTransfer;
    return !!dt && dt.getData('text/uri-list') === '' && dt.getData('URL') === '';
  }
  function cancel(e) { e.preventDefault(); }
  window.addEventListener('dragstart', function () { ownDrag = true; }, true);
  window.addEventListener('dragend', function () { ownDrag = false; }, true);
  function hold(e) { if (!ownDrag && !onFileField(e)) last(e, cancel); }
  window.addEventListener('dragenter', hold, true);
  window.addEventListener('dragover', hold, true);
  window.addEventListener('drop', function (e) {
    if (!ownDrag && !(onFileField(e) && filesOnly(e))) last(e, cancel);
    ownDrag = false;  // also when the drag's source went away without its dragend
  }, true);

  var origin = location.origin;
  function ownAddress(text) {
    try { return new URL(text, document.baseURI).origin === origin && origin !== 'null'; } catch (x) { return false; }
  }
  function ownSet(text) {
    return text.split(',').every(function (part) {
      var url = part.trim().split(/\s+/)[0];
      return url === '' || ownAddress(url);
    });
  }
  // SVG animations can set an address once inserted.
  var dropped = {SCRIPT: 1, STYLE: 1, LINK: 1, META: 1, BASE: 1, IFRAME: 1, FRAME: 1, FRAMESET: 1, OBJECT: 1,
                 EMBED: 1, APPLET: 1, NOSCRIPT: 1, TEMPLATE: 1, PORTAL: 1, SET: 1, ANIMATE: 1, ANIMATEMOTION: 1,
                 ANIMATETRANSFORM: 1, ANIMATECOLOR: 1};
  // A style, and on an SVG element any presentation attribute (fill, filter,
  // mask, clip-path, marker, cursor), is read as CSS and loads whatever its
  // url() names: it stays when every url() names the page's own origin or a
  // fragment of the pasted markup (a gradient), and nothing else can load.
  var svg = 'http://www.w3.org/2000/svg';
  function cssLoadsForeign(value) {
    var rest = value.replace(/url\s*\(\s*(['"]?)([^'"()\s\\]*)\1\s*\)/gi, function (all, quote, target) {
      return ownAddress(target) ? '' : all;
    });
    return /url\s*\(|image-set|image\s*\(|@import|\\/i.test(rest);
  }
  function cleanElement(el) {
    for (var i = el.attributes.length - 1; i >= 0; i--) {
      var name = el.attributes[i].name.toLowerCase(), value = el.attributes[i].value;
      var link = el.localName === 'a' || el.localName === 'area';
      var keep;
      if (name.indexOf('on') === 0) keep = false;
      else if (name === 'style') keep = !cssLoadsForeign(value);
      else if (el.namespaceURI === svg && cssLoadsForeign(value)) keep = false;
      else if (name === 'srcset' || name === 'imagesrcset') keep = ownSet(value);
      else if (link && name === 'href') keep = /^\s*(https?|mailto):/i.test(value) || ownAddress(value);
      else if (/^(src|href|xlink:href|poster|background|data|action|formaction|lowsrc|dynsrc|ping|codebase|manifest|longdesc|profile|archive|icon|itemtype)$/.test(name))
        keep = ownAddress(value);
      else keep = true;
      if (!keep) el.removeAttribute(el.attributes[i].name);
    }
  }
  function cleanMarkup(html) {
    var t = document.implementation.createHTMLDocument('').createElement('template');
    t.innerHTML = html;
    var all = t.content.querySelectorAll('*');
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (dropped[el.tagName.toUpperCase()] || el.localName === 'style' || el.localName === 'script') el.remove();
      else cleanElement(el);
    }
    return t.innerHTML;
  }
  window.addEventListener('paste', function (e) {
    // Into a text field goes text only; into an editable part, whatever it
    // holds next to the caret (a picture, a button) may be the target.
    var t = e.target, a = document.activeElement;
    if (a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement) return;
    if (!(t && t.isContentEditable) && !(a && a.isContentEditable) && document.designMode !== 'on') return;
    last(e, function () {
      var html = e.clipboardData ? e.clipboardData.getData('text/html') : '';
      if (!html) return;
      e.preventDefault();
      document.execCommand('insertHTML', false, cleanMarkup(html));
    });
  }, true);
})();)JS";

// Data kept on a WebKitDownload.
constexpr const char* kReservedKey = "lumra-reserved-file";
constexpr const char* kStagingKey = "lumra-staging-folder";
constexpr const char* kStagingLockKey = "lumra-staging-lock";
constexpr const char* kFailedKey = "lumra-download-failed";
constexpr const char* kNewWindowKey = "lumra-new-window";

std::filesystem::path download_folder();
void discard_download(WebKitDownload* download);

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

// ---------------------------------------------------------------- helpers

template <class T>
struct GObjectRef {
  T* ptr = nullptr;
  GObjectRef() = default;
  explicit GObjectRef(T* p, bool take = true) : ptr(p) {
    if (ptr && !take) g_object_ref(ptr);
  }
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
};

// The way from any thread into the event loop, open while the loop runs.
// Work is queued as a source of the main context, never run by the caller:
// GLib would run it on a thread that finds the context free (any thread once
// the loop has ended), and WebKit objects belong to the loop's thread.
// After close() work is refused; the caller drops it on its own thread.
class LoopGate {
 public:
  // Queues fn for the loop; false, with fn left to the caller, once closed.
  bool post(std::function<void()>& fn) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    auto* heap = new std::function<void()>(std::move(fn));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
    return true;
  }
  // Runs fn now on the loop's thread, else queues it; false once closed.
  bool run_or_post(std::function<void()> fn) {
    if (on_loop_thread()) {
      fn();
      return true;
    }
    bool queued = post(fn);
    return queued;  // fn, when refused, is destroyed here, outside the lock
  }
  // Called when the loop has returned, on its thread.
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  static bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

 private:
  std::mutex mutex_;
  bool open_ = true;
};

struct SchemeHost {
  std::string scheme, host;
  int port = -1;  // -1: none written
};

std::optional<SchemeHost> scheme_and_host(const char* uri) {
  if (uri == nullptr) return std::nullopt;
  GError* error = nullptr;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, &error);
  if (parsed == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  SchemeHost out;
  if (const char* s = g_uri_get_scheme(parsed)) out.scheme = s;
  if (const char* h = g_uri_get_host(parsed)) out.host = h;
  out.port = g_uri_get_port(parsed);
  g_uri_unref(parsed);
  for (auto& c : out.scheme) c = g_ascii_tolower(c);
  for (auto& c : out.host) c = g_ascii_tolower(c);
  return out;
}

bool same_bytes_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string envelope_ok(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json e;
  e["ok"] = true;
  e["value"] = value;
  return e.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string envelope_error(const std::string& text) {
  nlohmann::ordered_json e;
  e["ok"] = false;
  e["error"] = text;
  return e.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A pending reply to the page. Only touched on the loop's thread; released
// there too, whichever thread drops the last reference. Dropped after the
// loop has ended, it is left as it is: its objects belong to the ended loop
// and the process is ending.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::shared_ptr<LoopGate> gate;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c, std::shared_ptr<LoopGate> g)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))), gate(std::move(g)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    auto* r = reply;
    auto* c = context;
    (void)gate->run_or_post([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void send(const std::string& envelope) {
    JSCValue* value = jsc_value_new_string(context, envelope.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

class GtkShell;

// ---------------------------------------------------------------- window

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
 public:
  GtkWindowImpl(GtkShell& shell, WindowSpec window_spec) : shell_(shell), spec_(std::move(window_spec)) {}
  ~GtkWindowImpl() override = default;

  std::expected<void, std::string> build(GtkApplication* app);

  std::string label() const override { return spec_.label; }

  std::expected<void, std::string> set_logical_size(double width, double height) override {
    if (!alive()) return gone();
    requested_w_ = static_cast<int>(width);
    requested_h_ = static_cast<int>(height);
    gtk_window_resize(window_, requested_w_, requested_h_);
    return {};
  }

  std::expected<void, std::string> center() override {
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

  std::expected<bool, std::string> is_maximized() override {
    if (!alive()) return gone();
    return gtk_window_is_maximized(window_) != FALSE;
  }

  std::expected<double, std::string> scale_factor() override {
    if (!alive()) return gone();
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  }

  std::expected<void, std::string> set_always_on_top(bool on) override {
    if (!alive()) return gone();
    gtk_window_set_keep_above(window_, on ? TRUE : FALSE);
    return {};
  }

  std::expected<void, std::string> unminimize() override {
    if (!alive()) return gone();
    gtk_window_deiconify(window_);
    return {};
  }

  std::expected<void, std::string> show() override {
    if (!alive()) return gone();
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }

  std::expected<void, std::string> set_focus() override {
    if (!alive()) return gone();
    gtk_window_present(window_);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }

  std::expected<void, std::string> eval(std::string_view script) override {
    if (!alive()) return gone();
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  }

  std::expected<void, std::string> close() override {
    if (!alive()) return gone();
    gtk_window_close(window_);
    return {};
  }

  // The shell's own window commands.
  std::optional<Answer> window_command(std::string_view name) {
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

  WebKitWebView* view() const { return view_; }
  const WindowSpec& window_spec() const { return spec_; }

 private:
  bool alive() const { return window_ != nullptr; }
  static std::unexpected<std::string> gone() { return std::unexpected(std::string("Okno už neexistuje.")); }

  // Moves the window with the pointer while the press that asked for it is
  // still held; with no button down there is nothing to follow, and the
  // request is ignored.
  void start_dragging() {
    if (!have_press_ || !press_still_held()) {
      have_press_ = false;
      return;
    }
    gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                               static_cast<gint>(press_y_), press_time_);
  }

  // The release may have gone to another window or a grab; ask the pointer.
  bool press_still_held() const {
    if (press_button_ < 1 || press_button_ > 5) return false;
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window_)));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (gdk_window == nullptr || pointer == nullptr) return false;
    GdkModifierType mask{};
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
    return (mask & (GDK_BUTTON1_MASK << (press_button_ - 1))) != 0;
  }

  // ---- signal handlers
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_grab_broken(GtkWidget*, GdkEventGrabBroken*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_download_failed(WebKitDownload* download, GError*, gpointer);
  static void on_download_finished(WebKitDownload* download, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self);
  void hold_navigation_for_drop();
  static void on_drop_done(GObject* view, GAsyncResult* result, gpointer weak);
  static void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                                    gpointer);
  bool is_dropped_address(const std::string& uri) const;
  void keep_dropped_addresses(std::string_view text);

  // ---- the page in the top frame
  void load_page();
  void schedule_reload(const std::string& reason);
  void watch_load();
  void stop_watching();
  static void on_load_bound(GtkWindowImpl& self);
  void say_why(const std::string& reason, std::chrono::milliseconds delay);
  void show_notice(const std::string& text);
  void hide_notice();
  bool is_page_address(const char* uri) const;
  void instead_of_new_window(const std::string& uri);

  bool download_allowed(const char* uri) const {
    return uri != nullptr && spec_.download_allowed && spec_.download_allowed(uri);
  }
  void refuse_download(WebKitDownload* download, const char* uri, const std::string& why) {
    note("[guard] LMR314 stahování zrušeno (" + why + "): " + std::string(uri ? uri : ""));
    webkit_download_cancel(download);
  }
  void refuse_download(WebKitDownload* download, const char* uri) {
    refuse_download(download, uri, download_allowed(uri) ? "okno neukazuje stránku" : "adresa mimo " + spec_.ipc_host);
  }
  void forget_download(WebKitDownload* download);
  static void on_destroy(GtkWidget*, gpointer self);

  bool view_shows_allowed_page() const {
    auto parts = scheme_and_host(webkit_web_view_get_uri(view_));
    if (!parts || parts->scheme != "https" || parts->host != spec_.ipc_host) return false;
    return (parts->port == -1 ? 443 : parts->port) == spec_.ipc_port;
  }

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);

  GtkShell& shell_;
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
  // Drops the view has been handed and not yet finished in the page, the
  // drag they came with (compared, never used) and the addresses it brought.
  int drops_in_flight_ = 0;
  const GdkDragContext* dropping_ = nullptr;
  std::vector<std::string> dropped_addresses_;
  // Whether the top frame's last committed document is the page; the
  // reload that is queued, the bound of the load under way (timer ids, 0:
  // none) and the pace of the reloads the window makes itself.
  bool page_shown_ = false;
  guint reload_timer_ = 0;
  std::chrono::milliseconds reload_delay_{0};
  bool reload_reason_missing_ = false;
  guint bound_timer_ = 0;
  std::chrono::milliseconds bound_{0};
  bool committed_ = false;  // the top frame's load under way has committed
  bool own_load_ = false;   // ... and is one the window started itself
  bool own_load_expected_ = false;
  platform::ReloadPacer pacer_;
  // Whether the top frame's load under way is one the window started of the
  // page's own address (until it commits or fails).
  bool loading_page_address_ = false;
  GtkWidget* notice_ = nullptr;        // the window's own message, over the view
  GtkLabel* notice_label_ = nullptr;
  // Downloads under way, so that closing the window leaves none half made.
  std::vector<WebKitDownload*> downloads_;
};

// ---------------------------------------------------------------- shell

class GtkShell final : public Shell {
 public:
  GtkShell(const Settings& settings, Hooks hooks) : settings_(settings), hooks_(std::move(hooks)) {}

  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowSpec window_spec) override {
    if (windows_.count(window_spec.label)) return std::unexpected("okno " + window_spec.label + " už existuje");
    auto window = std::make_shared<GtkWindowImpl>(*this, std::move(window_spec));
    if (auto built = window->build(app_); !built) return std::unexpected(built.error());
    windows_[window->label()] = window;
    return window;
  }

  std::shared_ptr<Window> window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

  void post(std::function<void()> fn) override { (void)gate_->post(fn); }

  void exit(int code) override {
    std::function<void()> fn = [this, code] {
      exit_code_ = code;
      std::vector<std::shared_ptr<GtkWindowImpl>> open;
      for (auto& [label, w] : windows_) open.push_back(w);
      for (auto& w : open) (void)w->close();
      g_application_quit(G_APPLICATION(app_));
    };
    (void)gate_->post(fn);
  }

  const std::shared_ptr<LoopGate>& gate() const { return gate_; }
  bool mock_capture_devices() const { return settings_.mock_capture_devices; }

  void forget(const std::string& label) { windows_.erase(label); }

  bool dispatch(Request request) {
    if (!hooks_.on_command) return false;
    return hooks_.on_command(std::move(request));
  }

  std::expected<int, std::string> run(const std::vector<std::string>& argv);

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* cmdline, gpointer self);
  static void on_startup(GApplication*, gpointer self);

  void first_launch();

  Settings settings_;
  Hooks hooks_;
  GtkApplication* app_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  std::shared_ptr<LoopGate> gate_ = std::make_shared<LoopGate>();
  bool started_ = false;
  int exit_code_ = 0;
};

// ---------------------------------------------------------------- window impl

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
  WebKitUserScript* drop_guard =
      webkit_user_script_new_for_world(kPageGuardScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kGuardWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, drop_guard);
  webkit_user_script_unref(drop_guard);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(on_message), this);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName, nullptr))
    return std::unexpected(std::string("IPC handler nelze zaregistrovat"));

  view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  if (shell_.mock_capture_devices()) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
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
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // Both run before the view's own handlers: the first keeps the data for
  // the drop, the second performs it.
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  web_context_ = WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_view_get_context(view_)));
  g_signal_connect(web_context_, "download-started", G_CALLBACK(on_download_started), this);

  window_ = GTK_WINDOW(gtk_application_window_new(app));
  gtk_window_set_title(window_, spec_.title.c_str());
  gtk_window_set_decorated(window_, spec_.decorated ? TRUE : FALSE);
  gtk_window_set_resizable(window_, spec_.resizable ? TRUE : FALSE);
  requested_w_ = static_cast<int>(spec_.width);
  requested_h_ = static_cast<int>(spec_.height);
  gtk_window_set_default_size(window_, requested_w_, requested_h_);
  if (spec_.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  // The window's own message lies over the view while the page is not
  // shown: no document takes the page's place for it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  notice_ = gtk_event_box_new();
  GtkWidget* label = gtk_label_new(nullptr);
  notice_label_ = GTK_LABEL(label);
  gtk_label_set_line_wrap(notice_label_, TRUE);
  gtk_label_set_justify(notice_label_, GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(notice_label_, 60);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_container_add(GTK_CONTAINER(notice_), label);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "* { background-color: #f3f5f8; color: #1d2633; font-size: 13pt; }", -1,
                                  nullptr);
  for (GtkWidget* w : {notice_, label})
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), notice_);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  platform::sweep_unfinished_downloads(download_folder());
  gtk_widget_show_all(GTK_WIDGET(window_));
  show_notice("Načítám stránku asistenta…");
  load_page();
  return {};
}

// Media types compare without case.
bool same_type(const char* a, const char* b) { return a != nullptr && g_ascii_strcasecmp(a, b) == 0; }

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition == nullptr) return false;
  while (*disposition == ' ' || *disposition == '\t') ++disposition;
  return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// The top frame shows HTML documents only. Whatever else it is sent to (a
// PDF under any of its types, plain text, a picture, a file of no known
// type, an attachment) is a download, which the download rules then judge:
// it never takes the page's place.
bool shown_in_top_frame(WebKitURIResponse* response) {
  const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  return (same_type(mime, "text/html") || same_type(mime, "application/xhtml+xml")) && !is_attachment(response);
}

// An address in one comparable form: scheme and host in lower case, the
// port when not the scheme's own, the path ("/" when empty) and the query;
// empty when it does not parse.
std::string address_key(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (parsed == nullptr) return {};
  auto lower = [](const char* text) {
    std::string out = text ? text : "";
    for (auto& c : out) c = g_ascii_tolower(c);
    return out;
  };
  std::string key = lower(g_uri_get_scheme(parsed)) + "://" + lower(g_uri_get_host(parsed));
  const int port = g_uri_get_port(parsed);
  if (port != -1 && !(port == 443 && key.starts_with("https:")) && !(port == 80 && key.starts_with("http:")))
    key += ":" + std::to_string(port);
  const char* path = g_uri_get_path(parsed);
  key += (path && *path) ? path : "/";
  if (const char* query = g_uri_get_query(parsed)) key += std::string("?") + query;
  g_uri_unref(parsed);
  return key;
}

gboolean GtkWindowImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return FALSE;
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
    const guint status = response ? webkit_uri_response_get_status_code(response) : 0;
    // No content: nothing to show or save, the view stays as it is.
    if (shown_in_top_frame(response) || status == 204 || status == 205) return FALSE;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
    if (self->loading_page_address_ || self->is_page_address(request ? webkit_uri_request_get_uri(request) : nullptr)) {
      // The page's own address answering with a file is not the page and
      // not a download either: the page is tried again later.
      const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
      webkit_policy_decision_ignore(decision);
      self->schedule_reload(std::string("Adresa stránky poslala místo stránky soubor (") + (mime ? mime : "?") +
                            ").");
      return TRUE;
    }
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri_c = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string uri = uri_c ? uri_c : "";
  // What a drop brought is never loaded, whoever asks while the drop is
  // handed to the page (the view itself does, for a drop nobody took, on a
  // document that runs no scripts); the page's own navigations go on.
  if (self->drops_in_flight_ > 0 && self->is_dropped_address(uri)) {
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
  // load starts (on_load_changed).
  if (uri == "about:blank" || uri == "about:srcdoc") {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // A link the page clicks to a file it made itself (blob: of its origin,
  // data:) is a download; such a load in the top frame is stopped as it
  // starts, like any other address outside the page.
  if ((uri.starts_with("blob:") || uri.starts_with("data:")) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      self->view_shows_allowed_page() && self->download_allowed(uri_c)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  bool allowed = self->spec_.navigation_guard ? self->spec_.navigation_guard(uri) : false;
  if (allowed)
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
// refused with a line (on_decide_destination); the guard logs a foreign
// address.
void GtkWindowImpl::instead_of_new_window(const std::string& uri) {
  if (view_shows_allowed_page() && download_allowed(uri.c_str()) && !uri.starts_with("data:")) {
    if (WebKitDownload* download = webkit_web_view_download_uri(view_, uri.c_str())) {
      g_object_set_data(G_OBJECT(download), kNewWindowKey, GINT_TO_POINTER(1));
      g_object_unref(download);
    }
  } else if (spec_.navigation_guard && spec_.navigation_guard(uri)) {
    note("[shell] Nové okno se neotevírá: " + uri);
  }
}

bool GtkWindowImpl::is_page_address(const char* uri) const {
  const std::string key = address_key(uri);
  return !key.empty() && key == address_key(spec_.url.c_str());
}

// The top frame only ever shows the page's origin. The policy check cannot
// tell the top frame from a subframe, and frames of the page may show
// about:blank and srcdoc documents; so a load of the top frame to anything
// else is stopped as soon as it starts, and when it has got as far as its
// commit (an about:blank document commits at once) the page is loaded
// again, at the pace of the window's own reloads.
void GtkWindowImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->alive()) return;
  bool was_shown = true;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // The window's own load of the page, or any load while the page is
      // not shown, gets a bound; a navigation of the page that takes its
      // time leaves the page as it is meanwhile, and is left to take it.
      self->own_load_ = std::exchange(self->own_load_expected_, false);
      self->committed_ = false;
      if (self->own_load_ || !self->page_shown_)
        self->watch_load();
      else
        self->stop_watching();
      break;
    case WEBKIT_LOAD_COMMITTED:
      was_shown = self->page_shown_;
      self->committed_ = true;
      self->loading_page_address_ = false;
      self->page_shown_ = self->view_shows_allowed_page();
      if (self->page_shown_) self->hide_notice();
      break;
    case WEBKIT_LOAD_FINISHED:
      self->stop_watching();
      return;
    default:
      break;
  }
  if (self->view_shows_allowed_page()) return;
  // The empty document WebKit puts in place of a page that could not be
  // loaded is no one's navigation: the failure that follows says why.
  if (event == WEBKIT_LOAD_COMMITTED && !was_shown) {
    self->schedule_reload({});
    return;
  }
  const char* uri_c = webkit_web_view_get_uri(self->view_);
  std::string uri = uri_c ? uri_c : "";
  if (self->spec_.navigation_guard) (void)self->spec_.navigation_guard(uri);
  if (event == WEBKIT_LOAD_COMMITTED)
    self->schedule_reload("Okno přešlo ze stránky na jinou adresu.");
  else
    webkit_web_view_stop_loading(self->view_);
}

// WebKit would show its own error page in the top frame, under the page's
// address and with no way out of a frameless window. None is shown: a
// navigation of the page that fails leaves the page as it was, and when the
// page is not there (not reached at the start, or its reload failed) it is
// tried again, with the window's own message meanwhile.
gboolean GtkWindowImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->alive()) return TRUE;
  self->loading_page_address_ = false;
  if (self->page_shown_) return TRUE;
  // A load stopped or replaced on purpose: whoever stopped it goes on.
  if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED &&
      (self->reload_timer_ != 0 || webkit_web_view_is_loading(self->view_)))
    return TRUE;
  if (error && error->domain == WEBKIT_POLICY_ERROR && self->reload_timer_ != 0) return TRUE;
  self->stop_watching();
  self->schedule_reload(std::string("Stránku nelze načíst: ") + (error ? error->message : "neznámá chyba") + ".");
  return TRUE;
}

// The process that showed the page is gone (a crash, the memory limit): the
// view would stay white for good, so the page is loaded again, in a new one.
void GtkWindowImpl::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->alive() || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  self->page_shown_ = false;
  self->drops_in_flight_ = 0;
  self->dropping_ = nullptr;
  self->dropped_addresses_.clear();
  self->stop_watching();
  self->schedule_reload("Proces, který stránku ukazoval, skončil.");
}

namespace {

// The window's own message: what failed, when it tries again, how it is closed.
constexpr const char* kNoticeHead = "Stránku asistenta teď nelze zobrazit.\n";
constexpr const char* kNoticeClose = "\n\nOkno zavřete klávesami Alt+F4.";

std::string seconds_text(std::chrono::milliseconds delay) {
  const auto tenths = (delay.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "," + std::to_string(tenths % 10);
  return text + " s";
}

// Runs fn(window) from a timer of the loop, unless the window is gone.
guint after(std::chrono::milliseconds delay, const std::weak_ptr<GtkWindowImpl>& window,
            void (*fn)(GtkWindowImpl&)) {
  struct Call {
    std::weak_ptr<GtkWindowImpl> window;
    void (*fn)(GtkWindowImpl&);
  };
  return g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer p) -> gboolean {
        auto* call = static_cast<Call*>(p);
        if (auto self = call->window.lock()) call->fn(*self);
        return G_SOURCE_REMOVE;
      },
      new Call{window, fn}, [](gpointer p) { delete static_cast<Call*>(p); });
}

}  // namespace

void GtkWindowImpl::load_page() {
  if (!alive()) return;
  loading_page_address_ = true;
  own_load_expected_ = true;
  webkit_web_view_load_uri(view_, spec_.url.c_str());
}

// The page is loaded again after the pacer's wait; meanwhile the window
// says why, that it tries again, and how it is closed. Once queued, later
// reasons wait for the same reload; a reload queued without a reason (one
// is still to come) takes the first that comes.
void GtkWindowImpl::schedule_reload(const std::string& reason) {
  if (!alive()) return;
  if (reload_timer_ != 0) {
    if (reload_reason_missing_ && !reason.empty()) {
      reload_reason_missing_ = false;
      say_why(reason, reload_delay_);
    }
    return;
  }
  reload_delay_ = pacer_.next_delay(platform::ReloadPacer::Clock::now());
  reload_reason_missing_ = reason.empty();
  if (!reason.empty())
    say_why(reason, reload_delay_);
  else
    show_notice(kNoticeHead + std::string("Lumra to zkusí znovu za ") + seconds_text(reload_delay_) + "." + kNoticeClose);
  reload_timer_ = after(reload_delay_, weak_from_this(), [](GtkWindowImpl& self) {
    self.reload_timer_ = 0;
    if (std::exchange(self.reload_reason_missing_, false) && !self.page_shown_) {
      const char* shown = webkit_web_view_get_uri(self.view_);
      note("[shell] Stránka se nenačetla (" + std::string(shown ? shown : "") + "), další pokus.");
    }
    if (!self.page_shown_) self.load_page();
  });
}

// A top-frame load gets the pacer's bound to show the page.
void GtkWindowImpl::watch_load() {
  stop_watching();
  bound_ = pacer_.load_bound();
  bound_timer_ = after(bound_, weak_from_this(), on_load_bound);
}

void GtkWindowImpl::stop_watching() {
  if (bound_timer_ != 0) g_source_remove(bound_timer_);
  bound_timer_ = 0;
}

// The bound has passed and the load has not finished. Not committed: it is
// stopped, and the page tried again. Committed (the window's own load): the
// page is shown once its document has been read whole (its pictures and
// the like may take their time); a document still being read is stopped
// and tried again.
void GtkWindowImpl::on_load_bound(GtkWindowImpl& self) {
  self.bound_timer_ = 0;
  if (!self.alive() || !webkit_web_view_is_loading(self.view_)) return;
  const std::string reason = "Stránka neodpověděla do " + seconds_text(self.bound_) + ".";
  // The reload is queued before the stop, so that the stop's own failure
  // does not speak for it.
  if (!self.committed_) {
    if (self.page_shown_)
      note("[shell] Načítání zastaveno: " + reason);
    else
      self.schedule_reload(reason);
    webkit_web_view_stop_loading(self.view_);
    return;
  }
  if (!self.page_shown_ || !self.own_load_) return;
  webkit_web_view_evaluate_javascript(
      self.view_, "document.readyState", -1, kGuardWorld, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        std::unique_ptr<std::weak_ptr<GtkWindowImpl>> weak(static_cast<std::weak_ptr<GtkWindowImpl>*>(p));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        gchar* state = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        const bool reading = g_strcmp0(state, "loading") == 0;
        g_free(state);
        if (value) g_object_unref(value);
        auto self = weak->lock();
        if (!self || !self->alive() || !reading) return;
        self->page_shown_ = false;
        self->schedule_reload("Stránka se nenačetla celá do " + seconds_text(self->bound_) + ".");
        webkit_web_view_stop_loading(self->view_);
      },
      new std::weak_ptr<GtkWindowImpl>(self.weak_from_this()));
}

void GtkWindowImpl::say_why(const std::string& reason, std::chrono::milliseconds delay) {
  note("[shell] " + reason + " Další pokus za " + seconds_text(delay) + ".");
  show_notice(kNoticeHead + reason + "\nLumra to zkusí znovu za " + seconds_text(delay) + "." + kNoticeClose);
}

void GtkWindowImpl::show_notice(const std::string& text) {
  if (!alive() || notice_ == nullptr) return;
  gtk_label_set_text(notice_label_, text.c_str());
  gtk_widget_show_all(notice_);
}

void GtkWindowImpl::hide_notice() {
  if (notice_ != nullptr) gtk_widget_hide(notice_);
}

gboolean GtkWindowImpl::on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->spec_.grant_microphone || !WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_audio_device(media) &&
      !webkit_user_media_permission_is_for_video_device(media) && self->view_shows_allowed_page()) {
    webkit_permission_request_allow(request);
    return TRUE;
  }
  return FALSE;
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

// Drag data from another program, before the view keeps it: addresses that
// are not of the web or of a local file are taken out of every target that
// carries addresses, so that no drop can hand the view a javascript:, data:
// or about: address to load, even in a document the drop guard script does
// not reach.
void GtkWindowImpl::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                          GtkSelectionData* data, guint info, guint time, gpointer self_data) {
  auto* self = static_cast<GtkWindowImpl*>(self_data);
  // Data that comes only after the drop: the view performs the drop with it.
  if (self->drops_in_flight_ > 0 && context == self->dropping_) self->hold_navigation_for_drop();
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  if (bytes == nullptr || length <= 0) return;
  gchar* target_name = gdk_atom_name(gtk_selection_data_get_target(data));
  const std::string target = target_name ? target_name : "";
  g_free(target_name);
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  std::string cleaned;
  if (target == "text/uri-list") {
    cleaned = platform::filter_uri_list(text);
    self->keep_dropped_addresses(cleaned);
  } else if (target == "_NETSCAPE_URL") {
    cleaned = platform::filter_url_with_title(text);
    self->keep_dropped_addresses(cleaned.substr(0, cleaned.find('\n')));
  } else if (target == "text/x-moz-url") {
    // UTF-16, as Mozilla's browsers send it; unreadable text is dropped whole.
    glong read = 0;
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                  static_cast<glong>(text.size() / 2), &read, nullptr, nullptr);
    std::string address = utf8 ? platform::filter_url_with_title(utf8) : std::string();
    g_free(utf8);
    self->keep_dropped_addresses(address.substr(0, address.find('\n')));
    if (!address.empty()) return;
  } else {
    // Plain text may be an address too, as the view reads a drop.
    if (target == "text/plain" || target == "UTF8_STRING" || target == "TEXT" || target == "STRING")
      self->keep_dropped_addresses(text);
    return;
  }
  if (cleaned == text) return;
  // The toolkit owns the data it emits; the view gets a cleaned copy
  // instead, in an emission of its own (which finds nothing left to clean).
  GtkSelectionData* copy = gtk_selection_data_copy(data);
  gtk_selection_data_set(copy, gtk_selection_data_get_data_type(data), gtk_selection_data_get_format(data),
                         reinterpret_cast<const guchar*>(cleaned.data()), static_cast<gint>(cleaned.size()));
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  g_signal_emit_by_name(widget, "drag-data-received", context, x, y, copy, info, time);
  gtk_selection_data_free(copy);
}

// A drop on a document the drop guard script does not run in (a frame
// sandboxed without scripts) is performed by WebKit itself, which loads a
// dropped address in the top frame; such a load asks the policy check like
// any other and cannot be told from the page's own. So from the moment the
// view is handed a drop until the web process has answered a script sent
// after it (messages to and from it keep their order, so any load the drop
// started has asked by then) every navigation is refused.
gboolean GtkWindowImpl::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  self->dropping_ = context;
  self->hold_navigation_for_drop();
  return FALSE;
}

// Holds navigations from now until a script sent from the loop's next turn,
// after the view's own handler has passed the drop on, has come back.
void GtkWindowImpl::hold_navigation_for_drop() {
  ++drops_in_flight_;
  auto* weak = new std::weak_ptr<GtkWindowImpl>(weak_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<GtkWindowImpl>*>(p);
        auto self = weak->lock();
        if (self && self->alive())
          webkit_web_view_evaluate_javascript(self->view_, "0", -1, kGuardWorld, nullptr, nullptr, on_drop_done,
                                              new std::weak_ptr<GtkWindowImpl>(*weak));
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer p) { delete static_cast<std::weak_ptr<GtkWindowImpl>*>(p); });
}

void GtkWindowImpl::on_drop_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<GtkWindowImpl>> weak(static_cast<std::weak_ptr<GtkWindowImpl>*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  g_clear_error(&error);
  auto self = weak->lock();
  if (!self || self->drops_in_flight_ == 0) return;
  if (--self->drops_in_flight_ == 0) {
    self->dropping_ = nullptr;
    self->dropped_addresses_.clear();
  }
}

// Each line of text that reads as an address, in comparable form.
void GtkWindowImpl::keep_dropped_addresses(std::string_view text) {
  constexpr std::size_t kMaxKept = 256;
  while (!text.empty()) {
    // Drags that never dropped leave theirs: the oldest go first.
    if (dropped_addresses_.size() >= kMaxKept)
      dropped_addresses_.erase(dropped_addresses_.begin(), dropped_addresses_.begin() + kMaxKept / 2);
    std::size_t end = text.find_first_of("\r\n");
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    g_strstrip(line.data());
    line.resize(std::strlen(line.c_str()));
    if (line.empty() || line.front() == '#') continue;
    std::string key = address_key(line.c_str());
    if (!key.empty()) dropped_addresses_.push_back(std::move(key));
  }
}

bool GtkWindowImpl::is_dropped_address(const std::string& uri) const {
  const std::string key = address_key(uri.c_str());
  return !key.empty() && std::find(dropped_addresses_.begin(), dropped_addresses_.end(), key) != dropped_addresses_.end();
}

gboolean GtkWindowImpl::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer) {
  // TRUE keeps an empty menu from showing at all.
  return prune_menu(menu) ? FALSE : TRUE;
}

// The user's download folder: the desktop's own (user-dirs), else
// $XDG_DOWNLOAD_DIR, else ~/Downloads.
std::filesystem::path download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && *dir) return dir;
  if (const char* dir = g_getenv("XDG_DOWNLOAD_DIR"); dir && g_path_is_absolute(dir)) return dir;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// A download that does not finish leaves no empty file and nothing
// half-written behind. Idempotent.
void discard_download(WebKitDownload* download) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  platform::remove_staging_folder(static_cast<const char*>(g_object_get_data(G_OBJECT(download), kStagingKey)));
  if (auto* reserved = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey)))
    platform::remove_if_empty_reservation(reserved);
}

void GtkWindowImpl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  if (!self->alive() || webkit_download_get_web_view(download) != self->view_) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The page that asks must be the page's own too: the view's address.
  if (!self->download_allowed(uri) || !self->view_shows_allowed_page()) {
    self->refuse_download(download, uri);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

gboolean GtkWindowImpl::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  g_signal_handlers_disconnect_by_func(download, reinterpret_cast<gpointer>(on_decide_destination), data);
  // A redirect may have taken the request elsewhere: judge where the answer came from.
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!self->alive() || !self->download_allowed(uri) || !self->spec_.download_file) {
    self->refuse_download(download, uri);
    return TRUE;
  }
  if (g_object_get_data(G_OBJECT(download), kNewWindowKey) != nullptr &&
      (shown_in_top_frame(response) || (response && webkit_uri_response_get_status_code(response) >= 400))) {
    note("[shell] Nové okno se neotevírá: " + std::string(uri ? uri : ""));
    webkit_download_cancel(download);
    return TRUE;
  }
  auto file = self->spec_.download_file(download_folder(), suggested ? suggested : "");
  if (!file) {
    note("[shell] Stahování nelze uložit: " + file.error());
    webkit_download_cancel(download);
    return TRUE;
  }
  auto staging = platform::make_staging_folder(*file);
  gchar* destination =
      staging ? g_filename_to_uri((staging->path / file->filename()).c_str(), nullptr, nullptr) : nullptr;
  if (destination == nullptr) {
    note("[shell] Stahování nelze uložit: pracovní složku ve " + file->parent_path().string() + " nelze vytvořit");
    std::error_code ec;
    std::filesystem::remove(*file, ec);
    if (staging) platform::remove_staging_folder(staging->path.c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  g_object_set_data_full(G_OBJECT(download), kReservedKey, g_strdup(file->c_str()), g_free);
  g_object_set_data_full(G_OBJECT(download), kStagingKey, g_strdup(staging->path.c_str()), g_free);
  // Held as long as the download object lives: the folder is in use.
  g_object_set_data_full(G_OBJECT(download), kStagingLockKey, GINT_TO_POINTER(staging->lock.release() + 1),
                         +[](gpointer fd) { ::close(GPOINTER_TO_INT(fd) - 1); });
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
  // Kept until it ends, so that closing the window ends it cleanly.
  self->downloads_.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer w) {
                     static_cast<GtkWindowImpl*>(w)->forget_download(d);
                   }),
                   self);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination);
  g_free(destination);
  return TRUE;
}

void GtkWindowImpl::forget_download(WebKitDownload* download) {
  auto it = std::find(downloads_.begin(), downloads_.end(), download);
  if (it == downloads_.end()) return;
  downloads_.erase(it);
  g_signal_handlers_disconnect_by_data(download, this);
  g_object_unref(download);
}

void GtkWindowImpl::on_download_finished(WebKitDownload* download, gpointer) {
  // Also emitted after "failed", which has cleaned up already.
  if (g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr) return;
  auto* reserved = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey));
  auto* staging = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kStagingKey));
  if (reserved == nullptr || staging == nullptr) return;
  const std::filesystem::path target(reserved);
  if (auto settled = platform::settle_download(std::filesystem::path(staging) / target.filename(), target); !settled) {
    note("[shell] Stahování nelze dokončit: " + target.string() + ": " + settled.error());
    platform::remove_if_empty_reservation(target);
  }
  platform::remove_staging_folder(staging);
}

void GtkWindowImpl::on_download_failed(WebKitDownload* download, GError*, gpointer) { discard_download(download); }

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
  for (WebKitDownload* download : std::exchange(self->downloads_, {})) {
    g_signal_handlers_disconnect_by_data(download, self);
    discard_download(download);
    webkit_download_cancel(download);
    g_object_unref(download);
  }
  for (guint* timer : {&self->reload_timer_, &self->bound_timer_}) {
    if (*timer != 0) g_source_remove(*timer);
    *timer = 0;
  }
  if (self->view_) g_signal_handlers_disconnect_by_data(self->view_, self);
  if (self->content_) {
    g_signal_handlers_disconnect_by_data(self->content_, self);
    g_object_unref(self->content_);
    self->content_ = nullptr;
  }
  if (self->web_context_) {
    g_signal_handlers_disconnect_by_data(self->web_context_, self);
    g_object_unref(self->web_context_);
    self->web_context_ = nullptr;
  }
  self->window_ = nullptr;
  self->view_ = nullptr;
  // Release the object from the loop's next idle turn, after this emission.
  auto* keep = new std::shared_ptr<GtkWindowImpl>(self->shared_from_this());
  self->shell_.forget(self->spec_.label);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, keep,
      [](gpointer p) { delete static_cast<std::shared_ptr<GtkWindowImpl>*>(p); });
}

gboolean GtkWindowImpl::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer data) {
  auto* self = static_cast<GtkWindowImpl*>(data);
  try {
    self->handle_message(value, reply);
  } catch (...) {
    // Nothing may escape into the toolkit; the call is answered when possible.
    try {
      PendingReply(reply, jsc_value_get_context(value), self->shell_.gate())
          .send(envelope_error("Vnitřní chyba při vyřizování zprávy."));
    } catch (...) {
    }
  }
  return TRUE;
}

void GtkWindowImpl::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!alive()) return;
  if (!view_shows_allowed_page()) {
    note("[guard] LMR313 IPC zpráva ze stránky mimo " + spec_.ipc_host + " odmítnuta");
    return;
  }
  if (!jsc_value_is_string(value)) {
    note("[guard] LMR313 IPC zpráva bez klíče odmítnuta");
    return;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  std::string_view view(text);
  std::string prefix = spec_.ipc_key + ":";
  if (spec_.ipc_key.empty() || view.size() < prefix.size() ||
      !same_bytes_constant_time(view.substr(0, prefix.size()), prefix)) {
    note("[guard] LMR313 IPC zpráva bez klíče odmítnuta");
    return;
  }
  view.remove_prefix(prefix.size());

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value), shell_.gate());
  auto answer_now = [&](const std::string& envelope) { pending->send(envelope); };

  if (view.size() > kMaxMessageBytes) {
    answer_now(envelope_error("Zpráva pro Lumra je příliš velká."));
    return;
  }
  auto parsed = jsonread::parse_strict(view);
  if (!parsed) {
    answer_now(envelope_error("Neplatná zpráva pro Lumra: " + parsed.error()));
    return;
  }
  if (!parsed->is_object() || !parsed->contains("cmd") || !(*parsed)["cmd"].is_string()) {
    answer_now(envelope_error("Neplatná zpráva pro Lumra: chybí název příkazu."));
    return;
  }
  std::string command = (*parsed)["cmd"].get<std::string>();
  nlohmann::json args = nlohmann::json::object();
  if (auto it = parsed->find("args"); it != parsed->end() && !it->is_null()) {
    if (!it->is_object()) {
      answer_now(envelope_error("Neplatná zpráva pro Lumra: argumenty nejsou objekt."));
      return;
    }
    args = std::move(*it);
  }

  constexpr std::string_view kWindowPrefix = "plugin:window|";
  if (std::string_view(command).starts_with(kWindowPrefix)) {
    auto answer = window_command(std::string_view(command).substr(kWindowPrefix.size()));
    if (!answer) {
      answer_now(envelope_error("Command " + command + " not found"));
    } else if (*answer) {
      answer_now(envelope_ok(**answer));
    } else {
      answer_now(envelope_error(answer->error()));
    }
    return;
  }

  // An answer given on the loop's thread (a command that needs nothing from
  // elsewhere) goes back at once, without waiting for the loop's next turn.
  Responder responder([pending, gate = shell_.gate()](Answer answer) {
    std::string envelope = answer ? envelope_ok(*answer) : envelope_error(answer.error());
    (void)gate->run_or_post([pending, envelope = std::move(envelope)] { pending->send(envelope); });
  });
  Request request{command, std::move(args), shared_from_this(), responder};
  bool handled = false;
  try {
    handled = shell_.dispatch(std::move(request));
  } catch (...) {
    responder.respond(std::unexpected(std::string("Vnitřní chyba při vyřizování příkazu.")));
    return;
  }
  if (!handled) responder.respond(std::unexpected("Command " + command + " not found"));
}

// ---------------------------------------------------------------- application

void GtkShell::on_startup(GApplication*, gpointer) {}

int GtkShell::on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (!g_application_command_line_get_is_remote(cmdline)) {
    if (!self->started_) self->first_launch();
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  // The "--" that run() puts first, when GLib kept it; never one of the
  // launch's own (GLib keeps ours whenever the launch's list starts with "--").
  if (args.size() >= 2 && args[1] == "--") args.erase(args.begin() + 1);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (self->hooks_.on_second_instance) {
    try {
      self->hooks_.on_second_instance(*self, std::move(args), cwd ? cwd : "");
    } catch (...) {
    }
  }
  return 0;
}

void GtkShell::first_launch() {
  started_ = true;
  if (g_application_get_dbus_connection(G_APPLICATION(app_)) == nullptr)
    note("[shell] Bez spojení se sběrnicí D-Bus: další spuštění nepoznají běžící Lumra.");
  if (settings_.trusted_certificate_pem_file) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(settings_.trusted_certificate_pem_file->c_str(), &error);
    if (cert) {
      webkit_web_context_allow_tls_certificate_for_host(webkit_web_context_get_default(), cert,
                                                        settings_.trusted_certificate_host.c_str());
      g_object_unref(cert);
    } else {
      note(std::string("[shell] Testovací certifikát nelze načíst: ") + (error ? error->message : "?"));
      g_clear_error(&error);
    }
  }
  if (!hooks_.setup) return;
  auto done = hooks_.setup(*this);
  if (!done) {
    std::cerr << done.error() << std::endl;
    exit_code_ = 1;
    g_application_quit(G_APPLICATION(app_));
  }
  // Otherwise the application lives as long as its windows.
}

// WebKit ends the whole program (a fatal GLib error) when a process it has
// just started for the page dies before it has said who it is: something
// that kills web processes as they start would end the program from a
// reload. The program starts itself afresh in its place instead (same
// process, same arguments, no detached relaunch), so the window comes back.
struct RestartPlan {
  std::string program;
  std::vector<std::string> argv;
};

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & G_LOG_LEVEL_ERROR) != 0) {
    for (gsize i = 0; i < count; ++i) {
      if (g_strcmp0(fields[i].key, "MESSAGE") != 0 || fields[i].length != -1) continue;
      if (!g_str_has_prefix(static_cast<const char*>(fields[i].value), "readPIDFromPeer:")) continue;
      auto* plan = static_cast<RestartPlan*>(data);
      note("[shell] Proces stránky skončil hned po spuštění; Lumra se spouští znovu.");
      std::fflush(stdout);
      std::vector<char*> args;
      for (auto& a : plan->argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      // The program starts as the user started it, and takes its own limits again.
      platform::restore_started_limits();
      ::execv(plan->program.c_str(), args.data());
      note(std::string("[shell] Lumra se nemůže spustit znovu: ") + std::strerror(errno));
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

void restart_instead_of_failed_launch(const std::vector<std::string>& argv) {
  const std::filesystem::path& program = platform::executable_path();
  if (program.empty()) return;
  auto* plan = new RestartPlan{program.string(), {program.string(), "--detached"}};
  for (std::size_t i = 1; i < argv.size(); ++i) plan->argv.push_back(argv[i]);
  g_log_set_writer_func(write_log, plan, [](gpointer p) { delete static_cast<RestartPlan*>(p); });
}

std::expected<int, std::string> GtkShell::run(const std::vector<std::string>& argv) {
  if (!g_application_id_is_valid(settings_.app_id.c_str()))
    return std::unexpected("neplatný identifikátor aplikace " + settings_.app_id);
  restart_instead_of_failed_launch(argv);
  // GtkApplication would end the process itself when no display can be
  // opened; checking first lets start-up report it in its own words.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("nelze otevřít displej (DISPLAY)"));
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_ALLOW_REPLACEMENT |
                                              (settings_.replace_running ? G_APPLICATION_REPLACE : 0));
  app_ = gtk_application_new(settings_.app_id.c_str(), flags);
  if (app_ == nullptr) return std::unexpected(std::string("GtkApplication nelze vytvořit"));
  g_set_prgname(settings_.product_name.c_str());
  g_set_application_name(settings_.product_name.c_str());
  if (!settings_.icon_name.empty()) gtk_window_set_default_icon_name(settings_.icon_name.c_str());
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);

  // "--" right after the program path keeps GLib from reading any of the
  // arguments as its own options (--gapplication-service would turn the
  // program into a D-Bus service, --gapplication-replace would end the running
  // instance); the program's arguments all reach the command line unchanged.
  std::vector<std::string> copies;
  copies.push_back(argv.empty() ? settings_.product_name : argv.front());
  copies.push_back("--");
  if (!argv.empty()) copies.insert(copies.end(), argv.begin() + 1, argv.end());
  std::vector<char*> cargv;
  for (auto& a : copies) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int status = g_application_run(G_APPLICATION(app_), static_cast<int>(copies.size()), cargv.data());
  // Tasks still running answer into nothing from here on.
  gate_->close();
  windows_.clear();
  g_object_unref(app_);
  app_ = nullptr;
  return status != 0 ? status : exit_code_;
}

}  // namespace

std::expected<int, std::string> run(const Settings& settings, Hooks hooks, const std::vector<std::string>& argv) {
  // Command tasks may still call exit() or post() on the shell after its loop
  // has ended, until the process ends right after; the shell stays (its gate
  // closed) rather than leave them a destroyed object.
  auto* shell = new GtkShell(settings, std::move(hooks));
  return shell->run(argv);
}

}  // namespace lumra::shell
