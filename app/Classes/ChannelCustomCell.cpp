/*
 * Registers the cell class with a factory that default-constructs it.
 */
#include "ChannelCustomCell.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(ChannelCustomCell, ui::TableViewCell,
                  [](base::ClassInfo& c) { c.factory<ChannelCustomCell>(); })

}  // namespace orvo::app
