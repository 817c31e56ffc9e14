#pragma once

#include <mp/MP_ModuleInterface.h>

#include "WorkModule/MakeOrNone.h"

namespace mp {

// The factory table in force (copied: no lock is held while workers are made).
MP_MODULE_FACTORIES CurrentFactories();

}  // namespace mp
