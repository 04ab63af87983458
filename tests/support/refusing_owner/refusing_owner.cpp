// An owner of the clipboard whose content is hard to read, as a program that
// refuses a conversion, hangs, or sends its data slowly. It takes CLIPBOARD,
// lists what it offers among its targets (TARGETS), and answers the
// conversions as its way says:
//   refuses              offers text and refuses every conversion
//   refuses-once TEXT    offers text, refuses the first request for it and
//                        hands TEXT over from then on, as a transfer that fails once
//   silent               offers text and never answers a conversion
//   incr-stalls          offers text, announces a transfer in steps (INCR)
//                        and never sends a step
//   late TEXT            offers text and hands TEXT over 1 s after the request
//   incr-slow TEXT       offers text and sends TEXT in steps, one a second, 8 in all
//   image-only FILE      offers text and a PNG image, refuses the text and
//                        hands the image (FILE's bytes) over, in steps of 1 MiB
//                        when it is larger than 4 MiB
//   files-refused TEXT   offers a file list and text, refuses the file list
//                        and hands TEXT (the list's paths) over as text
//   refuses-image        offers text and a PNG image and refuses both
//   incr-endless         offers text, announces a transfer in steps of 1 MiB
//                        and sends steps of 64 KiB as fast as they are taken, forever
//   incr-huge            offers text and announces a transfer in steps of
//                        100 MiB, sending steps of 64 KiB as fast as they are taken
//   one-property SIZE    offers text and hands SIZE bytes over in one property
//                        (the display takes up to 16 MiB in one request)
//   text-as-is TEXT      offers text and hands TEXT's bytes over as they are in
//                        every text form (a program that sends Latin-1 as UTF8_STRING)
// Once a conversion of the clipboard other than TARGETS has been asked for,
// the file named by REFUSING_OWNER_ASKED (when set) is made. Ends on SIGTERM, when another
// program takes the clipboard, or when the display goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/selection_answer.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

using Clock = std::chrono::steady_clock;

// A transfer in steps under way to one requestor.
struct Steps {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::vector<std::string> parts;
    size_t endlessBytes = 0;  // steps of this size sent until `endlessLeft` runs out (0: `parts`)
    size_t endlessLeft = 0;
    size_t sent = 0;
    bool quick = false;  // each step as soon as the one before is taken
    bool waitingForDelete = false;
    Clock::time_point nextAt;
};

// An answer held back until its time.
struct Later {
    XSelectionRequestEvent request{};
    Clock::time_point at;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string way = argc > 1 ? argv[1] : "refuses";
    const std::string given = argc > 2 ? argv[2] : "";
    int textRequests = 0;
    bool told = false;
    std::signal(SIGTERM, [](int) { stopping = 1; });
    std::signal(SIGINT, [](int) { stopping = 1; });
    // A requestor may be gone before its answer or its next step: the
    // errors that makes are no reason to end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fputs("refusing_owner: no display\n", stderr);
        return 1;
    }
    std::string image;
    if (way == "image-only") {
        std::ifstream file(given, std::ios::binary);
        image.assign(std::istreambuf_iterator<char>(file), {});
    }
    const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Atom png = XInternAtom(d, "image/png", False);
    const Atom uriList = XInternAtom(d, "text/uri-list", False);
    std::vector<Atom> offered{targets, utf8, XA_STRING, XInternAtom(d, "TEXT", False),
                              XInternAtom(d, "text/plain;charset=utf-8", False)};
    if (way == "image-only" || way == "refuses-image") offered.push_back(png);
    if (way == "files-refused") offered.insert(offered.begin() + 1, uriList);
    const auto isText = [&](Atom target) {
        return target != targets && target != png && target != uriList &&
               std::find(offered.begin(), offered.end(), target) != offered.end();
    };
    XSelectInput(d, DefaultRootWindow(d), NoEventMask);
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != window) {
        std::fputs("refusing_owner: could not take the clipboard\n", stderr);
        return 1;
    }
    XFlush(d);
    std::vector<Steps> transfers;
    std::vector<Later> held;

    const auto notify = [&](const XSelectionRequestEvent& request, Atom property) {
        answerSelectionRequest(d, request, property);
    };
    const auto handOver = [&](const XSelectionRequestEvent& request, Atom type, const std::string& bytes) {
        const Atom property = request.property != None ? request.property : request.target;
        XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        notify(request, property);
    };
    const auto startSteps = [&](const XSelectionRequestEvent& request, std::vector<std::string> parts,
                                long announced = -1) {
        const Atom property = request.property != None ? request.property : request.target;
        // The steps are told apart by the requestor's property changes.
        XSelectInput(d, request.requestor, PropertyChangeMask);
        long size = 0;
        for (const auto& part : parts) size += static_cast<long>(part.size());
        if (announced >= 0) size = announced;
        XChangeProperty(d, request.requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        notify(request, property);
        Steps steps;
        steps.requestor = request.requestor;
        steps.property = property;
        steps.type = request.target;
        steps.parts = std::move(parts);
        steps.waitingForDelete = true;
        steps.nextAt = Clock::now();
        transfers.push_back(std::move(steps));
    };

    while (stopping == 0) {
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionClear) stopping = 1;
            if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                for (Steps& steps : transfers)
                    if (steps.requestor == event.xproperty.window && steps.property == event.xproperty.atom &&
                        steps.waitingForDelete) {
                        steps.waitingForDelete = false;
                        // The first step goes at once, each later one a second after.
                        steps.nextAt =
                            steps.sent == 0 || steps.quick ? Clock::now() : Clock::now() + std::chrono::seconds(1);
                    }
                continue;
            }
            if (event.type != SelectionRequest) continue;
            const XSelectionRequestEvent& request = event.xselectionrequest;
            if (request.selection != clipboard) {
                notify(request, None);
                continue;
            }
            if (request.target == targets) {
                const Atom property = request.property != None ? request.property : request.target;
                XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()),
                                static_cast<int>(offered.size()));
                notify(request, property);
                continue;
            }
            if (!told) {
                if (const char* asked = std::getenv("REFUSING_OWNER_ASKED")) std::ofstream{asked} << "asked\n";
                told = true;
            }
            const bool text = isText(request.target);
            if (way == "silent") continue;
            if (way == "incr-stalls" && text) {
                startSteps(request, {});
                // Announced, then nothing: no step is ever sent.
                transfers.back().waitingForDelete = false;
                transfers.back().nextAt = Clock::time_point::max();
                continue;
            }
            if ((way == "incr-endless" || way == "incr-huge") && text) {
                startSteps(request, {}, way == "incr-endless" ? 1L << 20 : 100L << 20);
                transfers.back().endlessBytes = 64 * 1024;
                transfers.back().endlessLeft = way == "incr-endless" ? SIZE_MAX : size_t{100} << 20;
                continue;
            }
            if (way == "one-property" && text) {
                handOver(request, request.target, std::string(std::stoul(given), 'p'));
                continue;
            }
            if (way == "text-as-is" && text) {
                handOver(request, request.target, given);
                continue;
            }
            if (way == "late" && text) {
                held.push_back({request, Clock::now() + std::chrono::seconds(1)});
                continue;
            }
            if (way == "incr-slow" && text) {
                std::vector<std::string> parts;
                const size_t size = (given.size() + 7) / 8;
                for (size_t at = 0; at < given.size(); at += size) parts.push_back(given.substr(at, size));
                startSteps(request, std::move(parts));
                continue;
            }
            if (way == "refuses-once" && text && ++textRequests > 1) {
                handOver(request, request.target, given);
                continue;
            }
            if (way == "image-only" && request.target == png) {
                // Larger than the display takes in one request: in steps of 1 MiB.
                if (image.size() <= (size_t{4} << 20)) {
                    handOver(request, png, image);
                    continue;
                }
                std::vector<std::string> parts;
                for (size_t at = 0; at < image.size(); at += size_t{1} << 20)
                    parts.push_back(image.substr(at, size_t{1} << 20));
                startSteps(request, std::move(parts));
                transfers.back().quick = true;
                continue;
            }
            if (way == "files-refused" && text) {
                handOver(request, request.target, given);
                continue;
            }
            notify(request, None);
        }
        const auto now = Clock::now();
        for (auto it = held.begin(); it != held.end();) {
            if (it->at <= now) {
                handOver(it->request, it->request.target, given);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        for (Steps& steps : transfers) {
            if (steps.endlessBytes != 0) {
                if (steps.waitingForDelete || steps.endlessLeft == 0) continue;
                const size_t size = std::min(steps.endlessBytes, steps.endlessLeft);
                const std::string part(size, 'i');
                XChangeProperty(d, steps.requestor, steps.property, steps.type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
                steps.endlessLeft -= size;
                steps.waitingForDelete = true;
                continue;
            }
            if (steps.waitingForDelete || steps.nextAt > now || steps.sent > steps.parts.size()) continue;
            // After the last part, an empty step ends the transfer.
            const std::string part = steps.sent < steps.parts.size() ? steps.parts[steps.sent] : std::string();
            XChangeProperty(d, steps.requestor, steps.property, steps.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(part.data()), static_cast<int>(part.size()));
            ++steps.sent;
            steps.waitingForDelete = steps.sent <= steps.parts.size();
        }
        XFlush(d);
        pollfd watched{ConnectionNumber(d), POLLIN, 0};
        if (::poll(&watched, 1, 20) > 0 && (watched.revents & (POLLHUP | POLLERR)) != 0) break;
    }
    XCloseDisplay(d);
    return 0;
}
