// The whole self-update road with the real download tool against a local https
// server. The storage host is upd.t.localhost (".t.localhost" plays the 12-byte
// storage suffix), upd.cizi.test a foreign one; the test server's proxy (through
// https_proxy and http_proxy) sends every host to it, and its certificate, made
// for both names, is trusted through CURL_CA_BUNDLE. CURL_HOME names a hostile
// .curlrc that the tool must never read.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "admin/exe_update.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

// The process environment, handed unchanged to the test server started by posix_spawnp.
extern char** environ;

namespace lumra {
namespace {

using test::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every download address is kBase plus a file name the fixture server knows. kSuffix is the host
// suffix that both addresses and redirect targets are checked against.
constexpr const char* kSuffix = ".t.localhost";
constexpr const char* kBase = "https://upd.t.localhost/";

// Holds the server script, the public key, the signatures and the files served.
const fs::path kFixtures = fs::path(LUMRA_FIXTURES_DIR) / "update";

// Reads a whole file in binary mode. A file that cannot be opened reads as an empty string, which
// take_requests relies on before any request is logged.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string fixture(const char* name) { return slurp(kFixtures / name); }

// Trailing CR and LF are stripped, so the key text carries no line end whichever way the fixture
// was saved.
std::string key_a() {
  std::string k = fixture("key_a.pub");
  while (!k.empty() && (k.back() == '\n' || k.back() == '\r')) k.pop_back();
  return k;
}

// Waits for a file that another process writes in one rename.
std::optional<std::string> wait_for_file(const fs::path& p) {
  // Polls every 10 ms for up to 1000 tries, about 10 s. Because the writer creates the file in one
  // rename, a file that exists is already complete; a timeout gives nullopt.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(p)) return slurp(p);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// The permission bits, set-id and sticky bits included. A failed stat leaves st zeroed, which
// gives 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// One https server and one test environment serve the whole suite; each test gets a fresh program
// folder.
class UpdateRoad : public ::testing::Test {
 protected:
  // The server folder lives on the heap so it lasts across all tests until TearDownTestSuite
  // deletes it. It is made readable and searchable by all so that children switched to nobody can
  // reach its files.
  static void SetUpTestSuite() {
    server_dir_ = new TempDir;
    fs::permissions(server_dir_->path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
    auto cert = server_dir_->path() / "cert.pem";
    auto key = server_dir_->path() / "key.pem";
    // The certificate names both the storage host and the foreign host. A refusal of the foreign
    // host in the redirect tests therefore cannot come from TLS, only from the address check.
    auto made = platform::run_and_capture(
        "/usr/bin/openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                             "-keyout", key.string(), "-out", cert.string(), "-days", "2", "-subj",
                             "/CN=upd.t.localhost", "-addext", "subjectAltName=DNS:upd.t.localhost,DNS:upd.cizi.test"});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->standard_error : made.error());
    // Only the owner may read the private key.
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);

    int out[2];
    // O_CLOEXEC keeps the pipe's own descriptors out of the server. The dup2 onto descriptor 1
    // still hands the server the write end as its standard output.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string script = (kFixtures / "https_server.py").string();
    std::string folder = kFixtures.string(), c = cert.string(), k = key.string(), log = request_log().string();
    char* argv[] = {const_cast<char*>("python3"), script.data(), folder.data(), c.data(), k.data(), log.data(),
                    nullptr};
    // python3 is looked up in PATH. The script gets the fixture folder, the certificate, the key
    // and the request log path.
    int rc = ::posix_spawnp(&server_pid_, "python3", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // The parent's copy of the write end is already closed, so the read below sees end of file if
    // the server dies.
    ASSERT_EQ(rc, 0) << "python3 could not be started";
    std::string port;
    // The server's first line is its port. Reading one byte at a time stops at the newline, at end
    // of file, or after 10 s without data; an empty port fails the suite setup.
    pollfd pfd{out[0], POLLIN, 0};
    char ch;
    while (::poll(&pfd, 1, 10000) > 0 && ::read(out[0], &ch, 1) == 1 && ch != '\n') port += ch;
    ::close(out[0]);
    ASSERT_FALSE(port.empty()) << "the test server did not report its port";

    // Read by a tool that honours it, this would send the download through a
    // dead proxy, trust any certificate and follow any redirect.
    server_dir_->write("curl/.curlrc", "proxy = \"http://127.0.0.1:9\"\ninsecure\nlocation\nproto-redir = all\n");
    // The curl folder is made readable and searchable by all, so a tool that honoured CURL_HOME,
    // even one run as another user, could read the hostile .curlrc. The test proves something only
    // if that file is reachable.
    fs::permissions(server_dir_->path() / "curl", fs::perms::owner_all | fs::perms::others_read |
                                                      fs::perms::others_exec | fs::perms::group_read |
                                                      fs::perms::group_exec);
    // Each variable that could steer curl's configuration, trust or proxy is saved and unset, so
    // the suite does not depend on the caller's environment. TearDownTestSuite puts each one back.
    for (const char* name : {"CURL_HOME", "HOME", "CURL_CA_BUNDLE", "https_proxy", "HTTPS_PROXY", "http_proxy",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* v = std::getenv(name);
      saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
    ::setenv("CURL_HOME", (server_dir_->path() / "curl").c_str(), 1);
    ::setenv("HOME", (server_dir_->path() / "curl").c_str(), 1);
    ::setenv("CURL_CA_BUNDLE", cert.c_str(), 1);
    // Both proxy variables point at the test server. That is how every host name, upd.cizi.test
    // included, reaches it without any name lookup.
    const std::string proxy = "http://127.0.0.1:" + port;
    ::setenv("https_proxy", proxy.c_str(), 1);
    ::setenv("http_proxy", proxy.c_str(), 1);
  }

  // Stops and reaps the server, then restores each saved variable: set again if it had a value,
  // unset if it had none.
  static void TearDownTestSuite() {
    // server_pid_ stays -1 when the server never started, and then there is nothing to kill.
    if (server_pid_ > 0) {
      ::kill(server_pid_, SIGTERM);
      ::waitpid(server_pid_, nullptr, 0);
      server_pid_ = -1;
    }
    for (const auto& [name, value] : saved_env_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    saved_env_.clear();
    delete server_dir_;
    server_dir_ = nullptr;
  }

  // take_requests throws away requests left by earlier tests, so each test's log starts empty. The
  // program is a tiny shell script with mode 0755, and the new and previous names are made with
  // the same path_with_suffix the update uses.
  void SetUp() override {
    take_requests();
    exe_ = dir_.write("Lumra/lumra", "#!/bin/sh\nexit 0\n");
    fs::permissions(exe_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fresh_ = path_with_suffix(exe_, "nova");
    previous_ = path_with_suffix(exe_, "predchozi");
  }

 public:
  // Fields not set here keep their defaults, among them the restart delay and the download bound.
  UpdateSettings settings_for_test() const {
    UpdateSettings settings;
    settings.executable = exe_;
    settings.public_key = key_a();
    settings.host_suffix = kSuffix;
    return settings;
  }

  // The short form, with the executable, key and suffix passed one by one.
  std::expected<std::string, std::string> deploy(const std::string& file, const std::string& sig) {
    return deploy_update(exe_, kBase + file, sig, key_a(), kSuffix);
  }

  static fs::path request_log() { return server_dir_->path() / "requests.log"; }
  // The requests the servers and their proxy saw since the last call.
  static std::string take_requests() {
    // Reading the log and then removing it makes the next call report only later requests; a
    // missing log reads as empty.
    std::string text = slurp(request_log());
    fs::remove(request_log());
    return text;
  }

  // Static members shared by every test of the suite. A server_pid_ of -1 means no server is
  // running.
  static inline TempDir* server_dir_ = nullptr;
  static inline pid_t server_pid_ = -1;
  // Each saved variable's name with its earlier value, nullopt if it was unset.
  static inline std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;

  // Recreated for each test, so no test sees another's program folder.
  TempDir dir_;
  fs::path exe_, fresh_, previous_;
};

// The set-uid bit on the old program lets the test check that the new file gets the old mode
// without it. The earlier previous file lets it check that this file is replaced.
TEST_F(UpdateRoad, GoodUpdateSwapsRestartsAndHandsOverTheCredentials) {
  ::chmod(exe_.c_str(), 04755);
  dir_.write("Lumra/lumra.predchozi", "an older version");
  const auto out = dir_ / "started.txt";

  UpdateSettings settings;
  settings.executable = exe_;
  settings.arguments = {"--out", out.string(), "--database", "Tramor 001", "--detached"};
  settings.public_key = key_a();
  settings.host_suffix = kSuffix;
  // The password holds a space, '@', non-ASCII letters, a semicolon and both quote marks, to show
  // the credentials reach the new version byte for byte.
  Pripojeni conn{"spravce", "p@ss wörd;'\" x", false, "Tramor001"};

  // The promise is held by a shared pointer captured by value, so it stays alive whenever the exit
  // callback runs.
  auto exited = std::make_shared<std::promise<int>>();
  auto exit_code = exited->get_future();
  auto answer = run_exe_update(settings, std::string(kBase) + "new_version.sh", fixture("good.minisig"), conn,
                               [exited](int code) { exited->set_value(code); });
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // On success the answer is the path of the previous file.
  EXPECT_EQ(*answer, previous_.string());
  EXPECT_EQ(slurp(exe_), fixture("new_version.sh"));
  EXPECT_EQ(slurp(previous_), "#!/bin/sh\nexit 0\n") << "the earlier previous file is replaced";
  EXPECT_FALSE(fs::exists(fresh_));
  EXPECT_EQ(mode_of(exe_), 0755u) << "the old file's mode, without the set-id bit";

  // After a successful swap, a second update in the same process is refused as busy.
  auto again = run_exe_update(settings, std::string(kBase) + "new_version.sh", fixture("good.minisig"), conn, {});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "Aktualizace už probíhá, počkejte na její dokončení.");

  // The restart comes after a delay, so the exit request is awaited for up to 20 s.
  ASSERT_EQ(exit_code.wait_for(20s), std::future_status::ready) << "the program is asked to end";
  EXPECT_EQ(exit_code.get(), 0);
  auto started = wait_for_file(out);
  ASSERT_TRUE(started.has_value()) << "the new version was not started";
  // The new version writes its version, each argument, the four credential values and the replace
  // marker. A win_auth of false arrives as winauth=0.
  EXPECT_EQ(*started,
            "version=2\n"
            "arg=--out\narg=" + out.string() + "\narg=--database\narg=Tramor 001\narg=--detached\n"
            "user=spravce\npass=p@ss wörd;'\" x\nwinauth=0\ndatabase=Tramor001\nreplace=1\n");
}

TEST_F(UpdateRoad, RestartWithoutCredentialsAndAFailedRestart) {
  const auto out = dir_ / "started.txt";
  fs::copy_file(kFixtures / "new_version.sh", exe_, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(restart_new_version(exe_, {"--out", out.string()}, std::nullopt).has_value());
  auto started = wait_for_file(out);
  ASSERT_TRUE(started.has_value());
  EXPECT_NE(started->find("user=<none>\npass=<none>\nwinauth=<none>\ndatabase=<none>\nreplace=1\n"),
            std::string::npos)
      << *started;

  // A restart that cannot start still ends the program, with exit code 0.
  UpdateSettings settings;
  // With a missing executable and no delay, the exit callback has already run with code 0 when
  // restart_after_update returns, because the code is read right after the call.
  settings.executable = dir_ / "Lumra" / "missing";
  settings.restart_delay = 0ms;
  int code = -1;
  restart_after_update(settings, std::nullopt, [&code](int c) { code = c; });
  EXPECT_EQ(code, 0);
  // Called directly, the same failure gives the start error with its prefix.
  auto failed = restart_new_version(settings.executable, {}, std::nullopt);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Novou verzi se nepodařilo spustit: No such file or directory");
}

// A signature file with CRLF line ends is still accepted, and the swap goes through.
TEST_F(UpdateRoad, WindowsLineEndsInTheSignatureFile) {
  auto answer = deploy("new_version.sh", fixture("crlf.minisig"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(slurp(exe_), fixture("new_version.sh"));
}

// On a 404 the tool fails with its code 22. Its text is passed on without the trailing newline,
// nothing is swapped, and no previous file appears.
TEST_F(UpdateRoad, HttpErrorPassesTheToolsText) {
  auto answer = deploy("missing.bin", fixture("good.minisig"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("Stažení aktualizace selhalo: curl: (22) ")) << answer.error();
  EXPECT_NE(answer.error().find("404"), std::string::npos) << answer.error();
  EXPECT_FALSE(answer.error().ends_with("\n"));
  EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n");
  EXPECT_FALSE(fs::exists(previous_));
}

// Each failing signature deletes the download and leaves the program and an earlier previous file
// as they were. A malformed signature gets its own message, apart from a mismatch.
TEST_F(UpdateRoad, SignatureThatDoesNotHoldDiscardsTheDownload) {
  const std::string mismatch = "Podpis aktualizace nesouhlasí — soubor zahozen.";
  const std::string bad_form = "Podpis aktualizace má neplatný tvar.";
  struct Case {
    const char* what;
    const char* file;
    std::string sig;
    std::string expected;
  } cases[] = {
      {"another key", "new_version.sh", fixture("other_key.minisig"), mismatch},
      {"legacy signature", "new_version.sh", fixture("legacy.minisig"), mismatch},
      {"file changed after signing", "changed.sh", fixture("good.minisig"), mismatch},
      {"trusted comment changed", "new_version.sh", fixture("changed_comment.minisig"), mismatch},
      {"not a signature", "new_version.sh", "untrusted comment: x\nnonsense\n", bad_form},
  };
  // An earlier previous file, to show that a refused update leaves it alone.
  dir_.write("Lumra/lumra.predchozi", "an older version");
  for (const auto& c : cases) {
    auto answer = deploy(c.file, c.sig);
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), c.expected) << c.what;
    EXPECT_FALSE(fs::exists(fresh_)) << c.what << ": the download is deleted";
    EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n") << c.what;
    EXPECT_EQ(slurp(previous_), "an older version") << c.what;
  }

  // Dropping the key's first character leaves a key that cannot be parsed. It gets its own
  // message, and no download is left behind.
  auto broken_key = deploy_update(exe_, std::string(kBase) + "new_version.sh", fixture("good.minisig"),
                                  key_a().substr(1), kSuffix);
  ASSERT_FALSE(broken_key.has_value());
  EXPECT_TRUE(broken_key.error().starts_with("Veřejný klíč je poškozený: ")) << broken_key.error();
  EXPECT_FALSE(fs::exists(fresh_));
}

std::string encoded(std::string_view address) {
  std::string out;
  for (char ch : address) {
    if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' || ch == '_') {
      out += ch;
    } else {
      // Room for '%', two hex digits and the terminating NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
      out += hex;
    }
  }
  return out;
}

// A redirect may lead only where the page's address may: https on the storage
// host. A hop elsewhere is refused before it is requested.
TEST_F(UpdateRoad, RedirectsLeaveNeitherHttpsNorTheStorage) {
  const struct {
    const char* what;
    std::string target;
    const char* expected;
  } cases[] = {
      {"plain http on the storage host", "http://upd.t.localhost/new_version.sh", "Adresa aktualizace musí být https."},
      {"a foreign host", "https://upd.cizi.test/new_version.sh", "Adresa aktualizace nevede na naše úložiště."},
      {"a foreign host after a user part", "https://upd.t.localhost@upd.cizi.test/new_version.sh",
       "Adresa aktualizace nevede na naše úložiště."},
      {"a foreign host after a hop on the storage",
       std::string(kBase) + "redirect?to=" + encoded("https://upd.cizi.test/new_version.sh"),
       "Adresa aktualizace nevede na naše úložiště."},
  };
  // For each case the log must show no request to the foreign host and none served over plain
  // http: the hop is refused before it is made.
  for (const auto& c : cases) {
    auto answer = deploy("redirect?to=" + encoded(c.target), fixture("good.minisig"));
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), c.expected) << c.what;
    EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n") << c.what;
    EXPECT_FALSE(fs::exists(previous_)) << c.what;
    EXPECT_FALSE(fs::exists(fresh_)) << c.what;
    const std::string seen = take_requests();
    EXPECT_EQ(seen.find(" upd.cizi.test "), std::string::npos) << c.what << ": the foreign host was asked\n" << seen;
    EXPECT_EQ(seen.find("http-served"), std::string::npos) << c.what << ": plain http was asked\n" << seen;
  }

  // A redirect that stays on the storage is followed.
  auto answer = deploy("redirect?to=" + encoded(std::string(kBase) + "new_version.sh"), fixture("good.minisig"));
  // The redirect target on the storage host is fetched, verified and swapped in.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(slurp(exe_), fixture("new_version.sh"));
}

// Brackets and braces are glob syntax for curl. The server must see exactly one request, so the
// address is taken literally. changed.sh does not match the signature, so the refusal is expected;
// the request count is what is checked.
TEST_F(UpdateRoad, GlobAddressIsOneRequest) {
  auto answer = deploy("changed.sh?part=[1-5]&x={a,b}", fixture("good.minisig"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Podpis aktualizace nesouhlasí — soubor zahozen.");
  const std::string seen = take_requests();
  std::size_t served = 0;
  // Counts each "https-served" entry by searching again from one past each hit.
  for (std::size_t at = seen.find("https-served"); at != std::string::npos; at = seen.find("https-served", at + 1))
    ++served;
  EXPECT_EQ(served, 1u) << seen;
  EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n");
}

// Whatever sits at the new file's name is never written through, changed or
// swapped in: a link planted there refuses the update.
TEST_F(UpdateRoad, PlantedLinkAtTheNewFileIsRefused) {
  // The victim lives in another folder and has mode 0640, so any write or chmod through the link
  // would show.
  TempDir elsewhere;
  const auto victim = elsewhere.write("victim", "victim's own");
  ::chmod(victim.c_str(), 0640);
  const struct {
    const char* what;
    fs::path target;
  } cases[] = {{"link to another file", victim}, {"link to a name not yet there", elsewhere / "made"}};
  for (const auto& c : cases) {
    // The new file's name is cleared first, because create_symlink fails when the name is taken.
    fs::remove(fresh_);
    fs::create_symlink(c.target, fresh_);
    auto answer = deploy("new_version.sh", fixture("good.minisig"));
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), "Stahování se nepodařilo spustit: na místě staženého souboru je symbolický odkaz.")
        << c.what;
    EXPECT_EQ(elsewhere.read("victim"), "victim's own") << c.what;
    EXPECT_EQ(mode_of(victim), 0640u) << c.what;
    EXPECT_FALSE(fs::exists(elsewhere / "made")) << c.what;
    // The planted link is left in place.
    EXPECT_TRUE(fs::is_symlink(fresh_)) << c.what << ": left for whoever looks into it";
    EXPECT_FALSE(fs::is_symlink(exe_)) << c.what;
    EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n") << c.what;
    EXPECT_FALSE(fs::exists(previous_)) << c.what;
  }
}

// An earlier download left at the new file's name is replaced by a fresh file.
TEST_F(UpdateRoad, LeftoverDownloadIsReplaced) {
  // The leftover is longer than the new version, so any remnant of it would show in a file written
  // in place without truncation. The second name in another folder shows that the leftover file
  // itself is not rewritten.
  const auto leftover = dir_.write("Lumra/lumra.nova", "an earlier download, longer than the new version is");
  TempDir elsewhere;
  ASSERT_EQ(::link(leftover.c_str(), (elsewhere / "other-name").c_str()), 0);
  auto answer = deploy("new_version.sh", fixture("good.minisig"));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(slurp(exe_), fixture("new_version.sh"));
  EXPECT_EQ(elsewhere.read("other-name"), "an earlier download, longer than the new version is")
      << "a second name of the old file is not written through";
}

// The bound is 1 MiB, 1048576 bytes. When the length is declared, the tool refuses with its code
// 63. When it is not declared, the update counts the bytes itself and refuses even a single byte
// over.
TEST_F(UpdateRoad, DownloadLargerThanTheBoundIsRefused) {
  UpdateSettings settings = settings_for_test();
  settings.max_download_bytes = 1 << 20;
  const struct {
    const char* what;
    std::string file;
    const char* expected;
  } cases[] = {
      {"length declared", "big-declared?n=2097152", "Stažení aktualizace selhalo: curl: (63) Maximum file size exceeded"},
      {"length not declared", "big?n=2097152", "Stažení aktualizace selhalo: soubor je větší než 1048576 bajtů."},
      {"one byte over, not declared", "big?n=1048577", "Stažení aktualizace selhalo: soubor je větší než 1048576 bajtů."},
  };
  for (const auto& c : cases) {
    // The settings form, which honours max_download_bytes.
    auto answer = deploy_update(settings, kBase + c.file, fixture("good.minisig"));
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(answer.error(), c.expected) << c.what;
    EXPECT_FALSE(fs::exists(fresh_)) << c.what;
    EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n") << c.what;
  }
  // Exactly the bound passes the download (and fails only the signature).
  auto at_bound = deploy_update(settings, std::string(kBase) + "big?n=1048576", fixture("good.minisig"));
  ASSERT_FALSE(at_bound.has_value());
  // A download of exactly 1048576 bytes passes the bound; then only the signature fails, since
  // this content is not the signed file.
  EXPECT_EQ(at_bound.error(), "Podpis aktualizace nesouhlasí — soubor zahozen.");
}

// However the check of the download ends, exceptions included, the way is free
// for the next update.
TEST_F(UpdateRoad, FaultWhileReadingTheDownloadLeavesTheWayFree) {
  // read_download takes the place of the read used to check the download; it gets a descriptor, a
  // buffer, a size and an offset.
  UpdateSettings settings = settings_for_test();
  // The bad_alloc escapes run_exe_update. The calls after it show the update is not left marked
  // busy.
  settings.read_download = [](int, void*, std::size_t, off_t) -> ssize_t { throw std::bad_alloc(); };
  EXPECT_THROW((void)run_exe_update(settings, std::string(kBase) + "new_version.sh", fixture("good.minisig"),
                                    std::nullopt, {}),
               std::bad_alloc);
  EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n");

  // A read error is reported with the system's message.
  settings.read_download = [](int, void*, std::size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  auto failed = run_exe_update(settings, std::string(kBase) + "new_version.sh", fixture("good.minisig"),
                               std::nullopt, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Stažený soubor nejde přečíst: Input/output error");

  // The empty hook restores the default read. The scheduler only records the delay and never runs
  // the callback, so no exit is requested.
  settings.read_download = {};
  std::vector<std::chrono::milliseconds> scheduled;
  settings.schedule_restart = [&scheduled](std::chrono::milliseconds delay, std::function<void()>)
      -> std::expected<void, std::string> {
    scheduled.push_back(delay);
    return {};
  };
  auto answer = run_exe_update(settings, std::string(kBase) + "new_version.sh", fixture("good.minisig"),
                               std::nullopt, {});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(slurp(exe_), fixture("new_version.sh"));
  // With default settings the restart is scheduled 400 ms later.
  EXPECT_EQ(scheduled, std::vector<std::chrono::milliseconds>{400ms}) << "the restart is left to the timer";
}

// The new version is in place; when not even the restart can be set going, the
// page hears why and the program still ends, so the next launch is the new one.
// (One per test: a successful swap keeps later updates of the process out.)
void expect_restart_failure_to_end_the_program(UpdateRoad& t, RestartScheduler schedule) {
  // The program starts as changed.sh, so the previous file's content afterwards shows that the
  // swap took place.
  fs::copy_file(kFixtures / "changed.sh", t.exe_, fs::copy_options::overwrite_existing);
  UpdateSettings settings = t.settings_for_test();
  settings.schedule_restart = std::move(schedule);
  std::vector<int> exits;
  // Each exit request is recorded; exactly one, with code 0, is expected.
  auto answer = run_exe_update(settings, std::string(kBase) + "new_version.sh", fixture("good.minisig"), std::nullopt,
                               [&exits](int code) { exits.push_back(code); });
  ASSERT_FALSE(answer.has_value());
  // starts_with, because more text may follow the reason.
  EXPECT_TRUE(answer.error().starts_with("Novou verzi se nepodařilo spustit: Resource temporarily unavailable"))
      << answer.error();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(slurp(t.exe_), fixture("new_version.sh"));
  EXPECT_EQ(slurp(t.previous_), fixture("changed.sh"));
}

// The scheduler refuses by returning an error.
TEST_F(UpdateRoad, RestartTheTimerRefusesStillEndsTheProgram) {
  expect_restart_failure_to_end_the_program(
      *this, [](std::chrono::milliseconds, std::function<void()>) -> std::expected<void, std::string> {
        return std::unexpected("Resource temporarily unavailable");
      });
}

// The scheduler refuses by throwing, and the exception does not escape run_exe_update.
TEST_F(UpdateRoad, RestartThatThrowsStillEndsTheProgram) {
  expect_restart_failure_to_end_the_program(
      *this, [](std::chrono::milliseconds, std::function<void()>) -> std::expected<void, std::string> {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      });
}

// In a folder the program may not write no fresh download can be made: the
// update is refused before anything is fetched, and the running file stays.
TEST_F(UpdateRoad, ReadOnlyFolderRefusesTheUpdateAndKeepsTheOldFile) {
  // This folder becomes mode 0555 and its parent 0755, so an unprivileged user can reach the
  // folder but cannot create or rename anything in it.
  const fs::path folder = exe_.parent_path();
  // An earlier download it could still write through is not reused.
  dir_.write("Lumra/lumra.nova", "");
  ::chmod(fresh_.c_str(), 0666);
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0555);

  std::string error;
  // A user other than root is already refused by the modes. Root is not, so it runs the update in
  // a child switched to nobody.
  if (::geteuid() != 0) {
    auto answer = deploy("new_version.sh", fixture("good.minisig"));
    ASSERT_FALSE(answer.has_value());
    error = answer.error();
  } else {
    // Root may rename anything: run the update as an unprivileged user.
    const uid_t nobody = 65534;
    // Owned by nobody and mode 0666, the old download is one the child could still write through,
    // had the update reused it.
    ASSERT_EQ(::chown(fresh_.c_str(), nobody, nobody), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // Groups go first, then the group id, then the user id; once setuid has dropped root, the
      // others could not be changed. Exit code 3 means the switch failed.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(3);
      auto answer = deploy("new_version.sh", fixture("good.minisig"));
      // The child sends "success" or the error text through the pipe, and the parent reads until
      // end of file.
      std::string text = answer ? "success" : answer.error();
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) error.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The folder's mode is restored before skipping, so the temporary folder can still be removed.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      ::chmod(folder.c_str(), 0755);
      GTEST_SKIP() << "cannot switch to an unprivileged user here";
    }
  }
  ::chmod(folder.c_str(), 0755);
  // The refusal carries EACCES's text, and the request log has no "served" entry: nothing was
  // downloaded.
  EXPECT_EQ(error, "Stahování se nepodařilo spustit: Permission denied");
  EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(slurp(fresh_), "") << "nothing written through the old download";
  EXPECT_FALSE(fs::exists(previous_));
  EXPECT_EQ(take_requests().find("served"), std::string::npos) << "nothing fetched";
}

// A file-size limit ends no update by a signal: the download's write fails,
// the update answers why, and no partial download is left.
TEST_F(UpdateRoad, FileSizeLimitFailsTheDownloadWithItsReason) {
  // in_child runs the lambda in a child with a 256-byte file-size limit. Ignoring SIGXFSZ turns a
  // write past the limit into an EFBIG error instead of a kill.
  auto answer = test::in_child(
      [this] {
        platform::ignore_file_size_signal();
        auto r = deploy("new_version.sh", fixture("good.minisig"));
        return r ? std::string("success") : r.error();
      },
      {.file_size = 256});
  ASSERT_TRUE(answer.has_value());
  // EFBIG's text, with the download prefix.
  EXPECT_EQ(*answer, "Stažení aktualizace selhalo: File too large");
  EXPECT_FALSE(fs::exists(fresh_));
  EXPECT_FALSE(fs::exists(previous_));
  EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n");
}

// A swap that fails after the check keeps the running file and leaves the
// verified download for inspection.
TEST_F(UpdateRoad, FailedSwapKeepsTheOldFileAndTheVerifiedDownload) {
  // A folder holding a file sits where the previous file goes, so moving the old version aside
  // fails after the download has been verified.
  dir_.write("Lumra/lumra.predchozi/keep", "x");
  auto answer = deploy("new_version.sh", fixture("good.minisig"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "Starou verzi se nepodařilo odložit: Is a directory");
  EXPECT_EQ(slurp(exe_), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(slurp(fresh_), fixture("new_version.sh"));
  // The verified download already carries the program's mode, 0755.
  EXPECT_EQ(mode_of(fresh_), 0755u) << "already given the program's mode";
}

}  // namespace
}  // namespace lumra
