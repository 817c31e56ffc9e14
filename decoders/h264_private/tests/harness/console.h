// What a piece of code prints on the standard output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include <testsupport/StreamCapture.h>

namespace xz264test {

inline std::string Printed(const std::function<void()>& body) {
    std::fflush(stdout);
    orvo::testsupport::StreamCapture capture(1);
    body();
    std::fflush(stdout);
    capture.Stop();
    return capture.Text();
}

}  // namespace xz264test
