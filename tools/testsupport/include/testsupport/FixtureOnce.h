// Fixture files that the test processes of one run share, made once.
#pragma once

#include <functional>
#include <string>

namespace orvo::testsupport {

// Makes the file at path unless it is there already. The test cases of a
// binary start side by side as processes of their own, and media tools
// give other bytes on every run, so a file in use is never replaced: the
// first process makes it under an exclusive lock on "<path>.lock", into a
// name of its own that is then renamed into place; the others wait for the
// lock and take the file as it is. make(part) writes the file `part`.
bool MakeFixtureOnce(const std::string& path,
                     const std::function<bool(const std::string& part)>& make);

// The folder for such files: $ORVO_BINARY_DIR/<name> (/tmp/<name> without
// it), made when missing; empty when it cannot be made.
std::string SharedFixtureDir(const std::string& name);

}  // namespace orvo::testsupport
