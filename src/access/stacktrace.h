#pragma once
// Stack traces of exceptions, taken where they are thrown.
//
// Every C++ throw in the process passes through __cxa_throw; this library
// puts its own __cxa_throw in front of the C++ run-time's (the program
// defines the symbol, so the dynamic linker binds every library's throw to
// it), records the return addresses of the throwing thread's stack, and
// hands on to the run-time's. Wrapping the throw instead of using an
// exception type of our own that records in its constructor means every
// exception gets its trace: those of the standard library, of Qt and of
// code that throws std::runtime_error, which is most of the program.
//
// Traces are taken on the main thread only, where the application's handler
// reports what reaches it; other threads' throws go straight on.
//
// The frames are kept per thread for the last few throws, keyed by the
// thrown object, and turned into names only when a trace is asked for: from
// the module file's own symbol table where it has one (which also names
// static functions and the cold parts compilers split throws into), else
// from the dynamic symbols (dladdr), demangled; without either a frame shows
// as module + offset.
#include <exception>
#include <string>

namespace kord {

// The trace of where `e` was thrown on this thread, one frame a line
// ("function+0xoffset (module)"), innermost first; "(no stack trace)" when
// the throw was not seen (thrown on another thread or off the main thread,
// or long ago).
std::string stackTraceOf(const std::exception& e);
// The calling thread's stack right now, in the same form.
std::string currentStackTrace();

}  // namespace kord
