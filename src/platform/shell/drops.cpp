#include "platform/shell/drops.hpp"

#include <algorithm>
#include <memory>

#include "base/log.hpp"
#include "platform/dropped_uris.hpp"
#include "platform/shell/gtk_window.hpp"

namespace lumra::shell::gtk {

void Drops::connect(WebKitWebView* view) {
  // Both run before the view's own handlers: the first keeps the data for
  // the drop, the second performs it.
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
}

bool Drops::refuses(const std::string& uri) const {
  if (in_flight_ == 0) return false;
  const std::string address = webkit_address(uri);
  return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

void Drops::forget() {
  in_flight_ = 0;
  dropping_ = nullptr;
  addresses_.clear();
}

// Drag data from another program, before the view keeps it: addresses that
// are not of the web or of a local file are taken out of every target that
// carries addresses.
void Drops::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                                  guint info, guint time, gpointer self_data) {
  auto* self = static_cast<Drops*>(self_data);
  // Data that comes only after the drop: the view performs the drop with it.
  if (self->in_flight_ > 0 && context == self->dropping_) self->hold_navigation();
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
    self->keep_addresses(cleaned);
  } else if (target == "_NETSCAPE_URL") {
    cleaned = platform::filter_url_with_title(text);
    self->keep_addresses(cleaned.substr(0, cleaned.find('\n')));
  } else if (target == "text/x-moz-url") {
    // UTF-16, as Mozilla's browsers send it; unreadable text is dropped whole.
    glong read = 0;
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                  static_cast<glong>(text.size() / 2), &read, nullptr, nullptr);
    std::string address = utf8 ? platform::filter_url_with_title(utf8) : std::string();
    g_free(utf8);
    self->keep_addresses(address.substr(0, address.find('\n')));
    if (!address.empty()) return;
  } else {
    // Plain text may be an address too, as the view reads a drop.
    if (target == "text/plain" || target == "UTF8_STRING" || target == "TEXT" || target == "STRING")
      self->keep_addresses(text);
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

gboolean Drops::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto* self = static_cast<Drops*>(data);
  self->dropping_ = context;
  self->hold_navigation();
  return FALSE;
}

// Holds navigations to dropped addresses from now until a script sent from
// the loop's next turn, after the view's own handler has passed the drop on,
// has come back.
void Drops::hold_navigation() {
  ++in_flight_;
  auto* weak = new std::weak_ptr<GtkWindowImpl>(window_.weak_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* weak = static_cast<std::weak_ptr<GtkWindowImpl>*>(p);
        auto window = weak->lock();
        if (window && window->alive())
          webkit_web_view_evaluate_javascript(window->view(), "0", -1, kGuardWorld, nullptr, nullptr, on_drop_done,
                                              new std::weak_ptr<GtkWindowImpl>(*weak));
        return G_SOURCE_REMOVE;
      },
      weak, [](gpointer p) { delete static_cast<std::weak_ptr<GtkWindowImpl>*>(p); });
}

void Drops::on_drop_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::weak_ptr<GtkWindowImpl>> weak(static_cast<std::weak_ptr<GtkWindowImpl>*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  g_clear_error(&error);
  auto window = weak->lock();
  if (!window) return;
  Drops& self = window->drops();
  if (self.in_flight_ == 0) return;
  if (--self.in_flight_ == 0) {
    self.dropping_ = nullptr;
    self.addresses_.clear();
  }
}

// Every address the text may be read as, in the form WebKit loads it.
void Drops::keep_addresses(std::string_view text) {
  constexpr std::size_t kMaxKept = 256;
  for (const std::string& candidate : platform::dropped_address_texts(text)) {
    // Drags that never dropped leave theirs: the oldest go first.
    if (addresses_.size() >= kMaxKept)
      addresses_.erase(addresses_.begin(), addresses_.begin() + kMaxKept / 2);
    std::string address = webkit_address(candidate);
    if (!address.empty() && std::find(addresses_.begin(), addresses_.end(), address) == addresses_.end())
      addresses_.push_back(std::move(address));
  }
}

}  // namespace lumra::shell::gtk
