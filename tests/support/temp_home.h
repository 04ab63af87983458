// A private, temporary HOME and XDG folder set for one test process, made
// before any singleton of the program is touched and removed at exit.
#pragma once
#include <filesystem>

namespace norvane::test {

class TempHome {
public:
    TempHome();
    // A HOME kept at `root`, made when missing and left in place at exit
    // (a benchmark's generated profile, reused by later runs).
    explicit TempHome(const std::filesystem::path& root);
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // The one instance of this process (set up by the test main).
    static TempHome* current();

private:
    void setUp();

    std::filesystem::path root_;
    bool kept_ = false;
};

}  // namespace norvane::test
