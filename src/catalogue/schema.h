#pragma once
// The catalogue's tables on the server, created and upgraded by the recorder
// itself. kord_schema holds one row, the version of the tables; each step
// takes them from one version to the next. All steps run in one transaction
// under an advisory lock, so recorders starting together upgrade once and
// each sees the finished tables.
#include <cstdint>
#include <string>

#include "catalogue/pqapi.h"

namespace kord {

constexpr int kSchemaVersion = 1;
// The advisory lock every recorder takes to migrate ("KORDCAT" + 1).
constexpr int64_t kSchemaLockKey = 0x4B4F524443415431;
// The oldest server accepted (SHOW server_version_num).
constexpr int kMinServerVersion = 120000;

// Why a server of `serverVersionNum` is refused; "" when it is accepted.
std::string serverVersionProblem(int serverVersionNum);
// Why tables of `version` are not ours to use; "" when they are.
std::string schemaVersionProblem(int version);

struct SchemaOutcome {
    enum Kind { Ready, Refused, Failed } kind = Failed;
    std::string why;  // for Refused (a server or tables this recorder cannot use) and Failed
};

// Checks the server's version and brings the tables to kSchemaVersion.
// Refused is lasting (no delivery until the server or the program changes);
// Failed is the connection's (tried again).
SchemaOutcome prepareSchema(const Pq& api, PGconn* conn);

}  // namespace kord
