#include "support/tds_server.hpp"

#include "support/odbc_env.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace lumra::test {
namespace {

constexpr int kStartTimeoutMs = 20000;

std::filesystem::path make_temp_folder(const char* stem) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed: " + pattern);
  }
  return pattern;
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Runs argv with stdin from `input` (a string) and returns the exit status and
// combined stdout+stderr.
int run_with_input(const std::vector<std::string>& argv, const std::string& input,
                   std::string& output) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  // The scripts are small: write all, then read all.
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(in_pipe[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(in_pipe[1]);
  char buf[4096];
  for (;;) {
    ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ScriptedServer::ScriptedServer(const nlohmann::json& script) : ScriptedServer(script, {}) {}

ScriptedServer::ScriptedServer(const nlohmann::json& script, const std::vector<std::string>& hosts) {
  folder_ = make_temp_folder("lumra-tds");
  const auto script_path = folder_ / "script.json";
  const auto record_path = folder_ / "records.jsonl";
  write_text(script_path, script.dump());
  write_text(record_path, "");

  int control[2];
  int output[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(control[0]);
    close(control[1]);
    throw std::runtime_error("pipe2 failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, control[1], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  const std::string tool = std::string(LUMRA_TOOLS_DIR) + "/tds_responder.py";
  // -E -S: no PYTHON* variables, no site packages: the responder needs only
  // the standard library, and starts faster without them.
  std::vector<std::string> argv{"python3", "-E", "-S", tool, script_path.string(), record_path.string()};
  for (const auto& host : hosts) {
    argv.push_back("--host");
    argv.push_back(host);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(control[1]);
  close(output[1]);
  control_fd_ = control[0];
  output_fd_ = output[0];
  if (rc != 0) {
    pid_ = -1;
    stop();
    throw std::runtime_error("cannot start python3 " + tool);
  }
  const std::string line = read_line(kStartTimeoutMs);
  try {
    port_ = std::stoi(line);
  } catch (const std::exception&) {
    port_ = 0;
  }
  if (port_ <= 0) {
    stop();
    throw std::runtime_error("tds_responder did not start (see its stderr above); said: '" + line +
                             "'");
  }
}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::stop() {
  if (control_fd_ >= 0) {
    close(control_fd_);  // EOF on its stdin ends the responder
    control_fd_ = -1;
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (output_fd_ >= 0) {
    close(output_fd_);
    output_fd_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::string ScriptedServer::read_line(int timeout_ms) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return line;
    pollfd p{output_fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return line;
    char c;
    ssize_t n = read(output_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return line;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::string ScriptedServer::address() const { return "127.0.0.1," + std::to_string(port_); }

std::string ScriptedServer::connection_string(const std::string& user, const std::string& password,
                                              const std::string& database) const {
  return std::string("Driver={") + kSqlServerDriverName + "};Server=" + address() +
         ";Database=" + database + ";Uid=" + user + ";Pwd=" + password +
         ";TrustServerCertificate=yes;AutoTranslate=no;";
}

void ScriptedServer::set_script(const nlohmann::json& script) {
  nlohmann::json request{{"script", script}};
  if (!write_all(control_fd_, request.dump() + "\n")) {
    throw std::runtime_error("tds_responder is gone");
  }
  const std::string answer = read_line(kStartTimeoutMs);
  if (answer != "ok") throw std::runtime_error("tds_responder refused the script: " + answer);
}

std::vector<nlohmann::json> ScriptedServer::records(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  std::ifstream in(folder_ / "records.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto rec = nlohmann::json::parse(line, nullptr, false);
    if (rec.is_discarded()) continue;  // a line being written right now
    if (kind.empty() || rec.value("kind", "") == kind) out.push_back(std::move(rec));
  }
  return out;
}

std::vector<std::string> ScriptedServer::batches() const {
  std::vector<std::string> out;
  for (const auto& rec : records("batch")) {
    if (!rec.value("driver", false)) out.push_back(rec.value("sql", ""));
  }
  return out;
}

void ScriptedServer::clear_records() {
  // The responder appends (O_APPEND), so truncating under it is safe.
  std::ofstream(folder_ / "records.jsonl", std::ios::binary | std::ios::trunc);
}

std::string unreachable_server_address() {
  // A loopback port that is bound but never listens: connecting is refused at
  // once, and keeping the socket for the whole process stops anyone else from
  // taking the port meanwhile.
  static const int port = [] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    return static_cast<int>(ntohs(addr.sin_port));
  }();
  return "127.0.0.1," + std::to_string(port);
}

SilentListener::SilentListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close();
    throw std::runtime_error("cannot listen on a loopback port");
  }
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { close(); }

std::string SilentListener::address() const { return "127.0.0.1," + std::to_string(port_); }

void SilentListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::filesystem::path make_sqlite_database(const std::string& sql_script) {
  const auto path = make_test_folder("sqlite") / "test.db";
  std::string output;
  const int status = run_with_input(
      {"python3", "-E", "-S", "-c",
       "import sqlite3, sys\n"
       "con = sqlite3.connect(sys.argv[1])\n"
       "con.executescript(sys.stdin.buffer.read().decode(\"utf-8\"))\n"
       "con.commit()\n"
       "con.close()\n",
       path.string()},
      sql_script, output);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("sqlite script failed: " + output);
  }
  return path;
}

std::string sqlite_connection_string(const std::filesystem::path& database) {
  return std::string("Driver={") + kSqliteDriverName + "};Database=" + database.string() + ";";
}

}  // namespace lumra::test
