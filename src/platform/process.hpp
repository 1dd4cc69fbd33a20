// Starting other programs by absolute path with an argument vector, never
// through a shell. Descriptors above standard error are not inherited.
#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::platform {

struct ProcessOutput {
  int exit_code = -1;  // 128 + signal number when the program was killed
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` with `arguments` (not counting the program itself) and waits
// for it. Standard input is empty; standard output and error are captured, each
// up to 1 MiB (the rest is read and dropped). Fails with the operating system's
// text only when the program cannot be started.
std::expected<ProcessOutput, std::string> run_and_capture(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments);

// Receives, in pieces, what a program writes to its descriptor 3. Answering
// false ends the program at once (SIGKILL) and drops whatever it writes after.
using DescriptorSink = std::function<bool(std::string_view)>;

// The same, with the program's descriptor 3 the write end of a pipe whose
// data goes to `descriptor3` (a program that takes an output path can be given
// "/dev/fd/3").
std::expected<ProcessOutput, std::string> run_and_capture(const std::filesystem::path& program,
                                                          const std::vector<std::string>& arguments,
                                                          const DescriptorSink& descriptor3);

using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

// Starts `program` with `arguments` and the current environment, to which
// `additions` are added in order (replacing variables of the same name), and
// does not wait for it. Standard input, output and error are inherited. Fails
// with the operating system's text when the program cannot be started.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments,
                                                const EnvironmentAdditions& additions);

}  // namespace lumra::platform
