// Favourite marks, the favourite copies of the data files, and the changes of
// marks on their way to the service. A mark is a signed time: above 0 marked
// then, below 0 unmarked at minus it, 0 never touched; of two marks the one of
// larger magnitude is the later decision.
//
// The marks and copies are the store's (favourite_marks.cpp); recording and
// pulling changes belongs to the sync workers (sync/favourite_manager.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class clipobj;

class FavouriteManager {
public:
    // Marks the clip (its record too) a favourite now, or unmarks it now, and
    // records the change.
    static void favourite(clipobj& clip);
    static void unfavourite(clipobj& clip);
    // Records the clip's change of mark in the change table and starts the
    // change loop; a private clip the service never held is left out.
    static void recordChange(const clipobj& clip);
    // Pulls the favourites scope; once it has ended, `done` runs on the GUI
    // thread, then the change loop and the file worker start. False when the
    // pull was refused, and then `done` never runs.
    static bool pullFavourites(std::function<void()> done);

    // Writes the mark to every row of the hash, then links the favourite copy
    // (mark above 0) or deletes it.
    static void setFavourite(const std::string& file_hash, int64_t value);
    // Creates the missing favourite copy of a valid favourite from its data file.
    static void ensureFavouriteFile(const clipobj& clip);
};
