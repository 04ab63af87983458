/*
 * Runs the unpacking helper to its end and folds the ways it can end into one failure flag.
 * unzip_in_helper works from its own copy of the seam, settles which program to run, hands it the
 * package and target paths, and turns the outcome into true or false. Exit status 0 is the one
 * result that reads as success.
 */
#include "plugins/unpack_helper.h"

#include <cstdio>
#include <utility>

#include "platform/helper_run.h"
#include "platform/system_paths.h"

namespace clip::plugin {
namespace {

constexpr const char* kUnpackProgram = "norvane-plugin-unpack";

unpack_seam& seam() {
    static unpack_seam current;
    return current;
}

}  // namespace

// A test can put the earlier seam back by passing the returned value in again.
unpack_seam set_unpack_seam(unpack_seam replacement) { return std::exchange(seam(), std::move(replacement)); }

bool unzip_in_helper(const std::filesystem::path& package, const std::filesystem::path& target) {
    // A copy: events served while the helper runs may set another.
    const unpack_seam use = seam();
    const std::filesystem::path program = use.program.empty() ? helperProgramPath(kUnpackProgram) : use.program;
    if (program.empty()) {
        std::fprintf(stderr, "plugin package: the helper program %s was not found\n", kUnpackProgram);
        return true;
    }
    const HelperRun run = runHelper(program, {package.string(), target.string()}, use.deadline, use.started);
    switch (run.outcome) {
        // Both 1 (refused) and 64 (wrong usage) read as failure here.
        case HelperRun::Outcome::exited: return run.status != 0;
        case HelperRun::Outcome::signalled:
            std::fprintf(stderr, "plugin package: the unpacking ended abnormally\n");
            return true;
        case HelperRun::Outcome::given_up:
            std::fprintf(stderr, "plugin package: not unpacked within %lld ms; given up\n",
                         static_cast<long long>(use.deadline.count()));
            return true;
        case HelperRun::Outcome::not_started:
            std::fprintf(stderr, "plugin package: %s\n", run.why.c_str());
            return true;
    }
    return true;
}

}  // namespace clip::plugin
