// Process-wide signal dispositions the program sets once at start-up (the
// programs it starts get the default ones back: child_process.hpp).
#pragma once

namespace lumra::platform {

// A write past the file-size limit (RLIMIT_FSIZE) would end the whole program
// with SIGXFSZ, leaving half-written temporary files behind. With the signal
// ignored the write fails with EFBIG instead and its caller reports it. Call
// once in main() before any thread starts; idempotent.
void ignore_file_size_signal();

}  // namespace lumra::platform
