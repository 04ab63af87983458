/*
 * Plays a second X client that asks for selections and controls how far each transfer gets.
 * Requests go out on a private connection, SelectionNotify events are then counted until a
 * deadline, and the answers are read from properties on the requestor's own windows. ask records
 * the window and property of each request, and takePart, deleteProperty and hasProperty index into
 * that record, so they need an ask first. Atoms are cached in both directions to save round trips.
 * The connection must be open for these calls, which operator bool tells.
 */
#include "support/selection_requestor.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>

namespace norvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for an event on the connection until `deadline`; false when none came.
bool awaitEvent(Display* x, Clock::time_point deadline, XEvent& event) {
    // XPending also looks at events Xlib has already read from the socket; polling the socket
    // alone could sleep while one of them waits. It sends buffered requests as well.
    while (XPending(x) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Reached only with an empty queue, so an event that is already there is delivered even
        // after the deadline.
        if (left <= 0) return false;
        pollfd connection{ConnectionNumber(x), POLLIN, 0};
        // Waits in slices of at most 100 ms and ignores the result, since the loop checks the
        // queue and the clock again: 250 ms left become about 100, 100 and 50.
        poll(&connection, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
    XNextEvent(x, &event);
    return true;
}

}  // namespace

SelectionRequestor::SelectionRequestor(std::chrono::seconds limit) : limit_(limit), display_(XOpenDisplay(nullptr)) {}

SelectionRequestor::~SelectionRequestor() { exit(); }

void SelectionRequestor::exit() {
    if (display_ != nullptr) XCloseDisplay(display_);
    // The null pointer lets the destructor run after an explicit exit without closing the
    // connection twice.
    display_ = nullptr;
}

// Asks the server only for a name it has not seen, and fills both maps so that name() can answer
// without a round trip.
unsigned long SelectionRequestor::atom(const std::string& name) {
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    const Atom made = XInternAtom(display_, name.c_str(), False);
    names_[made] = name;
    return atoms_[name] = made;
}

void SelectionRequestor::internAll(const std::vector<std::string>& names) {
    // Borrows the characters of `names`, which must stay unchanged until the loop below has copied
    // them into the maps.
    std::vector<char*> unknown;
    for (const std::string& name : names)
        if (atoms_.count(name) == 0) unknown.push_back(const_cast<char*>(name.c_str()));
    // With everything cached there is nothing to ask, and the round trip is saved.
    if (unknown.empty()) return;
    std::vector<Atom> made(unknown.size());
    XInternAtoms(display_, unknown.data(), static_cast<int>(unknown.size()), False, made.data());
    for (size_t i = 0; i < unknown.size(); ++i) {
        atoms_[unknown[i]] = made[i];
        names_[made[i]] = unknown[i];
    }
}

std::string SelectionRequestor::name(unsigned long atom) {
    // None is no real atom, and asking the server for its name would raise an error. It turns up
    // in MULTIPLE answers for refused pairs.
    if (atom == None) return "None";
    const auto found = names_.find(atom);
    if (found != names_.end()) return found->second;
    char* name = XGetAtomName(display_, atom);
    std::string text = name != nullptr ? name : "";
    if (name != nullptr) XFree(name);
    return names_[atom] = text;
}

unsigned long SelectionRequestor::newWindow() {
    // The window is not mapped; it only serves as the place where answers are put.
    const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    windows_.push_back(window);
    return window;
}

bool SelectionRequestor::awaitAnswers(size_t count, std::vector<unsigned long>* properties,
                                      std::vector<unsigned long>* windows) {
    // One deadline covers all `count` answers, not each one.
    const auto deadline = Clock::now() + limit_;
    for (size_t got = 0; got < count;) {
        XEvent event;
        if (!awaitEvent(display_, deadline, event)) return false;
        // Other events on the connection are taken off the queue and dropped.
        if (event.type != SelectionNotify) continue;
        // A refusal counts as an answer too; its property is None.
        ++got;
        if (properties != nullptr) properties->push_back(event.xselection.property);
        if (windows != nullptr) windows->push_back(event.xselection.requestor);
    }
    return true;
}

int SelectionRequestor::ask(const std::string& selection, const std::string& target, int count, Spread spread) {
    askedWindows_.clear();
    askedProperties_.clear();
    const Window shared = spread == Spread::OneWindow ? newWindow() : None;
    for (int i = 0; i < count; ++i) {
        askedWindows_.push_back(shared != None ? shared : newWindow());
        // Separate property names keep the answers apart when they all arrive on one shared
        // window.
        askedProperties_.push_back(atom("R" + std::to_string(i)));
        XConvertSelection(display_, atom(selection), atom(target), askedProperties_.back(), askedWindows_.back(),
                          CurrentTime);
    }
    XFlush(display_);
    std::vector<unsigned long> properties, windows;
    if (!awaitAnswers(static_cast<size_t>(count), &properties, &windows)) return -1;
    int incr = 0;
    // Answers may come in another order than the requests, so window and property are taken from
    // the events and not from the recorded lists.
    for (size_t i = 0; i < properties.size(); ++i) {
        if (properties[i] == None) continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // A length of 0 fetches the type without the value, and delete is False because deleting
        // an INCR notice tells the owner to start sending.
        if (XGetWindowProperty(display_, windows[i], properties[i], 0, 0, False, AnyPropertyType, &type, &format,
                               &items, &after, &data) == Success &&
            type == atom("INCR"))
            ++incr;
        if (data != nullptr) XFree(data);
    }
    return incr;
}

bool SelectionRequestor::hasProperty(int index) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // at() throws for an index the last ask did not use. A missing property still reads as
    // Success, but with type None, which the result tests.
    const bool read = XGetWindowProperty(display_, askedWindows_.at(index), askedProperties_.at(index), 0, 0, False,
                                         AnyPropertyType, &type, &format, &items, &after, &data) == Success;
    if (data != nullptr) XFree(data);
    return read && type != None;
}

void SelectionRequestor::deleteProperty(int index) {
    XDeleteProperty(display_, askedWindows_.at(index), askedProperties_.at(index));
    // Waits until the server has carried out the deletion, the signal on which an INCR owner sends
    // its next part.
    XSync(display_, False);
}

bool SelectionRequestor::takePart(int index) {
    // The old part must go first, or hasProperty would take it for the next one. The empty part
    // that ends a transfer counts as arrived too, since its property has a type.
    deleteProperty(index);
    const auto deadline = Clock::now() + limit_;
    while (Clock::now() < deadline) {
        if (hasProperty(index)) return true;
        // With no descriptors poll is a plain 10 ms sleep between looks.
        poll(nullptr, 0, 10);
    }
    return false;
}

SelectionRequestor::MultipleAnswer SelectionRequestor::multiple(
    const std::string& selection, const std::vector<std::pair<std::string, std::string>>& pairs) {
    MultipleAnswer answer;
    const Window window = newWindow();
    std::vector<std::string> names;
    for (const auto& [target, property] : pairs) {
        names.push_back(target);
        names.push_back(property);
    }
    internAll(names);
    // Xlib expects format 32 data as an array of longs, so the atoms are stored that way. Two
    // pairs make four items: target, property, target, property.
    std::vector<long> list;
    list.reserve(pairs.size() * 2);
    for (const auto& [target, property] : pairs) {
        list.push_back(static_cast<long>(atom(target)));
        list.push_back(static_cast<long>(atom(property)));
    }
    const Atom property = atom("NORVANE_PAIRS");
    // The list must be on the window before the conversion is requested, because the owner reads
    // the pairs from there.
    XChangeProperty(display_, window, property, atom("ATOM_PAIR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    XConvertSelection(display_, atom(selection), atom("MULTIPLE"), property, window, CurrentTime);
    XFlush(display_);
    std::vector<unsigned long> properties;
    if (!awaitAnswers(1, &properties, nullptr)) return answer;
    // The owner names the same property when it took the request, and None when it refused.
    answer.answered = properties.front() == property;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, property, 0, static_cast<long>(list.size()), False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        format == 32) {
        const auto* read = reinterpret_cast<const long*>(data);
        // Stops before a lone last item: 4 items and 5 items both give the pairs at 0 and 2.
        for (unsigned long i = 0; i + 1 < items; i += 2)
            answer.pairs.emplace_back(name(static_cast<Atom>(read[i])), name(static_cast<Atom>(read[i + 1])));
    }
    if (data != nullptr) XFree(data);
    return answer;
}

std::vector<std::string> SelectionRequestor::targets(const std::string& selection) {
    std::vector<std::string> names;
    const Window window = newWindow();
    XConvertSelection(display_, atom(selection), atom("TARGETS"), atom("NORVANE_TARGETS"), window, CurrentTime);
    XFlush(display_);
    std::vector<unsigned long> properties;
    if (!awaitAnswers(1, &properties, nullptr) || properties.front() == None) return names;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // Here delete is True: reading the list to its end removes the property, which tells the owner
    // that the requestor is done with it.
    if (XGetWindowProperty(display_, window, properties.front(), 0, 4096, True, AnyPropertyType, &type, &format, &items,
                           &after, &data) == Success &&
        format == 32) {
        for (unsigned long i = 0; i < items; ++i)
            names.push_back(name(static_cast<Atom>(reinterpret_cast<const long*>(data)[i])));
    }
    if (data != nullptr) XFree(data);
    return names;
}

void SelectionRequestor::destroyWindows() {
    // Covers every window made since the last call, including those of multiple, targets and
    // takeSelection.
    for (const unsigned long window : windows_) XDestroyWindow(display_, window);
    windows_.clear();
    XSync(display_, False);
}

void SelectionRequestor::takeSelection(const std::string& selection) {
    // The server tells the former owner that it has lost the selection. XSync makes the change
    // complete before returning.
    XSetSelectionOwner(display_, atom(selection), newWindow(), CurrentTime);
    XSync(display_, False);
}

}  // namespace norvane::test
