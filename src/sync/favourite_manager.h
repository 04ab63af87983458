// Favourite marks and the favourite copies of the data files. A mark is a
// signed time: above 0 marked then, below 0 unmarked at minus it, 0 never
// touched; of two marks the one of larger magnitude is the later decision.
#pragma once

#include <cstdint>
#include <string>

class clipobj;

class FavouriteManager {
public:
    // Writes the mark to every row of the hash, then links the favourite copy
    // (mark above 0) or deletes it.
    static void setFavourite(const std::string& file_hash, int64_t value);
    // Creates the missing favourite copy of a valid favourite from its data file.
    static void ensureFavouriteFile(const clipobj& clip);
};
