// Launch options whose bundle is the test fixtures' resource folder, and
// the test names of cases described in words.
#pragma once

#include <cctype>
#include <cstdlib>
#include <string>

#include <orvo/testing/Driver.h>

inline orvo::testing::LaunchOptions withTestResources() {
    orvo::testing::LaunchOptions o;
    const char* source = std::getenv("ORVO_SOURCE_DIR");
    o.resources = std::string(source ? source : ".") + "/app/platform/tests/resources";
    return o;
}

// A case's words as a test name: each word capitalised, the spaces and any
// other mark a test name cannot hold left out ("a view's pass" gives
// "AViewsPass").
inline std::string caseName(const char* words) {
    std::string name;
    bool up = true;
    for (const char* c = words; *c; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c))) {
            up = up || *c == ' ';
            continue;
        }
        name += up ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
        up = false;
    }
    return name;
}
