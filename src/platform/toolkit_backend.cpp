#include "platform/toolkit_backend.h"

#include <gdk/gdk.h>

void holdToolkitToX11() { gdk_set_allowed_backends("x11"); }

bool toolkitOpenedDisplay() { return gdk_display_get_default() != nullptr; }
