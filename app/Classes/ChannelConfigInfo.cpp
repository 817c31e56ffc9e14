/*
 * Maps the rows of the configuration screen to the model's fields and to the ability lists their
 * values are chosen from. Reads pass through the getters, so the parameter type decides whether
 * stored or recommended values come back.
 */
#include "ChannelConfigInfo.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(ChannelConfigInfo, base::Object, [](base::ClassInfo&) {})

int ChannelConfigInfo::valueForRow(int row) const {
    switch (row) {
        case 1:
            return nParamType();
        case 2:
            return nEncodingParam();
        case 3:
            return nStreamType();
        case 4:
            return nResolution();
        case 5:
            return nVideoQos();
        case 6:
            return nBitrateType();
        case 7:
            return nVideoBitrate();
        case 8:
            return nFrameRate();
        default:
            return 0;
    }
}

// Writes are stored even while the getters hide them: with parameter type 0, storing 3 for row 8
// still reads back as 7.
void ChannelConfigInfo::setValueForRow(int row, int value) {
    switch (row) {
        case 1:
            return setNParamType(value);
        case 2:
            return setNEncodingParam(value);
        case 3:
            return setNStreamType(value);
        case 4:
            return setNResolution(value);
        case 5:
            return setNVideoQos(value);
        case 6:
            return setNBitrateType(value);
        case 7:
            return setNVideoBitrate(value);
        case 8:
            return setNFrameRate(value);
        default:
            return;
    }
}

uint32_t ChannelConfigInfo::abilityTypeOfRow(int row) const {
    static const uint32_t kTypes[] = {0, 7, 8, 9, 0, 10, 5, 6, 4};
    // Row 4 must be decided before the table, whose slot 4 is only a filler; with parameter type 0
    // the getter gives 1, hence list 2.
    if (row == 4) return nEncodingParam() == 0 ? 1 : 2;
    return row >= 1 && row <= 8 ? kTypes[row] : 0;
}

}  // namespace orvo::app
