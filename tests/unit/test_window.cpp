#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/window.hpp"
#include "platform/signals.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"
#include "test_window_fake.hpp"

namespace lumra {
namespace {

TEST(Ulozene, ReadsObjectOrPairAndRefusesEverythingElse) {
  struct Case {
    const char* text;
    bool reads;
    double w, h;
  };
  const Case cases[] = {
      {R"({"sirka":700.5,"vyska":800})", true, 700.5, 800},
      {R"({"vyska":800,"sirka":700,"x":"y"})", true, 700, 800},
      {R"( [640, 900] )", true, 640, 900},
      {R"({"sirka":700,"vyska":800} x)", false, 0, 0},
      {R"({"sirka":700,"vyska":800}{})", false, 0, 0},
      {R"({"sirka":700,"sirka":710,"vyska":800})", false, 0, 0},
      {R"({"vyska":500,"sirka":700,"vyska":800})", false, 0, 0},
      // Other keys are ignored, even repeated or holding repeated keys.
      {R"({"x":1,"sirka":700,"x":2,"vyska":800})", true, 700, 800},
      {R"({"sirka":700,"vyska":800,"x":{"sirka":1,"sirka":2}})", true, 700, 800},
      {R"([640,900] [1,2])", false, 0, 0},
      {"{\"sirka\":700,\"vyska\":800,\"x\":\"\xff\"}", false, 0, 0},
      {R"({"sirka":"700","vyska":800})", false, 0, 0},
      {R"({"sirka":700})", false, 0, 0},
      {R"([640])", false, 0, 0},
      {R"([640,900,1])", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto u = parse_ulozene(c.text);
    ASSERT_EQ(u.has_value(), c.reads) << c.text;
    if (u) {
      EXPECT_EQ(u->sirka, c.w);
      EXPECT_EQ(u->vyska, c.h);
    }
  }
  EXPECT_EQ(ulozene_to_json({630, 780}), R"({"sirka":630.0,"vyska":780.0})");
  EXPECT_EQ(ulozene_to_json({1000.4, 700.25}), R"({"sirka":1000.4,"vyska":700.25})");
}

TEST(Ulozene, BoundsAreInclusive) {
  EXPECT_TRUE(plausible_size(400, 500));
  EXPECT_TRUE(plausible_size(8000, 8000));
  EXPECT_FALSE(plausible_size(399.5, 780));
  EXPECT_FALSE(plausible_size(630, 8000.5));
  EXPECT_FALSE(plausible_size(std::numeric_limits<double>::infinity(), 600));
  EXPECT_FALSE(plausible_size(std::numeric_limits<double>::quiet_NaN(), 600));
}

class WindowSize : public ::testing::Test {
 protected:
  WindowSize() { setenv("LOCALAPPDATA", dir.path().c_str(), 1); }
  ~WindowSize() override { unsetenv("LOCALAPPDATA"); }
  std::string saved() { return dir.read("Lumra/okno.json"); }
  void put(const std::string& text) { dir.write("Lumra/okno.json", text); }
  test::TempDir dir;
};

TEST_F(WindowSize, LoadsPlausibleSizesElseTheDefault) {
  using P = std::pair<double, double>;
  EXPECT_EQ(load_window_size(), (P{630, 780}));
  put(R"({"sirka":399.5,"vyska":780})");
  EXPECT_EQ(load_window_size(), (P{630, 780}));
  put(R"({"sirka":8000,"vyska":500})");
  EXPECT_EQ(load_window_size(), (P{8000, 500}));
  put(R"({"sirka":812.25,"vyska":900} trailing)");
  EXPECT_EQ(load_window_size(), (P{630, 780}));
  put("{\"sirka\":800,\"vyska\":900,\"x\":\"\xff\"}");
  EXPECT_EQ(load_window_size(), (P{630, 780}));
  put(R"({"sirka":812.25,"vyska":900})");
  EXPECT_EQ(load_window_size(), (P{812.25, 900}));
}

TEST_F(WindowSize, ResizesAreSavedOnceUnlessMaximisedPausedOrImplausible) {
  test::FakeWindow w;
  w.scale = 1.5;
  window_event_handler(w, {shell::WindowEvent::Kind::resized, 1200, 1200});
  EXPECT_EQ(saved(), R"({"sirka":800.0,"vyska":800.0})");

  w.scale = 1.0;
  w.maximized = true;
  window_event_handler(w, {shell::WindowEvent::Kind::resized, 1900, 1000});
  EXPECT_EQ(saved(), R"({"sirka":800.0,"vyska":800.0})");
  w.maximized = false;

  window_event_handler(w, {shell::WindowEvent::Kind::resized, 300, 1000});
  window_event_handler(w, {shell::WindowEvent::Kind::other, 1000, 1000});
  EXPECT_EQ(saved(), R"({"sirka":800.0,"vyska":800.0})");

  ASSERT_TRUE(okno_prihlaseni(w, true));
  EXPECT_TRUE(window_size_paused());
  window_event_handler(w, {shell::WindowEvent::Kind::resized, 480, 640});
  EXPECT_EQ(saved(), R"({"sirka":800.0,"vyska":800.0})");
  ASSERT_TRUE(okno_prihlaseni(w, false));
  EXPECT_FALSE(window_size_paused());
  EXPECT_EQ(w.width, 800);

  // Same whole size as the last one recorded: written once, with the first.
  save_window_size(1000.4, 700);
  save_window_size(1000.6, 700);
  EXPECT_EQ(saved(), R"({"sirka":1000.4,"vyska":700.0})");

  w.fail_scale = true;
  window_event_handler(w, {shell::WindowEvent::Kind::resized, 900, 901});
  EXPECT_EQ(saved(), R"({"sirka":900.0,"vyska":901.0})");
}

// The window's size is read at start-up and written on every resize: neither
// may wait for a pipe, read a device without end, or write through a link.
TEST_F(WindowSize, OnlyARegularFileOfBoundedSizeIsReadOrReplaced) {
  namespace fs = std::filesystem;
  const fs::path file = dir / "Lumra" / "okno.json";
  std::string padded = R"({"sirka":812.0,"vyska":900.0})";
  padded.insert(1, (1u << 20) - padded.size(), ' ');  // exactly 1 MiB: still read
  const struct {
    const char* what;
    std::function<void(const test::TempDir& elsewhere)> make;
    const char* loaded;  // what start-up reads from it
    bool replaced;       // a resize writes a new file there
    bool memory_cap;
  } cases[] = {
      {"named pipe", [&](const test::TempDir&) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "630x780", false,
       false},
      {"link to /dev/zero", [&](const test::TempDir&) { fs::create_symlink("/dev/zero", file); }, "630x780", false,
       true},
      {"link to a file",
       [&](const test::TempDir& elsewhere) {
         fs::create_symlink(elsewhere.write("real.json", R"({"sirka":700.0,"vyska":701.0})"), file);
       },
       "700x701", false, false},
      {"file of 1 MiB", [&](const test::TempDir&) { put(padded); }, "812x900", true, false},
      {"file over 1 MiB", [&](const test::TempDir&) { put(padded + " "); }, "630x780", true, false},
  };
  for (const auto& c : cases) {
    if (c.memory_cap && test::address_space_cap_unavailable()) continue;
    test::TempDir elsewhere;
    fs::remove(file);
    fs::create_directories(file.parent_path());
    c.make(elsewhere);
    auto answer = test::in_child(
        [&] {
          auto [width, height] = load_window_size();
          save_window_size(1234, 987);
          return std::to_string(static_cast<int>(width)) + "x" + std::to_string(static_cast<int>(height));
        },
        {.address_space = 1ull << 30, .seconds = 20});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.loaded) << c.what;
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0) << c.what;
    if (c.replaced) {
      EXPECT_EQ(saved(), R"({"sirka":1234.0,"vyska":987.0})") << c.what;
    } else {
      EXPECT_FALSE(S_ISREG(st.st_mode)) << c.what << ": left as it was";
    }
    if (fs::exists(elsewhere / "real.json")) {
      EXPECT_EQ(elsewhere.read("real.json"), R"({"sirka":700.0,"vyska":701.0})") << c.what;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1) << c.what;
  }
}

// Under a file-size limit the program goes on, and the last size stays whole.
TEST_F(WindowSize, SaveUnderAFileSizeLimitKeepsTheLastSize) {
  put(R"({"sirka":812.0,"vyska":900.0})");
  auto answer = test::in_child(
      [] {
        platform::ignore_file_size_signal();
        save_window_size(1234, 987);
        return std::string("alive");
      },
      {.file_size = 8});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "alive");
  EXPECT_EQ(saved(), R"({"sirka":812.0,"vyska":900.0})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "Lumra"), std::filesystem::directory_iterator()),
            1)
      << "no temporary file left";
}

TEST_F(WindowSize, FailedLoginResizeKeepsTheFlag) {
  test::FakeWindow w;
  w.fail_resize = true;
  auto r = okno_prihlaseni(w, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "resize refused");
  EXPECT_TRUE(window_size_paused());
  EXPECT_FALSE(okno_prihlaseni(w, false));
  EXPECT_TRUE(window_size_paused());
  w.fail_resize = false;
  EXPECT_TRUE(okno_prihlaseni(w, false));
  EXPECT_FALSE(window_size_paused());
}

TEST(WindowStatePath, FollowsLocalAppData) {
  setenv("LOCALAPPDATA", "", 1);
  EXPECT_EQ(window_state_path(), std::filesystem::path("Lumra/okno.json"));
  setenv("LOCALAPPDATA", "/x", 1);
  EXPECT_EQ(window_state_path(), std::filesystem::path("/x/Lumra/okno.json"));
  unsetenv("LOCALAPPDATA");
}

TEST(NavigationGuard, OnlyHttpsOnTheExactHostAndPort) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"https://asistent.lumra.example/", true},
      {"https://asistent.lumra.example/chat?x=1#y", true},
      {"https://asistent.lumra.example:443/", true},
      {"https://asistent.lumra.example:0443/", true},
      {"https://asistent.lumra.example:/", true},
      // Another port of the same host is another origin.
      {"https://asistent.lumra.example:8443/", false},
      {"https://asistent.lumra.example:80/", false},
      {"https://asistent.lumra.example:4430/", false},
      {"https://user:pw@asistent.lumra.example:8443/", false},
      {"https://user:pw@asistent.lumra.example/", true},
      {"HTTPS://ASISTENT.lumra.example/", true},
      {"http://asistent.lumra.example/", false},
      {"https://x.asistent.lumra.example/", false},
      {"https://asistent.lumra.example./", false},
      {"https://asistent.lumra.example@evil.example/", false},
      {"https://evil.example/?https://asistent.lumra.example", false},
      {"https://evil.example\\@asistent.lumra.example/", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_guard(c.uri, "asistent.lumra.example"), c.allowed) << c.uri;
}

TEST(NavigationGuard, APageOnAnotherPortAdmitsOnlyThatPort) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"https://localhost:8443/s/main", true},
      {"https://LOCALHOST:8443/", true},
      {"https://localhost/", false},
      {"https://localhost:443/", false},
      {"https://localhost:8444/", false},
      {"https://localhost:84430/", false},
      {"http://localhost:8443/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_guard(c.uri, "localhost", 8443), c.allowed) << c.uri;
}

TEST(UrlParts, PortIsReadWhenWritten) {
  auto a = url_scheme_and_host("https://user:pw@Host.example:8443/x");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->host, "host.example");
  EXPECT_EQ(a->port, 8443);
  auto b = url_scheme_and_host("https://[::1]:444/");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->host, "[::1]");
  EXPECT_EQ(b->port, 444);
  EXPECT_FALSE(url_scheme_and_host("https://host.example/")->port.has_value());
  EXPECT_FALSE(url_scheme_and_host("https://host.example:99999/"));
  EXPECT_FALSE(url_scheme_and_host("https://host.example:4a/"));
  EXPECT_FALSE(url_scheme_and_host("1https://host.example/"));
}

TEST(PageScript, CarriesAFreshKeyEveryProcessRun) {
  std::string a = new_ipc_key(), b = new_ipc_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  std::string script = page_script(a, "https://asistent.lumra.example:8443");
  EXPECT_NE(script.find(a), std::string::npos);
  EXPECT_EQ(script.find("__LUMRA_IPC_KEY__"), std::string::npos);
  EXPECT_EQ(script.find("__LUMRA_PAGE_ORIGIN__"), std::string::npos);
  EXPECT_NE(script.find(R"(var ORIGIN = "https://asistent.lumra.example:8443";)"), std::string::npos);
}

TEST(PageScript, OriginIsWhatTheDocumentReports) {
  EXPECT_EQ(page_origin("asistent.lumra.example", 443), "https://asistent.lumra.example");
  EXPECT_EQ(page_origin("localhost", 8443), "https://localhost:8443");
  // Whatever the address held, it stays one string literal.
  std::string script = page_script("k", "https://a'b\\\"c");
  EXPECT_NE(script.find(R"(var ORIGIN = "https://a'b\\\"c";)"), std::string::npos);
}

TEST(Downloads, OnlyThePagesOwnOrigin) {
  struct Case {
    const char* uri;
    bool same;
  };
  const Case cases[] = {
      {"https://localhost:8443/files/a.csv", true},
      {"blob:https://localhost:8443/6a1e1b3c-0f1e-4b7c-9d3f-1a2b3c4d5e6f", false},
      {"https://localhost/files/a.csv", false},
      {"https://localhost:8444/files/a.csv", false},
      {"blob:https://localhost:8444/x", false},
      {"blob:null/6a1e1b3c", false},
      {"http://localhost:8443/a", false},
      {"data:text/plain,x", false},
      {"about:blank", false},
      {"https://localhost.:8443/a", false},
      {"https://evil.example/?https://localhost:8443/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin(c.uri, "localhost", 8443), c.same) << c.uri;
}

// What the page may save: files of its own origin, and files it made
// itself (blob: of its own origin, data:); nothing of any other origin.
TEST(Downloads, ThePagesOwnFilesAndWhatItMadeItself) {
  struct Case {
    const char* uri;
    bool allowed;
  };
  const Case cases[] = {
      {"https://localhost:8443/files/a.csv", true},
      {"blob:https://localhost:8443/6a1e1b3c-0f1e-4b7c-9d3f-1a2b3c4d5e6f", true},
      {"BLOB:https://LOCALHOST:8443/x", true},
      {"data:text/plain,x", true},
      {"DATA:application/pdf;base64,JVBERi0=", true},
      {"blob:https://localhost:8444/x", false},
      {"blob:https://localhost/x", false},
      {"blob:null/6a1e1b3c", false},
      {"blob:http://localhost:8443/x", false},
      {"blob:blob:https://localhost:8443/x", false},
      {"https://localhost/files/a.csv", false},
      {"http://localhost:8443/a", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(download_source_allowed(c.uri, "localhost", 8443), c.allowed) << c.uri;
}

TEST(Downloads, NamesAreNeverHiddenNorPaths) {
  struct Case {
    const char* suggested;
    const char* name;
  };
  const Case cases[] = {
      {"report.csv", "report.csv"},
      {".curlrc", "curlrc"},
      {"..bashrc", "bashrc"},
      {" . .profile", "profile"},
      {"../../.ssh/authorized_keys", "authorized_keys"},
      {"a\\..\\.hidden", "hidden"},
      {"ok\nname\t.txt", "okname.txt"},
      {"výkaz 2026.xlsx", "výkaz 2026.xlsx"},
      {"name.txt  ", "name.txt"},
      {"", "stazeny-soubor"},
      {"...", "stazeny-soubor"},
      {"dir/", "stazeny-soubor"},
      {"\xff\xfe.txt", "stazeny-soubor"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_download_name(c.suggested), c.name) << c.suggested;
  std::string cut = clean_download_name(std::string(190, 'a') + "\u010D\u010D\u010D\u010D\u010D\u010D\u010D");
  EXPECT_LE(cut.size(), 200u);
  EXPECT_EQ(cut, clean_download_name(cut));
  EXPECT_EQ(cut.substr(190), "\u010D\u010D\u010D\u010D\u010D");
}

TEST(Downloads, NewFilesNeverReplaceAnything) {
  test::TempDir dir;
  const auto folder = dir.path() / "Stažené";
  auto first = reserve_download_file(folder, "report.csv");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "report.csv");
  auto second = reserve_download_file(folder, "report.csv");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, folder / "report (1).csv");
  // A link planted under the next name is passed over, never followed.
  std::filesystem::create_symlink(dir.path() / "target", folder / "report (2).csv");
  auto third = reserve_download_file(folder, "report.csv");
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, folder / "report (3).csv");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "target"));
  auto hidden = reserve_download_file(folder, ".bashrc");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, folder / "bashrc");
  auto plain = reserve_download_file(folder, "bashrc");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, folder / "bashrc (1)");
  EXPECT_EQ(std::filesystem::status(*first).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::file_size(*first), 0u);
}

}  // namespace
}  // namespace lumra
