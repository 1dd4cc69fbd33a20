// Addresses that a drag from another program may carry into the web view.
//
// A drop the page does not take itself must never become a load of the
// view: a dropped `javascript:` address would run in the page with its
// bridge, and WebKit runs such addresses without asking the navigation
// guard. The drag data a drop brings is therefore cleaned before the toolkit
// sees it: only addresses of the web (http, https) and of local files pass,
// every other scheme (javascript:, data:, about:, blob:, anything unknown or
// unreadable) is left out. The page still gets those that pass in its own
// drop event; whether a drop loads anything is decided elsewhere (never).
//
// Pure functions on text; no toolkit types.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lumra::platform {

// The scheme of text read as a URL parser reads it: tabs and line breaks
// anywhere are ignored, leading and trailing controls and blanks are
// stripped. Lower case; empty when the text has no valid scheme.
std::string url_scheme_of(std::string_view text);

// http, https and file only.
bool dropped_uri_allowed(std::string_view uri);

// A text/uri-list (one address a line, "#" lines are comments) without the
// lines whose address is not allowed; kept lines are unchanged.
std::string filter_uri_list(std::string_view list);

// An address, a line break and a title (_NETSCAPE_URL, text/x-moz-url):
// unchanged when the address is allowed, else empty.
std::string filter_url_with_title(std::string_view text);

// The texts WebKit may read as an address when `text` is dropped, each to be
// read by WebKit's own URL parser (which drops blanks and controls around an
// address and tabs and line breaks inside it): each line of it as WebKit
// splits a list of addresses (at LF) and trims a line (ASCII white space, and
// beyond Latin-1 what Unicode calls white space between words), that line
// untrimmed and trimmed of every Unicode blank too, and the whole text. More
// texts than WebKit reads, never fewer: they name what a drop may load.
std::vector<std::string> dropped_address_texts(std::string_view text);

}  // namespace lumra::platform
