// The clipboard's text asked for once more, where the toolkit's clipboard
// object read empty text: it reads a refused or timed-out conversion as empty
// text too. GUI thread only; runs a nested loop until the owner answers or
// GTK's wait for it ends.
#pragma once

#include <optional>
#include <string>

// The UTF-8 text the owner of CLIPBOARD hands over as UTF8_STRING (or,
// refusing that, as STRING), "" when it hands over no bytes; nullopt when it
// refuses both or does not answer in time.
std::optional<std::string> clipboardTextAgain();
