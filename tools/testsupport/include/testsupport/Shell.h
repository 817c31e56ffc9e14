// Running a shell command from a test and reading a whole file.
#pragma once

#include <string>

namespace orvo::testsupport {

// Runs cmd with /bin/sh and returns what it wrote on standard output.
// *status (when not null) receives its exit status, or -1 when it did not
// exit normally or could not be started.
std::string Shell(const std::string& cmd, int* status = nullptr);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The path of the running test binary.
std::string SelfExe();

}  // namespace orvo::testsupport
