// Unpacking a plugin package out of the program's process: the helper program
// norvane-plugin-unpack runs `unzip` into the work folder while the GUI
// thread goes on serving its events. The archive library cannot be stopped
// part way, so a helper that has not finished by the deadline is killed with
// its process group and reaped, and the unpacking has failed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace clip::plugin {

// How long unpacking one package may take.
inline constexpr std::chrono::milliseconds kUnpackDeadline{5000};

// As `unzip`, in the helper: true when it FAILED (the helper is missing, it
// failed, or it ran past the deadline; then one line on standard error says
// so). What the helper wrote into `target` stays there for the caller to
// remove.
bool unzip_in_helper(const std::filesystem::path& package, const std::filesystem::path& target);

// For tests: the deadline, the program run in place of norvane-plugin-unpack
// (empty: that one, found as the plugin helper is) with the same arguments,
// and a call with the helper's process id once it runs.
struct unpack_seam {
    std::chrono::milliseconds deadline = kUnpackDeadline;
    std::filesystem::path program;
    std::function<void(pid_t)> started;
};
// Sets the seam; returns the one it replaces.
unpack_seam set_unpack_seam(unpack_seam seam);

}  // namespace clip::plugin
