// server/migrations.h: the SQLite schema's history. Each step is SQL applied
// in its own transaction; PRAGMA user_version counts the steps applied, so an
// existing database is brought up to date at start and no step runs twice.
// Only store.cpp and the tests use this; routes go through store.h.
#pragma once

#include <span>

#include <sqlite3.h>

#include "core/result.h"

// The ordered steps; a released step is never edited, only followed.
std::span<const char* const> schemaMigrations();

// Applies steps[user_version ...] in order. A failing step is rolled back and
// reported ("Schema migration 2 failed: ..."), the steps before it stay
// applied. Refuses, changing nothing, a database with more steps applied than
// `steps` holds: it was written by a newer program.
Result<void> migrate(sqlite3* db, std::span<const char* const> steps);
