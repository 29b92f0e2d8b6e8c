// Stack traces taken where an exception is thrown, named where names exist.
#include "access/stacktrace.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kordtest {
// Not inlined, so it is a frame of its own that the trace must name.
[[gnu::noinline]] void throwFromAKnownPlace(int depth) {
    if (depth > 0) {
        throwFromAKnownPlace(depth - 1);
        return;
    }
    throw std::runtime_error("known place");
}

struct DerivedError : std::logic_error {
    DerivedError() : std::logic_error("derived") {}
};
[[gnu::noinline]] void throwDerived() { throw DerivedError(); }
}  // namespace kordtest

using namespace kord;

namespace {

TEST(StackTrace, NamesTheFunctionThatThrew) {
    try {
        kordtest::throwFromAKnownPlace(2);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        const std::string trace = stackTraceOf(e);
        EXPECT_NE(trace.find("kordtest::throwFromAKnownPlace(int)"), std::string::npos) << trace;
        // Innermost first: the thrower opens the trace.
        EXPECT_EQ(trace.rfind("kordtest::throwFromAKnownPlace(int)", 0), 0u) << trace;
        EXPECT_NE(trace.find("NamesTheFunctionThatThrew"), std::string::npos) << trace;
    }
}

TEST(StackTrace, FoundThroughABaseAndAfterOtherThrows) {
    try {
        kordtest::throwDerived();
    } catch (const std::exception& e) {
        // Exceptions thrown and caught while handling this one do not lose it.
        for (int i = 0; i < 3; ++i) {
            try {
                throw std::runtime_error("inner");
            } catch (const std::exception&) {
            }
        }
        EXPECT_NE(stackTraceOf(e).find("kordtest::throwDerived()"), std::string::npos) << stackTraceOf(e);
    }
}

TEST(StackTrace, ThrowsOfTheStandardLibraryHaveTraces) {
    try {
        std::vector<int> v;
        (void)v.at(3);
    } catch (const std::exception& e) {
        EXPECT_NE(stackTraceOf(e).find("ThrowsOfTheStandardLibraryHaveTraces"), std::string::npos)
            << stackTraceOf(e);
    }
}

TEST(StackTrace, AnExceptionFromAnotherThreadHasNone) {
    std::exception_ptr p;
    std::thread([&] {
        try {
            throw std::runtime_error("elsewhere");
        } catch (...) {
            p = std::current_exception();
        }
    }).join();
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        EXPECT_EQ(stackTraceOf(e), "(no stack trace)");
    }
    EXPECT_NE(currentStackTrace().find("AnExceptionFromAnotherThreadHasNone"), std::string::npos);
}

}  // namespace
