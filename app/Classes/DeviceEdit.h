// The edit of a stored device apart from the form that asks for it: the
// fields an edit changes, named once; the store's record of them; and what
// an edit the store has taken changes in the shared device object, its
// favourites and bookmark windows, its login and its alarm arming.
#pragma once

#include "AppTypes.h"
#include "DeviceInfo.h"
#include <dbstore/DBInterface.h>

namespace orvo::app::deviceedit {

// A new device with the device's id, its editable fields and its first
// nChannelNum channels (the same objects): what the form parses its rows
// into.
Ref<model::DeviceInfo> candidate(const model::DeviceInfo& device);
// Whether an editable field differs: texts by their characters, numbers by
// value.
bool differs(const model::DeviceInfo& a, const model::DeviceInfo& b);

// Stores the edited fields of the device (its alarm setting kept) and, once
// the store has taken them: a new connection (address, port, or the DDNS
// server and alias) removes the device's favourites and empties its
// bookmark windows, a new channel count those past it and rebuilds the
// channel list; a new connection, login or channel count logs the device
// out and arms an armed device again. 0, or the store's error (nothing
// changed then).
int apply(const Ref<model::DeviceInfo>& device, const model::DeviceInfo& edited);

}  // namespace orvo::app::deviceedit
