// What an interactive update check tells the person who asked for it: the
// newer version with its notes and the way to its download page, that this
// version is the newest, or that the check failed. GUI thread.
#pragma once

#include <optional>

#include "api/update_helper.h"

// Makes UpdateHelper's interactive checks show their result with
// showUpdateResult on the GUI thread.
void installUpdatePrompt();

// `read`: the feed could be read; `newest`: its newest offer.
void showUpdateResult(bool read, const std::optional<UpdateOffer>& newest);
