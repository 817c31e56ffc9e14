/*
 * Tells whether CI is set to exactly "true"; unset or any other value gives false.
 */
#include <testsupport/Permission.h>

#include <cstdlib>
#include <cstring>

namespace orvo::testsupport {

bool PermissionSkipsFail() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace orvo::testsupport
