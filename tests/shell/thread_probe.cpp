// Preloaded into the program by the window tests: reports every call that
// answers or releases a page's message reply on a thread other than the
// process's first one, the thread that runs the event loop. WebKit's objects
// belong to that thread; the program must never touch them from a task's.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

void check_thread(const char* name) {
  if (static_cast<pid_t>(syscall(SYS_gettid)) == getpid()) return;
  std::fprintf(stderr, "THREAD-PROBE: %s called off the loop's thread\n", name);
  std::fflush(stderr);
}

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void webkit_script_message_reply_return_value(void* reply, void* value) {
  static auto real = next<void (*)(void*, void*)>("webkit_script_message_reply_return_value");
  check_thread("webkit_script_message_reply_return_value");
  real(reply, value);
}

void webkit_script_message_reply_unref(void* reply) {
  static auto real = next<void (*)(void*)>("webkit_script_message_reply_unref");
  check_thread("webkit_script_message_reply_unref");
  real(reply);
}

void* jsc_value_new_string(void* context, const char* text) {
  static auto real = next<void* (*)(void*, const char*)>("jsc_value_new_string");
  check_thread("jsc_value_new_string");
  return real(context, text);
}

}  // extern "C"
