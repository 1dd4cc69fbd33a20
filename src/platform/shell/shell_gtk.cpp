// GTK 3 + WebKitGTK 4.1 backend of the shell: GtkApplication for the event
// loop and the single instance over D-Bus, one window (gtk_window.hpp) per
// WindowSpec. This file is the application: its loop, its windows, a later
// launch's hand-over and the way into the loop from other threads.
#include "platform/shell/shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <vector>

#include "base/log.hpp"
#include "platform/shell/gtk_common.hpp"
#include "platform/shell/gtk_window.hpp"
#include "platform/shell/restart.hpp"

namespace lumra::shell {

namespace {

using gtk::GtkWindowImpl;
using gtk::LoopGate;
using gtk::WindowHost;

class GtkShell final : public Shell, public WindowHost {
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
      // Ended here and now, not asked to close: the loop ends below, before
      // a close request would be handled.
      for (auto& w : open) w->end();
      g_application_quit(G_APPLICATION(app_));
    };
    (void)gate_->post(fn);
  }

  // WindowHost
  const std::shared_ptr<LoopGate>& gate() const override { return gate_; }
  bool mock_capture_devices() const override { return settings_.mock_capture_devices; }
  double time_scale() const override { return settings_.time_scale; }
  int failed_page_starts() const override { return settings_.failed_page_starts; }
  void forget(const std::string& label) override { windows_.erase(label); }
  bool dispatch(Request request) override {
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

std::expected<int, std::string> GtkShell::run(const std::vector<std::string>& argv) {
  if (!g_application_id_is_valid(settings_.app_id.c_str()))
    return std::unexpected("neplatný identifikátor aplikace " + settings_.app_id);
  gtk::restart_when_page_process_fails(argv, settings_.failed_page_starts);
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
  // A request to end (the session ending, kill, Ctrl+C in the terminal)
  // closes the windows as closing them by hand does, so downloads under way
  // leave nothing behind; the exit code says which signal it was.
  std::vector<guint> signal_sources;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    struct Ask {
      GtkShell* shell;
      int signo;
    };
    signal_sources.push_back(g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, signo,
        [](gpointer data) -> gboolean {
          auto* ask = static_cast<Ask*>(data);
          ask->shell->exit(128 + ask->signo);
          return G_SOURCE_CONTINUE;
        },
        new Ask{this, signo}, [](gpointer data) { delete static_cast<Ask*>(data); }));
  }
  int status = g_application_run(G_APPLICATION(app_), static_cast<int>(copies.size()), cargv.data());
  for (guint source : signal_sources) g_source_remove(source);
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
