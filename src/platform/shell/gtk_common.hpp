// Pieces the GTK backend's rooms share: the way into the event loop, how an
// address is read, and what a window needs of the application.
#pragma once
#include <glib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace lumra::shell::gtk {

// The script world the window's own scripts run in, apart from the page's.
inline constexpr const char* kGuardWorld = "lumra-guard";

// The way from any thread into the event loop, open while the loop runs.
// Work is queued as a source of the main context, never run by the caller:
// GLib would run it on a thread that finds the context free (any thread once
// the loop has ended), and WebKit objects belong to the loop's thread.
// After close() work is refused; the caller drops it on its own thread.
class LoopGate {
 public:
  // Queues fn for the loop; false, with fn left to the caller, once closed.
  bool post(std::function<void()>& fn);
  // Runs fn now on the loop's thread, else queues it; false once closed.
  bool run_or_post(std::function<void()> fn);
  // Called when the loop has returned, on its thread.
  void close();
  static bool on_loop_thread();

 private:
  std::mutex mutex_;
  bool open_ = true;
};

// Scheme and host in lower case, and the port (-1: none written), of an
// address as WebKit writes it.
struct SchemeHost {
  std::string scheme, host;
  int port = -1;
};
std::optional<SchemeHost> scheme_and_host(const char* uri);

// `text` read as WebKit reads an address it is given (the URL standard's
// parser: blanks and controls around it dropped, tabs and line breaks inside
// it dropped, backslashes of web addresses read as slashes, the host in its
// ASCII form, the path resolved), written as WebKit writes it, without its
// fragment; text WebKit cannot read as an address comes back as it is. Text
// is read as UTF-8.
std::string webkit_address(std::string_view text);

// What a window needs of the application that made it.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual const std::shared_ptr<LoopGate>& gate() const = 0;
  virtual bool mock_capture_devices() const = 0;
  // The window's waits before its own reloads are multiplied by this (tests only).
  virtual double time_scale() const = 0;
  // Page processes that ended at their start in a row before this run.
  virtual int failed_page_starts() const = 0;
  virtual void forget(const std::string& label) = 0;
  virtual bool dispatch(Request request) = 0;
};

}  // namespace lumra::shell::gtk
