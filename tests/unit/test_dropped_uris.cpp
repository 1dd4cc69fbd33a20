// What a drag from another program may carry into the web view: the scheme
// as a URL parser reads it, and the cleaned drag data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dropped_uris.hpp"

namespace lumra::platform {
namespace {

struct SchemeCase {
  std::string text;
  std::string scheme;
};

TEST(DroppedUris, SchemeAsAParserReadsIt) {
  const SchemeCase cases[] = {
      {"https://a.example/x", "https"},
      {"JavaScript:alert(1)", "javascript"},
      {"  \x01\x1f javascript:alert(1)", "javascript"},
      {"java\tscr\nipt:alert(1)", "javascript"},
      {"java\rscript:alert(1)", "javascript"},
      {"jav ascript:alert(1)", ""},
      {"1http://a", ""},
      {"no-colon", ""},
      {"", ""},
      {":x", ""},
      {"vbscript:x", "vbscript"},
      {"a+b-c.d:x", "a+b-c.d"},
      {"\xc2\xa0javascript:x", ""},
      {"\xe3\x80\x80javascript:x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(url_scheme_of(c.text), c.scheme) << c.text;
}

TEST(DroppedUris, OnlyWebAndFileAddressesPass) {
  for (const char* uri : {"https://a.example/", "HTTP://a.example/", "file:///home/u/f.pdf", " https://a/ "})
    EXPECT_TRUE(dropped_uri_allowed(uri)) << uri;
  for (const char* uri : {"javascript:alert(1)", "JAVASCRIPT:x", "\tjavascript:x", "data:text/html,x", "about:blank",
                          "about:srcdoc", "blob:https://a/1", "vbscript:x", "ftp://a/", "view-source:https://a/",
                          "webkit-pdfjs-viewer://pdfjs/web/viewer.html", "resource:///x", "/relative", "",
                          "\xc2\xa0https://a/"})
    EXPECT_FALSE(dropped_uri_allowed(uri)) << uri;
}

TEST(DroppedUris, UriListKeepsOnlyAllowedLines) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"javascript:alert(1)\r\n", ""},
      {"javascript:alert(1)", ""},
      {"https://a/\r\njavascript:x\r\nfile:///f\r\n", "https://a/\r\nfile:///f\r\n"},
      {"# comment\r\nabout:blank\r\nhttps://a/", "# comment\r\nhttps://a/"},
      {"  java\tscript:x  \r\n", ""},
      {"java\rscript:x\n", ""},
      {"\r\n\r\n", "\r\n\r\n"},
      {"data:text/html,<b>x</b>\nhttp://b/\n", "http://b/\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_uri_list(c.in), c.out) << c.in;
}

TEST(DroppedUris, AddressWithTitle) {
  EXPECT_EQ(filter_url_with_title("https://a/\nodkaz"), "https://a/\nodkaz");
  EXPECT_EQ(filter_url_with_title("javascript:x\nodkaz"), "");
  EXPECT_EQ(filter_url_with_title("about:blank"), "");
  EXPECT_EQ(filter_url_with_title("file:///f"), "file:///f");
}

TEST(DroppedUris, EveryTextWebKitMayReadAsTheDroppedAddress) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    V out;
  };
  const Case cases[] = {
      // A list: each line as WebKit trims it, as it is, and trimmed of every blank.
      {"https://a/x\r\n# note\r\n  https://b/y \r\n",
       {"https://a/x\r\n# note\r\n  https://b/y \r\n", "https://a/x", "https://a/x\r", "https://b/y",
        "  https://b/y \r"}},
      // A CR inside a line stays inside it: the parser drops it there.
      {"https://a/p\ra?q\r\n", {"https://a/p\ra?q\r\n", "https://a/p\ra?q", "https://a/p\ra?q\r"}},
      // WebKit trims a blank beyond Latin-1 (U+2003), not NO-BREAK SPACE.
      {"\u2003https://a/\n", {"\u2003https://a/\n", "https://a/", "\u2003https://a/"}},
      {"\u00a0https://a/", {"\u00a0https://a/", "https://a/"}},
      {"", {}},
      {"\n\n", {"\n\n"}},
      // Bytes that are not UTF-8 end the trimming; the line is kept as it is.
      {"\xff https://a/", {"\xff https://a/"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dropped_address_texts(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumra::platform
