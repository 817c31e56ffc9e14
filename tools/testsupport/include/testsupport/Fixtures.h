// Fixture files that the test processes of one build tree share: made once,
// by whichever process needs them first, and never replaced while in use.
#pragma once

#include <functional>
#include <string>

namespace orvo::testsupport {

// The folder `name` for shared fixtures in the build tree ($ORVO_BINARY_DIR,
// which CTest sets, or else the build tree this library was built in), made
// when missing; empty when it cannot be made. Every build tree has its own,
// so builds and work trees on one machine never meet in it.
std::string FixtureDir(const std::string& name);

// Makes the fixture file `path` once for all processes. CTest starts the
// test processes of a suite side by side, and the tools that make fixtures
// give other bytes on every run (x264's rate control with threads, RTP
// payloaders with random sequence numbers, timestamps and SSRC), so a file
// that a process may already be using must never be replaced. The first
// process makes it under an exclusive lock on "<path>.lock": make(part)
// writes a name of that process's own (with the extension of `path`, for
// tools that choose the format by it), which is then renamed into place.
// Every other process waits for the lock and takes the file as it is. True
// when the file is there; false when make failed (nothing is left behind,
// and the next process tries again).
bool MakeFixtureOnce(const std::string& path,
                     const std::function<bool(const std::string& part)>& make);

// The source tree: $ORVO_SOURCE_DIR when set, else the tree this library
// was built from.
std::string SourceDir();

}  // namespace orvo::testsupport
