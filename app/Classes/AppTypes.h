// Names the app's classes share.
#pragma once

#include <orvo/base/Object.h>
#include <orvo/base/String.h>

namespace orvo::app {

using base::ArrayRef;
using base::Id;
using base::Ref;
using base::String;

}  // namespace orvo::app
