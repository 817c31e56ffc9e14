// Launch options whose bundle is the test fixtures' resource folder.
#pragma once

#include <cstdlib>
#include <string>

#include <orvo/testing/Driver.h>

inline orvo::testing::LaunchOptions withTestResources() {
    orvo::testing::LaunchOptions o;
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    o.resources = std::string(source ? source : ".") + "/app/platform/tests/resources";
    return o;
}
