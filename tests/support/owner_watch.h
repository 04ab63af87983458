// A record of every change of a selection's owner on the test display, kept
// by a connection and a thread of its own from construction on, as another
// program watching the clipboard would see them (XFixes notices).
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace norvane::test {

class OwnerWatch {
public:
    // Watches `selection` ("CLIPBOARD", "PRIMARY"); returns once the watch is
    // in place, so that every later change is recorded.
    explicit OwnerWatch(const std::string& selection = "CLIPBOARD");
    ~OwnerWatch();
    OwnerWatch(const OwnerWatch&) = delete;
    OwnerWatch& operator=(const OwnerWatch&) = delete;

    // False when the watch could not be set up.
    bool watching() const { return watching_; }
    // The owners after each change so far, oldest first; 0 for none.
    std::vector<unsigned long> owners() const;

private:
    void run();

    std::string selection_;
    bool watching_ = false;
    int stop_[2] = {-1, -1};
    mutable std::mutex lock_;
    std::vector<unsigned long> owners_;
    std::thread thread_;
};

}  // namespace norvane::test
