/*
 * Keeps the process-wide service table, never freed, and records a favourite mark as a signed
 * time: now when set, minus now when cleared.
 */
#include "menu/menu_services.h"

#include "base/utils.h"
#include "store/favourite_manager.h"

MenuServices& menuServices() {
    static auto* services = new MenuServices();
    return *services;
}

void markFavourite(clipobj& clip, bool favourite) {
    const int64_t now = nowSeconds();
    clip.favourite = favourite ? now : -now;
    FavouriteManager::setFavourite(clip.file_hash, clip.favourite);
    const auto& changed = menuServices().favouriteChanged;
    if (changed && !(clip.secert && clip.history_id.empty())) changed(clip);
}
