// A small clipboard manager for the test display, as desktops run one: it owns
// CLIPBOARD_MANAGER, and when a program asks it to save the clipboard
// (SAVE_TARGETS) it copies every target of the clipboard's owner and then
// takes the clipboard itself, answering for that content until another
// program copies. Ends on SIGTERM or when the display goes.
//
// As desktops' managers do, it may answer late or never:
//   --answer-after MS  reads the content at once, but takes the clipboard
//                      over and answers MS milliseconds after the request
//   --never-answer     neither reads, nor takes over, nor answers
//   --retake-writes    never answers, and takes the clipboard, with a text of
//                      its own, each time a window of a program that asked
//                      it to save takes the clipboard; "retook" is logged
//   --log FILE         appends "asked" at each request and "answered" at
//                      each answer
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/selection_answer.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

struct Saved {
    Atom target = None;
    Atom type = None;
    int format = 8;
    std::string bytes;
};

using Clock = std::chrono::steady_clock;

struct Keeper {
    std::chrono::milliseconds answerAfter{0};
    bool neverAnswer = false;
    bool retakeWrites = false;
    int fixesEvents = 0;
    // The clients that asked for a save, whose takes of the clipboard are retaken.
    std::vector<XID> askers;
    static constexpr const char* kOwnText = "the manager's own text";
    std::string log;
    // When a save whose content is read ends: the clipboard taken over and the answer sent.
    std::optional<Clock::time_point> finishAt;

    void note(const char* line) const {
        if (log.empty()) return;
        if (FILE* file = std::fopen(log.c_str(), "a")) {
            std::fprintf(file, "%s\n", line);
            std::fclose(file);
        }
    }

    Display* display = nullptr;
    Window window = None;
    Atom clipboard = None, manager = None, saveTargets = None, targets = None, multiple = None, timestamp = None,
         incr = None, transfer = None;

    // The program that asked for the save, answered once the content is kept.
    Window requestor = None;
    Atom requestProperty = None;
    Time requestTime = CurrentTime;
    // The clipboard's owner when the save began.
    Window savedFrom = None;
    // The target asked of the clipboard's owner last, whose answer is awaited.
    Atom awaited = None;
    // The targets still to copy, and what was copied so far.
    std::vector<Atom> toCopy;
    std::vector<Saved> copying;
    // What the keeper answers for while it owns the clipboard.
    std::vector<Saved> kept;

    bool skipped(Atom target) const {
        return target == targets || target == multiple || target == timestamp || target == saveTargets ||
               target == XInternAtom(display, "DELETE", False) ||
               target == XInternAtom(display, "INSERT_PROPERTY", False) ||
               target == XInternAtom(display, "INSERT_SELECTION", False);
    }

    void answerSaveRequest(bool saved) {
        XSelectionEvent notify{};
        notify.type = SelectionNotify;
        notify.display = display;
        notify.requestor = requestor;
        notify.selection = manager;
        notify.target = saveTargets;
        notify.property = saved ? requestProperty : None;
        notify.time = requestTime;
        XSendEvent(display, requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
        requestor = None;
        finishAt.reset();
        note("answered");
    }

    void copyNext() {
        if (!toCopy.empty()) {
            awaited = toCopy.back();
            XConvertSelection(display, clipboard, awaited, transfer, window, requestTime);
            return;
        }
        awaited = None;
        if (answerAfter.count() > 0 && !finishAt) {
            finishAt = Clock::now() + answerAfter;
            return;
        }
        finish();
    }

    // Late saves end here when their time has come.
    void finishIfDue() {
        if (finishAt && Clock::now() >= *finishAt) finish();
    }

    void finish() {
        finishAt.reset();
        // A copy made while the content was read wins: the keeper does not
        // take the clipboard from it.
        if (copying.empty() || XGetSelectionOwner(display, clipboard) != savedFrom) {
            copying.clear();
            answerSaveRequest(false);
            return;
        }
        kept = std::move(copying);
        copying.clear();
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        answerSaveRequest(XGetSelectionOwner(display, clipboard) == window);
    }

    // A save asked of the manager: first the list of the clipboard's targets.
    // The client that made `window`, as the display's X-Resource extension says; 0 when unknown.
    XID clientOf(Window window) const {
        XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK};
        long count = 0;
        XResClientIdValue* values = nullptr;
        if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return 0;
        XID client = 0;
        for (long i = 0; i < count; ++i)
            if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_XID) client = values[i].spec.client;
        XResClientIdsDestroy(count, values);
        return client;
    }

    void retakeIfAsker(Window owner) {
        if (owner == None || owner == window) return;
        const XID client = clientOf(owner);
        bool asker = false;
        for (XID each : askers) asker = asker || (client != 0 && each == client);
        if (!asker) return;
        kept = {
            Saved{XInternAtom(display, "UTF8_STRING", False), XInternAtom(display, "UTF8_STRING", False), 8, kOwnText}};
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        note("retook");
    }

    void startSave(const XSelectionRequestEvent& request) {
        note("asked");
        if (retakeWrites) {
            const XID client = clientOf(request.requestor);
            if (client != 0) askers.push_back(client);
            retakeIfAsker(XGetSelectionOwner(display, clipboard));
            return;
        }
        if (neverAnswer) return;
        if (requestor != None) answerSaveRequest(false);
        requestor = request.requestor;
        requestProperty = request.property != None ? request.property : request.target;
        requestTime = request.time;
        savedFrom = XGetSelectionOwner(display, clipboard);
        toCopy.clear();
        copying.clear();
        awaited = targets;
        XConvertSelection(display, clipboard, targets, transfer, window, requestTime);
    }

    // The clipboard's owner answered one conversion.
    void received(const XSelectionEvent& event) {
        // An answer to a save given up since is left alone.
        if (requestor == None || event.target != awaited) return;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        const bool read = event.property != None &&
                          XGetWindowProperty(display, window, event.property, 0, 0x1000000, True, AnyPropertyType,
                                             &type, &format, &count, &after, &data) == Success;
        if (event.target == targets) {
            if (read && type == XA_ATOM && format == 32)
                for (unsigned long i = 0; i < count; ++i) {
                    const Atom target = reinterpret_cast<Atom*>(data)[i];
                    if (!skipped(target)) toCopy.push_back(target);
                }
        } else {
            if (read && type != incr && type != None) {
                const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
                Saved saved{event.target, type, format,
                            std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(count) * unit)};
                copying.push_back(std::move(saved));
            }
            if (!toCopy.empty()) toCopy.pop_back();
        }
        if (data != nullptr) XFree(data);
        copyNext();
    }

    // Another program asks for the kept content.
    void answer(const XSelectionRequestEvent& request) {
        Atom answered = None;
        const Atom property = request.property != None ? request.property : request.target;
        if (request.selection == clipboard) {
            if (request.target == targets) {
                std::vector<Atom> offered{targets};
                for (const Saved& saved : kept) offered.push_back(saved.target);
                XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()),
                                static_cast<int>(offered.size()));
                answered = property;
            } else {
                for (const Saved& saved : kept) {
                    if (saved.target != request.target) continue;
                    const size_t unit = saved.format == 32 ? sizeof(long) : static_cast<size_t>(saved.format / 8);
                    XChangeProperty(display, request.requestor, property, saved.type, saved.format, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(saved.bytes.data()),
                                    static_cast<int>(saved.bytes.size() / unit));
                    answered = property;
                    break;
                }
            }
        }
        answerSelectionRequest(display, request, answered);
    }

    void handle(XEvent& event) {
        switch (event.type) {
            case SelectionRequest:
                if (event.xselectionrequest.selection == manager && event.xselectionrequest.target == saveTargets)
                    startSave(event.xselectionrequest);
                else
                    answer(event.xselectionrequest);
                break;
            case SelectionNotify:
                if (event.xselection.selection == clipboard) received(event.xselection);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard) kept.clear();
                break;
            default:
                if (fixesEvents != 0 && event.type == fixesEvents + XFixesSelectionNotify) {
                    const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                    if (notice.subtype == XFixesSetSelectionOwnerNotify) retakeIfAsker(notice.owner);
                }
                break;
        }
        XFlush(display);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    Keeper keeper;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--answer-after") == 0 && i + 1 < argc)
            keeper.answerAfter = std::chrono::milliseconds(std::atol(argv[++i]));
        else if (std::strcmp(argv[i], "--never-answer") == 0)
            keeper.neverAnswer = true;
        else if (std::strcmp(argv[i], "--retake-writes") == 0)
            keeper.retakeWrites = true;
        else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            keeper.log = argv[++i];
    }
    keeper.display = XOpenDisplay(nullptr);
    if (keeper.display == nullptr) {
        std::fputs("clipboard_keeper: no display\n", stderr);
        return 1;
    }
    Display* d = keeper.display;
    keeper.window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    keeper.clipboard = XInternAtom(d, "CLIPBOARD", False);
    keeper.manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    keeper.saveTargets = XInternAtom(d, "SAVE_TARGETS", False);
    keeper.targets = XInternAtom(d, "TARGETS", False);
    keeper.multiple = XInternAtom(d, "MULTIPLE", False);
    keeper.timestamp = XInternAtom(d, "TIMESTAMP", False);
    keeper.incr = XInternAtom(d, "INCR", False);
    keeper.transfer = XInternAtom(d, "CLIPBOARD_KEEPER_TRANSFER", False);
    XSetSelectionOwner(d, keeper.manager, keeper.window, CurrentTime);
    if (XGetSelectionOwner(d, keeper.manager) != keeper.window) {
        std::fputs("clipboard_keeper: another clipboard manager runs\n", stderr);
        return 1;
    }
    if (keeper.retakeWrites) {
        int errors = 0;
        if (!XFixesQueryExtension(d, &keeper.fixesEvents, &errors)) {
            std::fputs("clipboard_keeper: no XFixes\n", stderr);
            return 1;
        }
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), keeper.clipboard, XFixesSetSelectionOwnerNotifyMask);
    }
    XFlush(d);
    while (stopping == 0) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            keeper.handle(event);
        }
        keeper.finishIfDue();
        XFlush(d);
        pollfd watched{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&watched, 1, 20) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0) break;
    }
    XCloseDisplay(d);
    return 0;
}
