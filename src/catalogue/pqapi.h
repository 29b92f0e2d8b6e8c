#pragma once
// libpq, loaded the first time the catalogue connects instead of when the
// program starts: a recorder without a catalogue never maps it, nor the TLS,
// Kerberos and LDAP libraries it depends on. The pointers have the types of
// the header this is built against and the library is opened by its soname,
// so a call through them is the call the linker would have made.
#include <libpq-fe.h>

#include <string>

#define KORD_PQ_FUNCTIONS(X)                                                                              \
    X(connectdbParams) X(finish) X(status) X(errorMessage) X(exec) X(execParams) X(resultStatus)       \
        X(resultErrorMessage) X(resultErrorField) X(clear) X(ntuples) X(getvalue) X(getisnull)          \
            X(conninfoParse) X(conninfoFree) X(freemem) X(backendPID) X(transactionStatus)

namespace kord {

struct Pq {
#define KORD_PQ_POINTER(name) decltype(&::PQ##name) name = nullptr;
    KORD_PQ_FUNCTIONS(KORD_PQ_POINTER)
#undef KORD_PQ_POINTER
};

// The library, loaded on the first call (from any thread); nullptr when it
// cannot be loaded, with the reason in `why`.
const Pq* pq(std::string* why = nullptr);

}  // namespace kord
