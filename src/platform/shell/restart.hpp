// WebKit ends the whole program (a fatal GLib error) when a process it has
// just started for the page dies before it has said who it is: something that
// ends page processes as they start (a sandbox the system refuses) would end
// the program from any reload. The program starts itself afresh in its place
// instead (same process, same arguments, no detached relaunch), handing on
// how many page processes in a row have failed so since the page was last
// shown (platform/page_restarts.hpp); the new run paces its first load by
// that count and stops trying after a bound (platform/page_load.hpp), so the
// restarts never loop.
#pragma once
#include <string>
#include <vector>

namespace lumra::shell::gtk {

// Installs the restart for this run; `failed_starts` is the count this run
// was started with. Call once, on the loop's thread, before the window exists.
void restart_when_page_process_fails(const std::vector<std::string>& argv, int failed_starts);

// The page has been shown in this run: a later failure starts a new count.
void note_page_shown();

}  // namespace lumra::shell::gtk
