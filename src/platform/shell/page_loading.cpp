#include "platform/shell/page_loading.hpp"

#include "base/log.hpp"
#include "platform/shell/gtk_window.hpp"
#include "platform/shell/restart.hpp"

namespace lumra::shell::gtk {

namespace {

using Clock = platform::PageLoad::Clock;

// The guard script's word, from the top frame only and out of the page's
// reach, that the top frame's document has been read whole.
constexpr const char* kDocumentReadHandler = "lumraDocumentRead";

}  // namespace

PageLoading::PageLoading(GtkWindowImpl& window) : window_(window), machine_(window.host().time_scale()) {}

GtkWidget* PageLoading::wrap(GtkWidget* view) {
  // The window's own message lies over the view while the page is not
  // shown: no document takes the page's place for it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), view);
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
  return overlay;
}

void PageLoading::start(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_gone), this);
  g_signal_connect(view, "notify::estimated-load-progress", G_CALLBACK(on_progress), this);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, (std::string("script-message-received::") + kDocumentReadHandler).c_str(),
                   G_CALLBACK(on_document_read), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kDocumentReadHandler, kGuardWorld);
  apply(machine_.start(Clock::now(), window_.host().failed_page_starts()));
}

void PageLoading::stop() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

void PageLoading::bridge_called() { apply(machine_.bridge_called(Clock::now())); }

void PageLoading::not_the_page(const std::string& reason) {
  loading_page_address_ = false;
  apply(machine_.failed(reason, Clock::now()));
}

void PageLoading::apply(platform::PageSteps steps) {
  if (!window_.alive()) return;
  if (!steps.line.empty()) note(steps.line);
  if (steps.notice) show_notice(*steps.notice);
  if (steps.hide_notice && notice_ != nullptr) gtk_widget_hide(notice_);
  if (machine_.state() == platform::PageState::shown) note_page_shown();
  // The timer is set before the stop, whose own failure may come at once.
  arm_timer();
  if (steps.stop) webkit_web_view_stop_loading(window_.view());
  if (steps.load) {
    loading_page_address_ = true;
    webkit_web_view_load_uri(window_.view(), window_.window_spec().url.c_str());
  }
}

// One timer, for whatever the machine waits for next.
void PageLoading::arm_timer() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  auto due = machine_.deadline();
  if (!due) return;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now());
  timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long long>(0, wait.count())),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<PageLoading*>(data);
        self->timer_ = 0;
        self->apply(self->machine_.tick(Clock::now()));
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void PageLoading::show_notice(const std::string& text) {
  if (notice_ == nullptr) return;
  gtk_label_set_text(notice_label_, text.c_str());
  gtk_widget_show_all(notice_);
}

void PageLoading::on_progress(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<PageLoading*>(data);
  // Progress restarts the stall's clock; no steps to take, no timer to move
  // (the timer finds the stall's new end when it fires).
  (void)self->machine_.progress(Clock::now());
}

void PageLoading::on_document_read(WebKitUserContentManager*, JSCValue*, gpointer data) {
  auto* self = static_cast<PageLoading*>(data);
  if (self->window_.alive() && self->window_.shows_allowed_page())
    self->apply(self->machine_.document_read(Clock::now()));
}

void PageLoading::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageLoading*>(data);
  GtkWindowImpl& window = self->window_;
  if (!window.alive()) return;
  const auto now = Clock::now();
  const bool shows_page = window.shows_allowed_page();
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      self->apply(self->machine_.load_started(now));
      break;
    case WEBKIT_LOAD_COMMITTED: {
      self->loading_page_address_ = false;
      // A document of another address where the page was: the guard's line
      // says where the top frame went.
      if (!shows_page && self->machine_.has_document()) {
        const char* uri = webkit_web_view_get_uri(window.view());
        (void)window.guard_allows(uri ? uri : "");
      }
      self->apply(self->machine_.committed(shows_page, now));
      return;
    }
    case WEBKIT_LOAD_FINISHED:
      self->apply(self->machine_.finished(now));
      return;
  }
  // The top frame never loads anything but the page's origin. The policy
  // check cannot tell the top frame from a subframe, and frames of the page
  // may show about:blank and srcdoc documents; so a top-frame load of
  // anything else is stopped as it starts.
  if (shows_page) return;
  const char* uri = webkit_web_view_get_uri(window.view());
  (void)window.guard_allows(uri ? uri : "");
  webkit_web_view_stop_loading(window.view());
}

// WebKit would show its own error page in the top frame, under the page's
// address and with no way out of a frameless window. None is shown: a
// navigation of the page that fails leaves the page as it was, and when the
// page is not there it is tried again, with the window's own message.
gboolean PageLoading::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* self = static_cast<PageLoading*>(data);
  if (!self->window_.alive()) return TRUE;
  self->loading_page_address_ = false;
  // A load replaced by another: the other goes on.
  if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED &&
      webkit_web_view_is_loading(view))
    return TRUE;
  self->apply(self->machine_.failed(
      std::string("Stránku nelze načíst: ") + (error ? error->message : "neznámá chyba") + ".", Clock::now()));
  return TRUE;
}

// The process that showed the page is gone (a crash, the memory limit): the
// view would stay white for good, so the page is loaded again, in a new one.
void PageLoading::on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* self = static_cast<PageLoading*>(data);
  if (!self->window_.alive() || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  self->window_.drops().forget();
  self->apply(self->machine_.process_gone(Clock::now()));
}

}  // namespace lumra::shell::gtk
