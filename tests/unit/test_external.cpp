/*
 * Tests for the external-URL rule and the hand-over to the URL handler. is_allowed_external_url is
 * checked against a table of cases and a 300-byte length limit, built from the two deployment
 * hosts. The handler is a shell stub written into a temporary bin folder that appends its argument
 * count and arguments to a record file. open_url_with and find_on_path are tested on it directly,
 * and PathOverride points PATH at that folder so cmd::open_external finds the stub.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
// open_external: the URL rule, and the hand-over to the desktop's handler
// through a stub xdg-open that records what it was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/user_settings.hpp"
#include "deployment.hpp"
#include "platform/file_mask.hpp"
#include "platform/url_opener.hpp"
#include "support/child.hpp"
#include "support/temp_dir.hpp"

namespace lumra {
namespace {

namespace fs = std::filesystem;

// The tables are built from the deployment hosts, so they follow whatever hosts that header sets.
const std::string kErp(deployment::erp_site_host);
const std::string kMaker(deployment::maker_site_host);

// ASCII-only upper-casing: other bytes pass unchanged, so "a.b-c" becomes "A.B-C". It shows the
// https host must match case exactly, while the mailto domain accepts any case.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(AllowedExternalUrl, Table) {
  // With an empty host every case built on it would lose its meaning, so the table stops here
  // instead.
  ASSERT_FALSE(kErp.empty());
  ASSERT_FALSE(kMaker.empty());
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::string erp = "https://" + kErp + "/";
  const std::string maker = "https://" + kMaker + "/";
  // The "mailto:info@" + kErp case expects acceptance only when both hosts are the same string,
  // since mail goes to the maker's domain alone.
  const std::vector<Case> cases = {
      // The two sites: the prefix, the prefix without its "/", anything below.
      {erp, true},
      {"https://" + kErp, true},
      {erp + "podpora/navod?x=1&y=2#kapitola", true},
      {maker, true},
      {"https://" + kMaker, true},
      {maker + "cenik", true},
      {maker + "cesta%20s%20mezerou", true},
      {erp + "\xef\xbb\xbf", true},  // U+FEFF is not white space
      // Host followed by something other than "/".
      {"https://" + kErp + ".evil.example/", false},
      {"https://" + kErp + "evil/", false},
      {"https://" + kErp + ":443/", false},
      {"https://" + kErp + "@evil.example/", false},
      {"https://" + kMaker + "?x", false},
      {"https://" + kMaker + "#x", false},
      // Exact and case-sensitive scheme and host; never plain http.
      {"http://" + kErp + "/", false},
      {"http://" + kMaker + "/", false},
      {"HTTPS://" + kErp + "/", false},
      {"https://" + upper(kErp) + "/", false},
      {"https://" + upper(kMaker) + "/", false},
      {"https:/" + kErp + "/", false},
      {"https://sub." + kMaker + "/", false},
      {"//" + kErp + "/", false},
      // Characters refused anywhere, also behind an allowed prefix.
      {erp + "a b", false},
      {erp + "a\tb", false},
      {erp + "\n", false},
      {erp + "\r", false},
      {erp + "\v", false},
      {erp + "\f", false},
      {erp + "a\xc2\xa0" "b", false},   // U+00A0
      {erp + "\xc2\x85", false},        // U+0085
      {erp + "\xe1\x9a\x80", false},    // U+1680
      {erp + "\xe2\x80\x80", false},    // U+2000
      {erp + "\xe2\x80\x8a", false},    // U+200A
      {erp + "\xe2\x80\xa8", false},    // U+2028
      {erp + "\xe2\x80\xa9", false},    // U+2029
      {erp + "\xe2\x80\xaf", false},    // U+202F
      {erp + "\xe2\x81\x9f", false},    // U+205F
      {erp + "\xe3\x80\x80", false},    // U+3000
      {erp + std::string(1, '\0'), false},
      {erp + "\x1f", false},
      {erp + "\x7f", false},
      {erp + "\xc2\x9f", false},        // U+009F
      {erp + "\xc2\xa1", true},         // U+00A1 is neither
      {erp + "\"", false},
      {erp + "'", false},
      {erp + "`", false},
      {erp + "<script>", false},
      {erp + ">", false},
      {erp + "\xff", false},            // not UTF-8
      {erp + "\xc0\xaf", false},        // overlong "/"
      {erp + "\xed\xa0\x80", false},    // a surrogate
      // Mail to the maker's domain only.
      {"mailto:info@" + kMaker, true},
      {"mailto:a.b_c+d-e9@" + kMaker, true},
      {"mailto:Info@" + upper(kMaker), true},
      {"mailto:info@" + kMaker + "?subject=x", false},
      {"mailto:info@" + kMaker + "&cc=x", false},
      {"mailto:a@b@" + kMaker, false},
      {"mailto:@" + kMaker, false},
      {"mailto:a%20b@" + kMaker, false},
      {"mailto:a!b@" + kMaker, false},
      {"mailto:příliš@" + kMaker, false},
      {"mailto:a,b@" + kMaker, false},
      {"mailto:a;b@" + kMaker, false},
      {"mailto:a/b@" + kMaker, false},
      {"mailto:info", false},
      {"mailto:", false},
      {"mailto:info@" + kMaker + ".", false},
      {"mailto:info@sub." + kMaker, false},
      {"mailto:info@x" + kMaker, false},
      {"mailto:info@other.example", false},
      {"mailto:info@" + kErp, kErp == kMaker},
      {"MAILTO:info@" + kMaker, false},
      {"mailto: info@" + kMaker, false},
      // Anything else.
      {"", false},
      {"https://evil.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://" + kErp + "/", false},
      {"tel:+420123456789", false},
  };
  // Streaming the URL makes a failing case name itself in the output.
  for (const auto& c : cases) EXPECT_EQ(is_allowed_external_url(c.url), c.allowed) << c.url;
}

TEST(AllowedExternalUrl, LengthLimitIsThreeHundredBytes) {
  const std::string erp = "https://" + kErp + "/";
  // Below 290 keeps both paddings positive: 300 - size for the plain case and 298 - size for the
  // two-byte case.
  ASSERT_LT(erp.size(), 290u);
  std::string exact = erp + std::string(300 - erp.size(), 'a');
  EXPECT_TRUE(is_allowed_external_url(exact));
  EXPECT_FALSE(is_allowed_external_url(exact + "a"));
  // Bytes, not characters: "č" is two of them.
  std::string two_byte = erp + std::string(298 - erp.size(), 'a') + "č";
  ASSERT_EQ(two_byte.size(), 300u);
  EXPECT_TRUE(is_allowed_external_url(two_byte));
  EXPECT_FALSE(is_allowed_external_url(two_byte + "a"));
  // The 8 is "mailto:" (7) plus "@" (1), so 7 + (292 - host) + 1 + host = 300.
  std::string mail = "mailto:" + std::string(300 - 8 - kMaker.size(), 'x') + "@" + kMaker;
  ASSERT_EQ(mail.size(), 300u);
  EXPECT_TRUE(is_allowed_external_url(mail));
  // substr(7) drops "mailto:", and re-adding it with one more 'x' gives the same address at 301
  // bytes.
  EXPECT_FALSE(is_allowed_external_url("mailto:x" + mail.substr(7)));
}

// A stand-in for xdg-open that writes its argument count and arguments, one
// a line, to `record` and exits with `code`.
fs::path write_stub(const test::TempDir& dir, const fs::path& record, int code, const std::string& name = "xdg-open") {
  // The stub prints "$#" and then each argument on its own line, and appends with >>, so
  // successive calls pile up in one record in call order.
  fs::path stub = dir.write("bin/" + name, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record.string() +
                                                "'\nexit " + std::to_string(code) + "\n");
  // owner_all replaces the file's permissions with read, write and execute for the owner, making
  // the script runnable.
  fs::permissions(stub, fs::perms::owner_all);
  return stub;
}

TEST(OpenUrlWith, HandsTheUrlAsTheOnlyArgument) {
  test::TempDir dir;
  fs::path stub = write_stub(dir, dir / "opened.txt", 0);
  // The $(...), & and ; would act if a shell parsed the URL. The record must show exactly one
  // argument, byte for byte the URL.
  const std::string url = "https://" + kErp + "/a?b=1&c=$(touch x);d";
  auto r = platform::open_url_with(stub, url);
  ASSERT_TRUE(r.has_value()) << r.error();
  // The leading "1\n" is the stub's $#, the argument count.
  EXPECT_EQ(dir.read("opened.txt"), "1\n" + url + "\n");
  EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST(OpenUrlWith, FailuresCarryTheHandlersMeaningOrTheSystemsText) {
  test::TempDir dir;
  struct Case {
    int code;
    std::string text;
  };
  // Exit codes 1 to 4 map to fixed texts. Any other code falls back to the generic form, so 9
  // gives "xdg-open: exit code 9".
  for (const Case& c : std::vector<Case>{{1, "xdg-open: Error in command line syntax."},
                                         {2, "xdg-open: One of the files passed on the command line did not exist."},
                                         {3, "xdg-open: A required tool could not be found."},
                                         {4, "xdg-open: The action failed."},
                                         {9, "xdg-open: exit code 9"}}) {
    // Each pass rewrites the same stub path with the next exit code.
    fs::path stub = write_stub(dir, dir / "opened.txt", c.code);
    auto r = platform::open_url_with(stub, "mailto:info@" + kMaker);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
  }
  // When the handler file is absent, the error is its file name followed by the system's message.
  auto missing = platform::open_url_with(dir / "bin" / "nothing", "https://" + kErp + "/");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "nothing: No such file or directory");
}

// The program creates its files for the user alone; the URL handler (the
// user's browser) gets the mask the program was started with. In a child
// process, since the mask is the whole process's.
TEST(OpenUrlWith, TheHandlerGetsTheMaskTheProgramWasStartedWith) {
  test::TempDir dir;
  // This stub records only the umask it runs under.
  fs::path stub = dir.write("bin/xdg-open", "#!/bin/sh\numask > '" + (dir / "mask.txt").string() + "'\n");
  fs::permissions(stub, fs::perms::owner_all);
  auto answer = test::in_child([&]() -> std::string {
    ::umask(022);
    platform::make_created_files_private();
    const fs::path own = dir / "own.txt";
    int fd = ::open(own.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return "open failed";
    ::close(fd);
    struct stat st {};
    ::stat(own.c_str(), &st);
    auto opened = platform::open_url_with(stub, "https://" + kErp + "/");
    // The mode is printed in decimal, so 0600 appears as "384".
    return std::to_string(st.st_mode & 0777) + " " + (opened ? "opened" : opened.error());
  });
  ASSERT_TRUE(answer.has_value());
  // std::to_string(0600) is also "384", so both sides compare the same decimal text.
  EXPECT_EQ(*answer, std::to_string(0600) + " opened");
  // The handler reports 0022, the starting mask, not the private one set afterwards.
  EXPECT_EQ(dir.read("mask.txt"), "0022\n");
}

// PATH replaced for one test, put back afterwards.
class PathOverride {
 public:
  // The old PATH is remembered only if it was set. The destructor restores it, or unsets PATH when
  // there was none.
  explicit PathOverride(const std::string& value) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() {
    if (old_) ::setenv("PATH", old_->c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  // Empty means PATH was unset before the override.
  std::optional<std::string> old_;
};

TEST(FindOnPath, FirstExecutableFileInAbsoluteFolders) {
  test::TempDir dir;
  fs::path record = dir / "r";
  fs::path second = write_stub(dir, record, 0);
  dir.write("first/xdg-open", "not executable");
  fs::create_directories(dir / "folder" / "xdg-open");
  {
    // The entries are: first, holding a non-executable file; an empty entry; folder, holding a
    // directory named xdg-open; and bin, holding the stub. Only the stub may be returned.
    PathOverride path((dir / "first").string() + "::" + (dir / "folder").string() + ":" + (dir / "bin").string());
    EXPECT_EQ(platform::find_on_path("xdg-open"), second);
  }
  {
    // Relative entries (the current folder) are never searched.
    PathOverride path(":.:bin");
    auto cwd = fs::current_path();
    // From dir, the relative entry "bin" would reach the stub, so finding nothing shows relative
    // entries are skipped. The old working folder is restored afterwards.
    fs::current_path(dir.path());
    EXPECT_EQ(platform::find_on_path("xdg-open"), std::nullopt);
    fs::current_path(cwd);
  }
}

TEST(OpenExternalCommand, AllowedUrlsReachTheHandlerRefusedOnesDoNot) {
  test::TempDir dir;
  fs::path record = dir / "opened.txt";
  write_stub(dir, record, 0);
  PathOverride path((dir / "bin").string());
  CommandEnv env;
  env.state = make_state(Config{}, false);

  const std::string page = "https://" + kMaker + "/kontakt";
  auto ok = cmd::open_external(env, page);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // On success open_external yields a null pointer.
  EXPECT_EQ(*ok, nullptr);
  const std::string mail = "mailto:podpora@" + kMaker;
  ASSERT_TRUE(cmd::open_external(env, mail).has_value());
  // Each allowed call adds its count line and its URL, in call order.
  EXPECT_EQ(dir.read("opened.txt"), "1\n" + page + "\n1\n" + mail + "\n");

  for (const std::string& url : std::vector<std::string>{"https://evil.example/", "http://" + kMaker + "/", "mailto:x@evil.example",
                                "https://" + kMaker + "/ a", "file:///etc/passwd"}) {
    auto refused = cmd::open_external(env, url);
    ASSERT_FALSE(refused.has_value()) << url;
    EXPECT_EQ(refused.error(), "url not allowed");
  }
  // The record is unchanged, so no refused URL reached the handler.
  EXPECT_EQ(dir.read("opened.txt"), "1\n" + page + "\n1\n" + mail + "\n");
}

TEST(OpenExternalCommand, HandlerFailuresBecomeTheError) {
  test::TempDir dir;
  CommandEnv env;
  env.state = make_state(Config{}, false);
  {
    PathOverride path((dir / "bin").string());
    auto r = cmd::open_external(env, "https://" + kErp + "/");
    ASSERT_FALSE(r.has_value());
    // The bin folder holds no stub yet, so the search fails and the error uses the bare name
    // "xdg-open" with the system's text.
    EXPECT_EQ(r.error(), "xdg-open: No such file or directory");
  }
  write_stub(dir, dir / "opened.txt", 4);
  // The first override has already restored PATH when its block ended, so this one starts from the
  // original value.
  PathOverride path((dir / "bin").string());
  auto r = cmd::open_external(env, "https://" + kErp + "/");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "xdg-open: The action failed.");
}

}  // namespace
}  // namespace lumra
