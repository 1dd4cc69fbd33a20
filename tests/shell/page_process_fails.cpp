// Preloaded into the program by the window tests: every page process WebKit
// starts ends at once, before it has said who it is, as where its sandbox is
// refused. Each start of the program itself (an exec counts) is written to
// the file named by LUMRA_TEST_START_LOG with the monotonic clock's time, so
// the test can count the starts and measure their pace.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

__attribute__((constructor)) void on_load() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return;
  exe[n] = '\0';
  const char* slash = std::strrchr(exe, '/');
  const char* name = slash ? slash + 1 : exe;
  if (std::strcmp(name, "WebKitWebProcess") == 0) _exit(1);
  const char* log = std::getenv("LUMRA_TEST_START_LOG");
  if (log == nullptr || std::strcmp(name, "lumra") != 0) return;
  if (FILE* f = std::fopen(log, "a")) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::fprintf(f, "%ld.%09ld\n", static_cast<long>(now.tv_sec), now.tv_nsec);
    std::fclose(f);
  }
}

}  // namespace
