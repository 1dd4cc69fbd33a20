// The count of page processes that ended at their very start, in a row, carried
// from one run of the program to the run that takes its place (the window
// starts the program afresh when that happens: WebKit ends the process).
//
// The count travels in the environment of the new run, never further: it is
// read and removed at start-up, before any thread, so no program the agent
// starts later inherits it.
#pragma once
#include <string>
#include <string_view>

namespace lumra::platform {

inline constexpr const char* kFailedPageStartsVariable = "LUMRA_PROCES_STRANKY_SELHAL";

// Reads and removes the count; 0 when absent or not a small whole number.
// Call once in main() before any thread starts.
int take_failed_page_starts();

// "NAME=count" for the environment of the run that takes this one's place.
std::string failed_page_starts_entry(int count);

// Whether a fatal message of GLib's log is WebKit's launcher giving up on a
// process it starts for the page (spawning it, or hearing from it, failed),
// after which it ends the program.
bool is_page_process_launch_failure(std::string_view message);

}  // namespace lumra::platform
