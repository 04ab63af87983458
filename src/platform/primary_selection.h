// The PRIMARY selection, which terminals paste on Shift+Insert (and with the
// middle button): what the program offers there when it pastes with that key.
// It goes through GTK's own PRIMARY clipboard, apart from the toolkit's
// clipboard object that the capture reads CLIPBOARD with, and never runs a
// nested loop. GUI thread only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct SelectionContent {
    enum class Kind { Text, Image, Files };
    Kind kind = Kind::Text;
    // UTF-8 text, or an encoded image (any format GdkPixbuf reads, converted
    // only when a program asks for it).
    std::string bytes;
    std::vector<std::filesystem::path> files;
};

// Makes the program the owner of PRIMARY, offering `content` in the formats
// GTK gives its kind (text, image or URI-list targets); for an image or files
// the first cut buffer, which xterm pastes when PRIMARY has no text, is
// emptied. False when the display refused the ownership; PRIMARY then keeps
// its owner.
bool offerOnPrimary(SelectionContent content);
