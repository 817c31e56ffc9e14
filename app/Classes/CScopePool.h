// A scope guard that gives the calling thread an autorelease pool for one
// scope: every callback the SDK or two-way audio calls on its own threads
// opens one as its first local.
#pragma once

#include <orvo/base/Object.h>

namespace orvo::app {

class CScopePool {
public:
    CScopePool() = default;
    ~CScopePool() = default;
    CScopePool(const CScopePool&) = delete;
    CScopePool& operator=(const CScopePool&) = delete;

private:
    base::AutoreleasePool m_pool;
};

}  // namespace orvo::app
