// Skips for a missing permission (network namespaces, packet capture,
// binding a port below 1024, a private /dev/shm, a higher descriptor
// limit). Where the environment says CI=true the suite runs as root, so a
// missing permission is a fault of the set-up: the skip then fails the test
// instead of letting it pass untested.
#pragma once

#include <gtest/gtest.h>

namespace orvo::testsupport {

// True when CI=true is set: permission skips fail.
bool PermissionSkipsFail();

}  // namespace orvo::testsupport

// Use like GTEST_SKIP in a void function; message is streamed:
//   ORVO_SKIP_WITHOUT_PERMISSION("ip netns add failed: " << output);
#define ORVO_SKIP_WITHOUT_PERMISSION(message)                                             \
    do {                                                                                  \
        if (::orvo::testsupport::PermissionSkipsFail()) {                                 \
            GTEST_FAIL() << "a permission is missing, and CI=true wants it: " << message; \
        } else {                                                                          \
            GTEST_SKIP() << message;                                                      \
        }                                                                                 \
    } while (0)
