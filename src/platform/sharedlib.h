#pragma once
// A shared library opened by its soname when a feature is first used, not
// linked: a recorder that never uses the feature never maps it, nor what it
// depends on. Each user keeps a table of function pointers typed from the
// library's own header (see curlapi.h) and fills it through openLibrary.
#include <initializer_list>
#include <string>

namespace kord {

struct LibrarySymbol {
    const char* name;
    void** slot;
};

// Opens `soname` for the life of the process (the pointers taken from it
// stay valid) and stores each symbol's address in its slot. "" when every
// one was found, else why not.
std::string openLibrary(const char* soname, std::initializer_list<LibrarySymbol> symbols);

}  // namespace kord
