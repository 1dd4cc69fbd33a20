#include "platform/shell/downloads.hpp"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "base/log.hpp"
#include "platform/download_files.hpp"
#include "platform/shell/gtk_window.hpp"

namespace lumra::shell::gtk {

namespace {

// Data kept on a WebKitDownload.
constexpr const char* kReservedKey = "lumra-reserved-file";
constexpr const char* kStagingKey = "lumra-staging-folder";
constexpr const char* kStagingLockKey = "lumra-staging-lock";
constexpr const char* kFailedKey = "lumra-download-failed";
constexpr const char* kNewWindowKey = "lumra-new-window";

// Media types compare without case.
bool same_type(const char* a, const char* b) { return a != nullptr && g_ascii_strcasecmp(a, b) == 0; }

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition == nullptr) return false;
  while (*disposition == ' ' || *disposition == '\t') ++disposition;
  return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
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
void discard(WebKitDownload* download) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  platform::remove_staging_folder(static_cast<const char*>(g_object_get_data(G_OBJECT(download), kStagingKey)));
  if (auto* reserved = static_cast<const char*>(g_object_get_data(G_OBJECT(download), kReservedKey)))
    platform::remove_if_empty_reservation(reserved);
}

}  // namespace

bool shown_in_top_frame(WebKitURIResponse* response) {
  const char* mime = response ? webkit_uri_response_get_mime_type(response) : nullptr;
  return (same_type(mime, "text/html") || same_type(mime, "application/xhtml+xml")) && !is_attachment(response);
}

void Downloads::start(WebKitWebContext* context) {
  platform::sweep_unfinished_downloads(download_folder());
  g_signal_connect(context, "download-started", G_CALLBACK(on_started), this);
}

void Downloads::save_new_window(const std::string& uri) {
  if (WebKitDownload* download = webkit_web_view_download_uri(window_.view(), uri.c_str())) {
    g_object_set_data(G_OBJECT(download), kNewWindowKey, GINT_TO_POINTER(1));
    g_object_unref(download);
  }
}

void Downloads::end_all() {
  for (WebKitDownload* download : std::exchange(under_way_, {})) {
    g_signal_handlers_disconnect_by_data(download, this);
    discard(download);
    webkit_download_cancel(download);
    g_object_unref(download);
  }
}

void Downloads::refuse(WebKitDownload* download, const char* uri) {
  const std::string why = window_.download_allowed(uri) ? "okno neukazuje stránku"
                                                        : "adresa mimo " + window_.window_spec().ipc_host;
  note("[guard] LMR314 stahování zrušeno (" + why + "): " + std::string(uri ? uri : ""));
  webkit_download_cancel(download);
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  GtkWindowImpl& window = self->window_;
  if (!window.alive() || webkit_download_get_web_view(download) != window.view()) return;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The page that asks must be the page's own too: the view's address.
  if (!window.download_allowed(uri) || !window.shows_allowed_page()) {
    self->refuse(download, uri);
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* self = static_cast<Downloads*>(data);
  GtkWindowImpl& window = self->window_;
  g_signal_handlers_disconnect_by_func(download, reinterpret_cast<gpointer>(on_decide_destination), data);
  // A redirect may have taken the request elsewhere: judge where the answer came from.
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  if (!window.alive() || !window.download_allowed(uri) || !window.window_spec().download_file) {
    self->refuse(download, uri);
    return TRUE;
  }
  if (g_object_get_data(G_OBJECT(download), kNewWindowKey) != nullptr &&
      (shown_in_top_frame(response) || (response && webkit_uri_response_get_status_code(response) >= 400))) {
    note("[shell] Nové okno se neotevírá: " + std::string(uri ? uri : ""));
    webkit_download_cancel(download);
    return TRUE;
  }
  auto file = window.window_spec().download_file(download_folder(), suggested ? suggested : "");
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
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  // Kept until it ends, so that closing the window ends it cleanly.
  self->under_way_.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer s) {
                     static_cast<Downloads*>(s)->forget(d);
                   }),
                   self);
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, destination);
  g_free(destination);
  return TRUE;
}

void Downloads::forget(WebKitDownload* download) {
  auto it = std::find(under_way_.begin(), under_way_.end(), download);
  if (it == under_way_.end()) return;
  under_way_.erase(it);
  g_signal_handlers_disconnect_by_data(download, this);
  g_object_unref(download);
}

void Downloads::on_finished(WebKitDownload* download, gpointer) {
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

void Downloads::on_failed(WebKitDownload* download, GError*, gpointer) { discard(download); }

}  // namespace lumra::shell::gtk
