// The file mode creation mask of the program and of the processes it starts.
//
// What the program and its helper processes create (WebKit's network and web
// processes, which keep the page's website data: its cache with answers
// of the page's queries, local storage, databases, service-worker scripts)
// is the user's alone, whatever mask the program was started with: group and
// others get no bit. Programs the program hands the user's own work to (the
// desktop's URL handler) get the mask the program was started with.
#pragma once
#include <sys/types.h>

#include <optional>

namespace lumra::platform {

// Takes every group and other bit out of the process's mask and keeps the
// mask it had. Call once in main() before any thread starts.
void make_created_files_private();

// The mask the program was started with; none before the call above (the
// process's mask is then still that one).
std::optional<mode_t> started_file_mask();

}  // namespace lumra::platform
