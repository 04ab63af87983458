// Reads one target of a selection (CLIPBOARD) from its owner without waiting
// for it: the request goes out from a hidden window of this process, the
// answer is taken in the GUI thread's main loop, and an owner that stops
// answering is given up after a while without progress. Large transfers in
// steps (INCR) are followed step by step, and no request takes in more than
// its limit, whatever the owner says or sends. GUI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/x_windows.h"

// What became of one request to a selection's owner.
struct SelectionReply {
    enum class Outcome {
        Read,      // the owner handed the target over (possibly no bytes)
        Refused,   // the owner answered that it cannot convert to the target
        NoAnswer,  // no answer, or a transfer that stopped, within the deadline
        NoOwner,   // nobody owned the selection when it was asked
        Failed,    // no display, or the answer could not be taken
        TooLarge,  // the owner announced or sent more than the request's limit
    };
    Outcome outcome = Outcome::Failed;
    std::string type;  // the name of the type the owner gave its data
    int format = 0;    // 8, 16 or 32 bits per item
    // Format 8 and 16: the bytes as sent. Format 32: `items`.
    std::string bytes;
    std::vector<unsigned long> items;
};

// A request under way; asking again with the same handle does nothing.
using SelectionRequestId = uint64_t;

// The time a request may go without an answer or a step of its transfer.
inline constexpr std::chrono::milliseconds kSelectionDeadline{5000};
// The most a request takes in unless it names a smaller limit: far above any
// real image on a clipboard.
inline constexpr size_t kSelectionReadLimit = size_t{256} << 20;

// Asks the owner of `selection` for `target` and returns at once; `done`
// runs once, later, on the GUI thread's main loop with the outcome, unless
// the request is cancelled first. The owner at the time of the request is
// the one asked. An owner that has not answered within `deadline` is asked
// once more and given as long again (some drop a request that comes while
// they send a large transfer elsewhere); during a transfer in steps,
// `deadline` runs afresh at each step. A reply larger than `limit` bytes is
// given up (TooLarge) as soon as the owner says its size (the length of the
// property it wrote, the size a transfer in steps announces) or its steps
// pass the limit, before more is read.
SelectionRequestId requestSelection(const std::string& selection, const std::string& target,
                                    std::function<void(SelectionReply)> done,
                                    std::chrono::milliseconds deadline = kSelectionDeadline,
                                    size_t limit = kSelectionReadLimit);

// Ends a request under way: its `done` never runs, and an answer that comes
// later is ignored. Nothing happens for a request that has already ended.
void cancelSelectionRequest(SelectionRequestId id);

// The window that owns `selection` now; 0 when none does or there is no display.
NativeWindow selectionOwner(const std::string& selection);

// The names of the atoms of a TARGETS reply; unknown atoms are left out.
std::vector<std::string> atomNames(const std::vector<unsigned long>& atoms);

// The toolkit's image loaders know the image type (a MIME type such as
// "image/jpeg").
bool toolkitReadsImageType(const std::string& mimeType);
// The image in `bytes`, of the MIME type given, encoded again as PNG; nullopt
// when the toolkit cannot decode it.
std::optional<std::string> imageAsPng(const std::string& bytes, const std::string& mimeType);
// The width and height the image in `bytes` of the MIME type given would have
// decoded, read from its header without decoding it, both above 0; nullopt
// when the toolkit cannot tell, or the header gives the image no pixels.
std::optional<std::pair<int, int>> imageDimensions(const std::string& bytes, const std::string& mimeType);
