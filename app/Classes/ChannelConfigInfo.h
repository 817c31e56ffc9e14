// The values the channel configuration screen edits: the channel name, the
// parameter type (0 recommended set, 1 customised) and the six settings of
// one stream block. While the type is not 1 the value getters answer the
// recommended set. Main thread only.
#pragma once

#include <cstdint>

#include "AppTypes.h"

namespace orvo::app {

class ChannelConfigInfo : public base::Object {
    ORVO_OBJECT(ChannelConfigInfo, base::Object)
public:
    // The recommended set: sub stream, video only, resolution 2, quality 5,
    // bitrate type 1, bitrate 2, frame rate 7.
    static constexpr int kRecommendedEncodingParam = 1;
    static constexpr int kRecommendedStreamType = 0;
    static constexpr int kRecommendedResolution = 2;
    static constexpr int kRecommendedVideoQos = 5;
    static constexpr int kRecommendedBitrateType = 1;
    static constexpr int kRecommendedVideoBitrate = 2;
    static constexpr int kRecommendedFrameRate = 7;

    String chChannelName() const { return chChannelName_; }
    void setChChannelName(const String& name) { chChannelName_ = name; }
    int nParamType() const { return nParamType_; }
    void setNParamType(int v) { nParamType_ = v; }
    int nEncodingParam() const { return custom() ? nEncodingParam_ : kRecommendedEncodingParam; }
    void setNEncodingParam(int v) { nEncodingParam_ = v; }
    int nStreamType() const { return custom() ? nStreamType_ : kRecommendedStreamType; }
    void setNStreamType(int v) { nStreamType_ = v; }
    int nResolution() const { return custom() ? nResolution_ : kRecommendedResolution; }
    void setNResolution(int v) { nResolution_ = v; }
    int nVideoQos() const { return custom() ? nVideoQos_ : kRecommendedVideoQos; }
    void setNVideoQos(int v) { nVideoQos_ = v; }
    int nBitrateType() const { return custom() ? nBitrateType_ : kRecommendedBitrateType; }
    void setNBitrateType(int v) { nBitrateType_ = v; }
    int nVideoBitrate() const { return custom() ? nVideoBitrate_ : kRecommendedVideoBitrate; }
    void setNVideoBitrate(int v) { nVideoBitrate_ = v; }
    int nFrameRate() const { return custom() ? nFrameRate_ : kRecommendedFrameRate; }
    void setNFrameRate(int v) { nFrameRate_ = v; }

    // The value of a row of the configuration screen (1 to 8), through the
    // getters, and its setter; other rows read 0 and write nothing.
    int valueForRow(int row) const;
    // The ability list of a row (1 to 8): 7 parameter type, 8 encoding
    // parameter, 9 stream type, resolution 1 (main stream) or 2 (sub
    // stream), 10 picture quality, 5 bitrate type, 6 bitrate, 4 frame rate;
    // 0 for any other row.
    uint32_t abilityTypeOfRow(int row) const;
    void setValueForRow(int row, int value);

private:
    bool custom() const { return nParamType_ == 1; }
    String chChannelName_;
    int nParamType_ = 1;
    int nEncodingParam_ = kRecommendedEncodingParam;
    int nStreamType_ = kRecommendedStreamType;
    int nResolution_ = kRecommendedResolution;
    int nVideoQos_ = kRecommendedVideoQos;
    int nBitrateType_ = kRecommendedBitrateType;
    int nVideoBitrate_ = kRecommendedVideoBitrate;
    int nFrameRate_ = kRecommendedFrameRate;
};

}  // namespace orvo::app
