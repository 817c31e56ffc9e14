// Running a shell command or a program from a test, and reading a whole
// file.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvo::testsupport {

// Runs cmd with /bin/sh and returns what it wrote on standard output.
// *status (when not null) receives its exit status, or -1 when it did not
// exit normally or could not be started.
std::string Shell(const std::string& cmd, int* status = nullptr);

// Starts args[0] (looked up in PATH) with args, its standard output and
// error written to the files out and err (created 0600); the child's pid,
// or -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err);

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The path of the running test binary.
std::string SelfExe();

}  // namespace orvo::testsupport
