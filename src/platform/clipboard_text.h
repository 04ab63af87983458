// Whether the owner of CLIPBOARD really hands over empty text, which the
// toolkit's clipboard object cannot tell: it reads a refused or timed-out
// conversion as empty text too. GUI thread only; runs a nested loop until the
// owner answers or GTK's wait for it ends.
#pragma once

// True when the owner converts the clipboard to UTF8_STRING (or, refusing
// that, to STRING) and hands over no bytes; false when it hands over text, or
// refuses both, or does not answer in time.
bool clipboardTextIsEmpty();
