// The pictures compiled into the program ("image/" in the embedded set) as
// toolkit objects, and the embedded key texts ("key/").
// Loaders never fail: a missing or undecodable picture gives an empty result.
#pragma once

#include <memory>
#include <string>

#include <wx/bitmap.h>
#include <wx/bmpbndl.h>
#include <wx/icon.h>
#include <wx/mstream.h>

// The picture "image/" + name; an invalid bitmap when there is none. Needs the
// image handlers registered and the GUI thread.
wxBitmap loadBitmap(const std::string& name);
wxIcon loadIcon(const std::string& name);
// name + ".png" at normal size and name + "2x.png" at double size.
wxBitmapBundle loadBitmapBundle(const std::string& name);
// A stream over a copy of the bytes of "image/" + name; empty when there is none.
std::unique_ptr<wxMemoryInputStream> loadResourceStream(const std::string& name);
// The bytes of "key/" + name; "" when there is none.
std::string loadKeyResource(const std::string& name);
