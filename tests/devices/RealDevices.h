/*
 * Lets a test that needs a real component end early when it is absent, as a failure or a skip
 * depending on the environment.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// Where CI runs (TONELANE_REQUIRE_REAL_DEVICES=1) a missing real component is a
// failure; by hand it only skips the test.
inline bool realDevicesRequired()
{
    // An unset variable gives null, and any value other than exactly "1" counts as not required.
    const char* value = std::getenv("TONELANE_REQUIRE_REAL_DEVICES");
    return value && std::strcmp(value, "1") == 0;
}

// Both FAIL and GTEST_SKIP return from the calling function, so this fits only functions returning
// void, such as SetUp() or a test body.
#define TONELANE_NEED_REAL(available, reason)                                        \
    do {                                                                           \
        if (!(available)) {                                                        \
            if (realDevicesRequired())                                             \
                FAIL() << reason << " (required: TONELANE_REQUIRE_REAL_DEVICES=1)"; \
            else                                                                   \
                GTEST_SKIP() << reason;                                            \
        }                                                                          \
    } while (0)
