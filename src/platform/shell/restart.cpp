/*
 * Watches GLib's log for a fatal error that `platform::is_page_process_launch_failure` recognises
 * and, on seeing one, replaces this process with a new run of the same program through `execve`,
 * with the failure count in its environment. `restart_when_page_process_fails` builds the plan
 * once and hands it to the log writer. `note_page_shown` sets a flag that makes the next restart
 * pass a fresh count.
 */
#include "platform/shell/restart.hpp"

#include <glib.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "base/log.hpp"
#include "platform/child_process.hpp"
#include "platform/page_restarts.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace lumra::shell::gtk {

namespace {

struct RestartPlan {
  std::string program;
  std::vector<std::string> argv;
  int failed_starts = 0;
};

// Written on the loop's thread and read inside the log writer, which runs on whichever thread
// logs.
std::atomic<bool> page_shown{false};

// The environment of the new run: this one's, with the count replaced.
std::vector<std::string> environment_with(int count) {
  std::vector<std::string> out;
  const std::string_view name = platform::kFailedPageStartsVariable;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // Only an exact "NAME=" entry is dropped, so a variable whose name merely begins with the same
    // text stays.
    if (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=') continue;
    out.emplace_back(text);
  }
  out.push_back(platform::failed_page_starts_entry(count));
  return out;
}

[[noreturn]] void start_again(const RestartPlan& plan) {
  // A run started with 2 failures that never showed the page hands on 3; once the page was shown,
  // it hands on 1.
  const int count = page_shown.load() ? 1 : plan.failed_starts + 1;
  note("[shell] Proces stránky skončil hned po spuštění; Lumra se spouští znovu.");
  std::fflush(stdout);
  std::vector<std::string> env = environment_with(count);
  std::vector<std::string> argv = plan.argv;
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // The program starts as the user started it, and takes its own limits again.
  platform::restore_started_limits();
  ::execve(plan.program.c_str(), args.data(), envp.data());
  // Reached only when `execve` failed; `errno` holds its error, and `abort` ends the run as the
  // fatal error would have.
  note(std::string("[shell] Lumra se nemůže spustit znovu: ") + std::strerror(errno));
  std::fflush(stdout);
  std::abort();
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & G_LOG_LEVEL_ERROR) != 0) {
    for (gsize i = 0; i < count; ++i) {
      // Only a NUL-terminated MESSAGE field (length -1) is read as text.
      if (g_strcmp0(fields[i].key, "MESSAGE") != 0 || fields[i].length != -1) continue;
      if (platform::is_page_process_launch_failure(static_cast<const char*>(fields[i].value)))
        start_again(*static_cast<RestartPlan*>(data));
    }
  }
  // Every message, matched or not, still goes to GLib's default writer.
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void restart_when_page_process_fails(const std::vector<std::string>& argv, int failed_starts) {
  const std::filesystem::path& program = platform::executable_path();
  if (program.empty()) return;
  // The new run's arguments are the program path, "--detached", then this run's arguments after
  // argv[0].
  auto* plan = new RestartPlan{program.string(), {program.string(), "--detached"}, failed_starts};
  for (std::size_t i = 1; i < argv.size(); ++i) plan->argv.push_back(argv[i]);
  g_log_set_writer_func(write_log, plan, [](gpointer p) { delete static_cast<RestartPlan*>(p); });
}

void note_page_shown() { page_shown.store(true); }

}  // namespace lumra::shell::gtk
