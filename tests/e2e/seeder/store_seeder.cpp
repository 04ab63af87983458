// Fills the clip store of the current HOME with text clips "note 0001",
// "note 0002", … written through the store's own calls, and leaves them out of
// the full-text index so that the program's start-up pass has them to index.
// Usage: store_seeder <count>; prints "seeded <count>" when done. Nothing is
// indexed here: the index work starts only when the program starts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/digests.h"
#include "base/utils.h"
#include "store/clipfile.h"
#include "store/clipobj.h"
#include "store/dbfetcher.h"
#include "store/dbkeeper.h"
#include "store/simple_tokenizer.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const int count = std::atoi(argv[1]);
    registerSimpleExtension();
    dbfetcher& store = dbfetcher::instance();
    if (!store.open_error().empty()) {
        std::printf("cannot open the store: %s\n", store.open_error().c_str());
        return 1;
    }
    const int64_t first = nowSeconds() - count;
    int written = 0;
    store.exec_unit([&](sqlite::database&) {
        for (int i = 1; i <= count; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "note %04d", i);
            clipobj clip;
            clip.type = "text+enc";
            clip.content = text;
            clip.file_hash = md5Hex(text);
            clip.timestamp = first + i;
            if (!clipfile::save(text, clip)) continue;
            dbkeeper::save(clip);
            dbkeeper::set_local_file_ok(clip.file_hash, 1);
            ++written;
        }
    });
    bool cleared = false;
    store.exec([&](sqlite::database& d) {
        d << "delete from search;";
        cleared = true;
    });
    if (written != count || !cleared) {
        std::printf("seeded %d of %d\n", written, count);
        return 1;
    }
    std::printf("seeded %d\n", count);
    return 0;
}
