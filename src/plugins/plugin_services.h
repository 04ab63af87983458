// Start-up's plugin step: the registry's scan, and the plugin entries of the
// popup menu, the search window's popups and the web view's context menu, and
// the way to the plugin window.
#pragma once

// Loads the installed plugins and offers them to the menus. GUI thread, once.
void loadPlugins();
