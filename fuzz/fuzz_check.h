// Invariant checks shared by the fuzz targets. A broken invariant prints what broke and aborts,
// which libFuzzer reports as a crash and saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "link/error.h"

#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace q47::fuzz {

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::abort();
}

// Runs f. Returns true when it returns, false when it fails the one allowed way: q47::Error with a
// non-empty message (handed to on_error). Any other exception is a finding and aborts.
template <class F, class E>
bool succeeds(F&& f, E&& on_error) {
    try {
        f();
        return true;
    } catch (const q47::Error& e) {
        FUZZ_CHECK(e.what()[0] != '\0');
        on_error(std::string(e.what()));
        return false;
    } catch (const std::exception& e) {
        fail(std::string("unexpected exception: ") + e.what());
    } catch (...) {
        fail("unexpected non-standard exception");
    }
}

template <class F>
bool succeeds(F&& f) {
    return succeeds(std::forward<F>(f), [](const std::string&) {});
}

}  // namespace q47::fuzz
