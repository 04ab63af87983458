// A private, temporary HOME and XDG folder set for one test process, made
// before any singleton of the program is touched and removed at exit.
#pragma once
#include <filesystem>

namespace norvane::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The one instance of this process (set up by the test main).
    static TempHome* current();

private:
    std::filesystem::path root_;
};

}  // namespace norvane::test
