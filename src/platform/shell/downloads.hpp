// Downloads of the window's view: what the page saves (its own files,
// attachments of its origin, documents the top frame does not show).
//
// A download goes ahead only as WindowSpec::download_allowed says, for its
// address and the address its answer finally came from, while the view shows
// the page; its file is the one WindowSpec::download_file creates, written
// through a private working folder (platform/download_files.hpp) and given
// that file's mode when done. A download that does not finish, or that the
// window's end cuts short, leaves nothing behind.
#pragma once
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace lumra::shell::gtk {

class GtkWindowImpl;

// The top frame shows HTML documents only. Whatever else it is sent to (a PDF
// under any of its types, plain text, a picture, a file of no known type, an
// attachment) is a download, which the download rules then judge: it never
// takes the page's place.
bool shown_in_top_frame(WebKitURIResponse* response);

class Downloads {
 public:
  explicit Downloads(GtkWindowImpl& window) : window_(window) {}
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

  // Sweeps what earlier runs left in the download folder and watches the
  // web context's downloads.
  void start(WebKitWebContext* context);
  // A file of the page's own that it opens in a new window is saved.
  void save_new_window(const std::string& uri);
  // Ends every download under way, leaving nothing behind.
  void end_all();

 private:
  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload* download, GError*, gpointer);
  static void on_finished(WebKitDownload* download, gpointer);
  void refuse(WebKitDownload* download, const char* uri);
  void forget(WebKitDownload* download);

  GtkWindowImpl& window_;
  // Downloads under way, so that closing the window leaves none half made.
  std::vector<WebKitDownload*> under_way_;
};

}  // namespace lumra::shell::gtk
