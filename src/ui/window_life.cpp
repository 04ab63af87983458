/*
 * Queues work for the GUI thread and, once there, drops it when the token is null or already
 * false.
 */
#include "ui/window_life.h"

#include <utility>

#include "core/gui_handoff.h"

void runWhileAlive(std::shared_ptr<const bool> alive, std::function<void()> work) {
    runOnGuiThread([alive = std::move(alive), work = std::move(work)] {
        if (alive && *alive) work();
    });
}
