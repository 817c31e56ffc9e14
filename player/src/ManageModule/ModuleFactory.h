#pragma once

#include "MP_ModuleInterface.h"

// The factory table in force (copied: no lock is held while workers are made).
MP_MODULE_FACTORIES CurrentFactories();
