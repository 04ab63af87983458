// norvane-plugin-unpack <package> <folder>: unpacks a plugin package into an
// existing folder (plugins/package.h), out of the program's process, so that
// the program can give up on it: the archive library cannot be stopped part
// way. The program starts it in a process group of its own and kills it when
// it runs too long. Exit status 0 when the package was unpacked, 1 when it
// was refused or could not be unpacked (one line on standard error says why),
// 64 when used wrongly.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "plugins/package.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: norvane-plugin-unpack <package> <folder> (started by the program)\n");
        return 64;
    }
    // Ends with the program.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    return clip::plugin::unzip(argv[1], argv[2]) ? 1 : 0;
}
