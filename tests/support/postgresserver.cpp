/*
 * Builds connection strings for the PgServer's socket and runs SQL through psql, returning a
 * failure as text that starts with "ERROR ".
 */
#include "postgresserver.h"

#include "process.h"

namespace kord::test {

std::string PostgresServer::connection(const std::string& db, const std::string& password) const {
    return "host=" + server_.socketDir() + " port=5432 user=kord password=" +
           (password.empty() ? server_.password() : password) + " dbname=" + db;
}

std::string PostgresServer::sql(const std::string& statement, const std::string& db) const {
    std::string out;
    const int rc = run({PgServer::binDir() + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                        connection(db), "-c", statement},
                       &out);
    if (rc != 0) return "ERROR " + out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace kord::test
