// The SQLite calls of the full-text extension go through the routines table
// that its entry receives for each connection (always the same table).
#pragma once

#include <sqlite3ext.h>

#include <atomic>

extern std::atomic<const sqlite3_api_routines*> simpleExtensionRoutines;

#define sqlite3_api (simpleExtensionRoutines.load(std::memory_order_acquire))
