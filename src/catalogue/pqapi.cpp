/*
 * Opens libpq by its soname once and fills the Pq pointer table from the header's function list,
 * keeping the reason when that fails for every later call.
 */
#include "catalogue/pqapi.h"

#include "platform/sharedlib.h"

namespace kord {

namespace {

struct Loaded {
    Pq api;
    std::string why;
};

Loaded load() {
    Loaded l;
#define KORD_PQ_SYMBOL(name) LibrarySymbol{"PQ" #name, reinterpret_cast<void**>(&l.api.name)},
    l.why = openLibrary("libpq.so.5", {KORD_PQ_FUNCTIONS(KORD_PQ_SYMBOL)});
#undef KORD_PQ_SYMBOL
    return l;
}

}  // namespace

const Pq* pq(std::string* why) {
    static const Loaded loaded = load();
    if (why) *why = loaded.why;
    return loaded.why.empty() ? &loaded.api : nullptr;
}

}  // namespace kord
