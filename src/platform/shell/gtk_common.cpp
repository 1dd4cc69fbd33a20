#include "platform/shell/gtk_common.hpp"

#include <webkit2/webkit2.h>

namespace lumra::shell::gtk {

bool LoopGate::post(std::function<void()>& fn) {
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

bool LoopGate::run_or_post(std::function<void()> fn) {
  if (on_loop_thread()) {
    fn();
    return true;
  }
  bool queued = post(fn);
  return queued;  // fn, when refused, is destroyed here, outside the lock
}

void LoopGate::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

bool LoopGate::on_loop_thread() { return g_main_context_is_owner(g_main_context_default()) != FALSE; }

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

std::string webkit_address(std::string_view text) {
  // A request's address is read by WebKit's own URL parser, the one every
  // load goes through; the C text it takes is read as Latin-1, so every byte
  // that is not ASCII (and NUL, which would end the C text) goes in
  // percent-encoded: the parser writes UTF-8 text in exactly that form, and
  // decodes it again where it reads a host.
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Blanks and controls around it are no part of it: the parser drops them
  // before anything else, NUL among them.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string ascii;
  ascii.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || u == 0) {
      ascii += '%';
      ascii += kHex[u >> 4];
      ascii += kHex[u & 15];
    } else {
      ascii += c;
    }
  }
  WebKitURIRequest* request = webkit_uri_request_new(ascii.c_str());
  const char* read = webkit_uri_request_get_uri(request);
  std::string out = read ? read : ascii;
  g_object_unref(request);
  if (auto hash = out.find('#'); hash != std::string::npos) out.resize(hash);
  return out;
}

}  // namespace lumra::shell::gtk
