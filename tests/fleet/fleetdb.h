#pragma once
// A private PostgreSQL server holding a fleet's catalogue for the tests: the
// catalogue's tables as the recorders create them, and rows written straight
// into them (as recorders would have delivered them).
#include <string>
#include <vector>

#include "fleet/search.h"
#include "pgserver.h"

namespace kord::test {

// Creates the catalogue's tables in `server` as a recorder does (the
// catalogue's own migration); false when it could not.
bool createCatalogueSchema(const PgServer& server);

// A row of recorder `recorder`, channel `channel`, started `startedMs`, one
// minute of 48 kHz WAV at /archive/<recorder>/<channel>-<startedMs>.wav.
FleetRecording catalogueRow(const std::string& recorder, const std::string& channel, int64_t startedMs,
                            const std::string& status = "finished");

// Inserts `rows` (the schema must be there); false when psql failed.
bool insertRows(const PgServer& server, const std::vector<FleetRecording>& rows);

}  // namespace kord::test
