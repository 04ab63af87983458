#include "platform/termination.h"

#include <glib-unix.h>
#include <csignal>

namespace {

gboolean signalled(gpointer handler) {
    (*static_cast<std::function<void()>*>(handler))();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void onTerminationRequest(std::function<void()> handler) {
    // Lives as long as the signal sources, which is the life of the process.
    auto* held = new std::function<void()>(std::move(handler));
    g_unix_signal_add(SIGTERM, &signalled, held);
    g_unix_signal_add(SIGINT, &signalled, held);
}
