// Whether the owner of CLIPBOARD hands over its text at all, which the
// toolkit's clipboard object cannot tell: it reads a refused conversion as
// empty text. GUI thread only; runs a nested loop until the owner answers or
// GTK's wait for it ends.
#pragma once

// True when the owner converts the clipboard to UTF8_STRING or STRING, empty
// text included; false when it refuses both or does not answer in time.
bool clipboardTextReadable();
