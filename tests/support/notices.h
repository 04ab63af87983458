// Waiting until the notifications posted so far have reached their observers.
#pragma once

#include "compat/dispatch/dispatch.h"
#include "core/queues.h"

namespace norvane::test {

// Every notification posted before the call has been delivered: the observers'
// blocks have run on the "fake main queue" (work they hand on to the GUI thread
// may still wait there). A post passes the centre's own queue first, so a sync
// with the "fake main queue" alone can come before the delivery is queued.
inline void noticesDelivered() {
    for (dispatch_queue_t queue : dispatch_queues_labelled("notification")) {
        syncOnQueue(queue, [] {});
        dispatch_release(queue);
    }
    syncOnQueue(fakeMainQueue(), [] {});
}

}  // namespace norvane::test
