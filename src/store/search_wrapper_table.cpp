// The full-text table of the clip database and its triggers, in a file of
// their own so that code making the table needs nothing else of the store.
#include "store/search_wrapper.h"

namespace clip {

namespace {

const char* const kFullTextTriggers[] = {
    "\n        CREATE TRIGGER IF NOT EXISTS search_insert AFTER INSERT ON search\n        BEGIN\n"
    "        INSERT INTO search_fts (rowid, hash, txt)\n        VALUES (new.id, new.hash, new.txt);\n"
    "        END;\n        ",
    "\n        CREATE TRIGGER IF NOT EXISTS search_update AFTER UPDATE ON search\n        BEGIN\n"
    "        INSERT INTO search_fts (search_fts, rowid, hash, txt)\n"
    "        VALUES ('delete', old.id, old.hash, old.txt);\n"
    "        INSERT INTO search_fts (rowid, hash, txt)\n        VALUES (new.id, new.hash, new.txt);\n"
    "        END;\n        ",
    "\n        CREATE TRIGGER IF NOT EXISTS search_del AFTER DELETE ON search\n        BEGIN\n"
    "        INSERT INTO search_fts (search_fts, rowid, hash, txt)\n"
    "        VALUES ('delete', old.id, old.hash, old.txt);\n        END;\n        ",
};

const char* const kFullTextTable =
    "\n        CREATE VIRTUAL TABLE IF NOT EXISTS search_fts USING fts5(\n                hash,\n"
    "                txt,\n                content='search',\n                content_rowid='id',\n"
    "                tokenize = 'simple',\n                prefix = '1'\n        );\n        ";
// Index blocks a little smaller than the default, so that each fits in one
// page beside the bytes the page codec reserves, without an overflow page.
const char* const kFullTextPageSize = "INSERT INTO search_fts(search_fts, rank) VALUES('pgsz', 3900);";

}  // namespace

const std::string& Searchwrapper::fullTextDefinition() {
    static const std::string definition = std::string(kFullTextTable) + kFullTextPageSize;
    return definition;
}

void Searchwrapper::createFullTextTable(sqlite::database& d) {
    d << kFullTextTable;
    d << kFullTextPageSize;
    for (const char* trigger : kFullTextTriggers) d << trigger;
}

}  // namespace clip
