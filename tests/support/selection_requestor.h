// Another program asking for a selection over an X connection of its own, as
// requestors that never finish do: it sends conversions, waits for their
// answers and leaves each INCR notice in place until told to take a part.
// Every call blocks (each wait bounded), so a test makes them off the thread
// whose loop serves the selection.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Xlib's display type, named without its header (its macros clash with names
// other headers use).
struct _XDisplay;

namespace norvane::test {

class SelectionRequestor {
public:
    // Each wait for answers gives up after `limit`.
    explicit SelectionRequestor(std::chrono::seconds limit = std::chrono::seconds(60));
    // Closes the connection, as the program exiting: its windows go with it.
    ~SelectionRequestor();
    SelectionRequestor(const SelectionRequestor&) = delete;
    SelectionRequestor& operator=(const SelectionRequestor&) = delete;

    explicit operator bool() const { return display_ != nullptr; }

    enum class Spread { OneWindow, WindowEach };
    // Asks `count` times for `target` of `selection` ("CLIPBOARD", "PRIMARY"),
    // into the properties R0, R1, ... of one window, or from a window each,
    // and waits for every answer. Returns how many answers began a transfer in
    // parts (an INCR notice); -1 when some answer did not come.
    int ask(const std::string& selection, const std::string& target, int count, Spread spread);
    // Deletes the INCR notice (or the part) of request `index` of the last
    // ask; true when the transfer's next part then arrives.
    bool takePart(int index);
    // Deletes the property of request `index` without waiting for what follows.
    void deleteProperty(int index);
    // Whether request `index` of the last ask has its property now.
    bool hasProperty(int index);

    struct MultipleAnswer {
        bool answered = false;
        // The pairs as the owner left them (a refused pair's property None).
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // One MULTIPLE request of `selection` for the pairs of target and
    // property, on a window of its own.
    MultipleAnswer multiple(const std::string& selection,
                            const std::vector<std::pair<std::string, std::string>>& pairs);
    // Interns the names not known yet in one go, so that a later request
    // naming them does not wait for them.
    void internAll(const std::vector<std::string>& names);
    // The targets `selection` offers (TARGETS); empty when refused.
    std::vector<std::string> targets(const std::string& selection);

    void destroyWindows();
    // Takes `selection` with a window of its own.
    void takeSelection(const std::string& selection);
    // Closes the connection now (as the destructor does).
    void exit();

private:
    unsigned long atom(const std::string& name);
    std::string name(unsigned long atom);
    unsigned long newWindow();
    // Waits until `count` SelectionNotify events have come; false when they did not.
    bool awaitAnswers(size_t count, std::vector<unsigned long>* properties, std::vector<unsigned long>* windows);

    std::chrono::seconds limit_;
    _XDisplay* display_;
    std::vector<unsigned long> windows_;
    std::vector<unsigned long> askedWindows_;
    std::vector<unsigned long> askedProperties_;
    std::map<std::string, unsigned long> atoms_;
    std::map<unsigned long, std::string> names_;
};

}  // namespace norvane::test
