// The PRIMARY selection, which terminals paste on Shift+Insert (and with the
// middle button): what the program offers there when it pastes with that key,
// through the program's own selection owner, apart from the capture's reads
// of CLIPBOARD. GUI thread only.
#pragma once

#include <chrono>

#include "platform/selection_owner.h"

// Makes the program the owner of PRIMARY, offering `content` in the targets
// of its kind (text, image or URI-list targets), and empties the first cut
// buffer, which xterm pastes when PRIMARY has no text or no owner. False when
// the display refused the ownership; PRIMARY and the cut buffer then stay.
bool offerOnPrimary(SelectionContent content);

// Gives up, `delay` from now, what the program offers on PRIMARY at this
// call, if it still owns it then: a pasted clip does not stay there for the
// middle button or the next paste of another program.
void releasePrimaryAfter(std::chrono::milliseconds delay);
