#pragma once
// Connection strings as people and logs may see them. A libpq connection
// string ("host=db user=kord password=s3cret" or
// "postgresql://kord:s3cret@db/kord?sslmode=require") may carry a password;
// nothing KORD shows or logs ever holds it.
#include <string>

namespace kord {

// `conninfo` with every password replaced by "***": the value of a
// password=... keyword (quoted or not), the password part of a
// postgresql:// or postgres:// URI's user info and a password=... in its
// query.
std::string maskPassword(const std::string& conninfo);

// `message` (libpq's words about `conninfo`) with every password of
// `conninfo` that appears in it replaced by "***", then masked as above.
std::string scrubMessage(const std::string& message, const std::string& conninfo);

}  // namespace kord
