// What the popup menu calls in parts of the program that join it later: the
// windows it shows, the cloud requests it starts, the plugins it offers. Each
// part fills its entries once at start-up, on the GUI thread, before the menu
// is first shown. While an entry is empty its menu item is shown disabled and
// its command does nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "store/clipobj.h"

struct MenuPlugin {
    std::string bundleId;
    std::string name;
};

struct MenuServices {
    // Windows (GUI thread). `selectSettingsPage`: 0 general, 1 account.
    std::function<void()> showSettings;
    std::function<void(int page)> selectSettingsPage;
    std::function<void()> clearHistory;
    std::function<void()> showDataSafe;
    std::function<void()> showSearch;
    std::function<void()> showPlugins;
    std::function<void()> showUsage;
    // Hides both search windows, the native one first; true when one of them was shown.
    std::function<bool()> hideSearchWindows;
    // The interactive update check.
    std::function<void()> checkForUpdate;

    // Cloud. `done` says whether the service confirmed; the quick pull and
    // the delete complete on the "fake main queue", the pulls of a scope on
    // the GUI thread and only when they ran.
    std::function<void(std::function<void(bool ok)> done)> quickPull;
    std::function<void(std::function<void()> done)> fullPull;
    std::function<void(std::function<void()> done)> pullFavourites;
    // The full pull of the favourites scope (the search window's sync popup).
    std::function<void(std::function<void()> done)> fullPullFavourites;
    std::function<void(const clipobj& clip, std::function<void(bool ok)> done)> cloudDelete;
    std::function<void()> runPushWorker;
    // A favourite mark set or cleared locally, to be sent to the service.
    std::function<void(const clipobj& clip)> favouriteChanged;
    // The usage cache.
    std::function<bool()> overUsageLimit;
    std::function<bool()> nearUsageLimit;

    // Plugins: the installed ones in bundle-id order, and a run on a text
    // (false when no plugin has the bundle id).
    std::function<std::vector<MenuPlugin>()> plugins;
    std::function<bool(const std::string& bundleId, const std::string& text, std::string& result)> runPlugin;
};

// The process-wide table; filled on the GUI thread.
MenuServices& menuServices();

// Marks the clip a favourite now or unmarks it now: every row of its hash,
// the favourite copy and the clip itself; the service learns of it unless the
// clip is private and was never sent.
void markFavourite(clipobj& clip, bool favourite);
