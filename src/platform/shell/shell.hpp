// The desktop shell as the program sees it: an application that runs one
// event loop on the main thread, keeps a single instance per session, opens
// webview windows with an initialisation script and a navigation guard, and
// turns the page's IPC messages into requests for a command handler. It knows
// no command names; the only names it handles itself are its window commands
// ("plugin:window|close", "|minimize", "|toggle_maximize", "|start_dragging").
//
// This header has no toolkit types, so the application's modules can use it
// without linking the toolkit. The GTK/WebKitGTK backend is in shell_gtk.cpp.
//
// Threads: everything here is called and calls back on the main thread,
// except Responder::respond and Shell::post/exit, which any thread may call.
// Once the event loop has ended, answers and posted work are dropped on the
// thread that gives them; nothing of the ended loop is touched from there.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumra::shell {

// A command's answer: a JSON value, or the failure text the page's call is
// rejected with.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// Answers one page call exactly once; later answers are dropped. Copies share
// the once-flag. Thread-safe: the backend moves the answer to the main thread.
class Responder {
 public:
  using Fn = std::function<void(Answer)>;
  Responder() = default;
  explicit Responder(Fn fn) : shared_(std::make_shared<Shared>(std::move(fn))) {}

  void respond(Answer answer) const {
    if (!shared_ || shared_->used.exchange(true)) return;
    if (shared_->fn) shared_->fn(std::move(answer));
  }
  bool answered() const { return shared_ && shared_->used.load(); }

 private:
  struct Shared {
    explicit Shared(Fn f) : fn(std::move(f)) {}
    std::atomic<bool> used{false};
    Fn fn;
  };
  std::shared_ptr<Shared> shared_;
};

// A window event; sizes are physical pixels.
struct WindowEvent {
  enum class Kind { resized, other };
  Kind kind = Kind::other;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One window. Failures carry the toolkit's text.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  // Logical (scale-independent) inner size.
  virtual std::expected<void, std::string> set_logical_size(double width, double height) = 0;
  virtual std::expected<void, std::string> center() = 0;
  virtual std::expected<bool, std::string> is_maximized() = 0;
  virtual std::expected<double, std::string> scale_factor() = 0;
  virtual std::expected<void, std::string> set_always_on_top(bool on) = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> set_focus() = 0;
  // Runs a script in the window's top frame; the result is not waited for.
  virtual std::expected<void, std::string> eval(std::string_view script) = 0;
  virtual std::expected<void, std::string> close() = 0;
};

// One call from the page.
struct Request {
  std::string command;
  nlohmann::json args;  // an object (empty when the page sent none)
  std::shared_ptr<Window> window;
  Responder responder;
};

struct WindowSpec {
  std::string label;
  std::string url;
  std::string title;
  std::string init_script;  // run in the top frame before the page's scripts
  // Documents the init script goes into, as WebKit URL patterns
  // ("https://host/*"; patterns cannot name a port). Empty: every document.
  std::vector<std::string> init_script_allow_list;
  double width = 800;       // logical
  double height = 600;
  bool resizable = true;
  bool decorated = false;
  bool centered = true;
  // Every navigation of every frame but about:blank and about:srcdoc is asked;
  // false cancels it (a link the page clicks to a file it made, blob: or
  // data:, is judged by download_allowed instead). New windows are always
  // refused. The top frame never shows anything but an https page of
  // ipc_host:ipc_port: a top-frame load elsewhere that got past the check
  // (about:blank) is asked about too, for its log line, and then stopped or
  // replaced by `url`. A drop never loads what it brought. While the page
  // is not shown the window shows a message of its own and loads `url`
  // again at a slowing pace, up to a bound; a load that stalls (no progress
  // for a while) is stopped and counts as failed, and a page that is shown
  // or in use is never stopped or reloaded for time.
  std::function<bool(const std::string& uri)> navigation_guard;
  std::function<void(Window&, const WindowEvent&)> on_event;
  // IPC is accepted only while the view shows an https page of the origin
  // ipc_host:ipc_port, and only with ipc_key in the message.
  std::string ipc_host;
  int ipc_port = 443;
  std::string ipc_key;
  // Microphone requests of the page are granted without asking.
  bool grant_microphone = true;
  // A download goes ahead only when this answers true for its address and
  // for the address its answer finally came from, and the view shows the
  // page; unset: none does. The top frame shows HTML documents only: any
  // other answer it gets (a PDF under any type, an attachment) is a
  // download, except for `url` itself, which is tried again instead. A file
  // of the page's own that it opens in a new window is a download too.
  std::function<bool(const std::string& uri)> download_allowed;
  // Creates the file an allowed download is written to, given the user's
  // download folder and the name the server or page suggests. The finished
  // file keeps the mode this file was created with; a download that does not
  // finish (closing the window ends those under way) removes it while empty.
  std::function<std::expected<std::filesystem::path, std::string>(const std::filesystem::path& folder,
                                                                  const std::string& suggested)>
      download_file;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(WindowSpec window_spec) = 0;
  // The window with that label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // Runs fn on the main thread, from any thread.
  virtual void post(std::function<void()> fn) = 0;
  // Ends the event loop with that exit code, from any thread.
  virtual void exit(int code) = 0;
};

struct Hooks {
  // A page call. Answer false for an unknown command (the shell then rejects
  // the call with "Command <name> not found"); true when the request's
  // responder has been or will be used.
  std::function<bool(Request)> on_command;
  // A later launch's argument list (program path first) and working folder.
  std::function<void(Shell&, std::vector<std::string> argv, std::string cwd)> on_second_instance;
  // Runs once in the first instance when the loop starts; a failure ends the
  // program with that text on standard error and exit code 1.
  std::function<std::expected<void, std::string>(Shell&)> setup;
};

struct Settings {
  std::string app_id;               // D-Bus name of the single instance
  std::string product_name;         // program name shown by the desktop
  std::string icon_name;            // themed icon name, may be empty
  bool replace_running = false;     // take over from a running instance that allows it
  // Accept this PEM certificate for this host (test builds only).
  std::optional<std::string> trusted_certificate_pem_file;
  std::string trusted_certificate_host;
  // Stand-in capture devices instead of the machine's (test builds only).
  bool mock_capture_devices = false;
  // The window's waits before its own reloads are multiplied by this (test builds only).
  double time_scale = 1.0;
  // Page processes that ended at their start, in a row, in the runs this one
  // takes the place of (platform/page_restarts.hpp).
  int failed_page_starts = 0;
};

// Builds the application and runs it. In the first instance: calls setup,
// then runs the loop until the last window closes or exit() is called; in a
// later one: hands argv to the first instance and returns 0 without a window.
// The error is the toolkit's when the application cannot be built.
std::expected<int, std::string> run(const Settings& settings, Hooks hooks, const std::vector<std::string>& argv);

}  // namespace lumra::shell
