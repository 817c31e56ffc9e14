/*
 * Registers the record row under its class name with a factory, so that an interface file can
 * create one and connect its image view and labels.
 */
#include "RecFileListCustomCell.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(RecFileListCustomCell, ui::TableViewCell, [](base::ClassInfo& c) {
    using C = RecFileListCustomCell;
    c.factory<RecFileListCustomCell>();
    c.outlet("bgImageView", &C::bgImageView);
    c.outlet("recFileNameLabel", &C::recFileNameLabel);
    c.outlet("recFileLenLabel", &C::recFileLenLabel);
    c.outlet("channelNameLabel", &C::channelNameLabel);
    c.outlet("deviceNameLabel", &C::deviceNameLabel);
})

}  // namespace orvo::app
