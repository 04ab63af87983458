// Build step: seals one file in the local container under this build's key
// table, so the program can embed it.
//
// Usage: seal_resource <input> <output>
#include <sodium.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/local_container.h"

// Reads the whole input into memory, seals it with two random bytes as further arguments, and
// writes the result next to the output under a ".tmp" name before renaming it into place. A wrong
// call exits with 2, a failed step with 1.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: seal_resource <input> <output>\n");
        return 2;
    }
    if (sodium_init() < 0) return 1;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "seal_resource: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto s1 = static_cast<uint8_t>(randombytes_uniform(256));
    const auto s2 = static_cast<uint8_t>(randombytes_uniform(256));
    const std::string sealed = localSeal(plain.data(), plain.size(), s1, s2);
    const std::string temporary = std::string(argv[2]) + ".tmp";
    {
        // The inner scope closes the file before the rename. An output from an earlier run stays
        // whole until then, so a failed write does not leave a half-written file under the final
        // name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(sealed.data(), static_cast<std::streamsize>(sealed.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "seal_resource: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[2]) != 0) {
        std::fprintf(stderr, "seal_resource: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
