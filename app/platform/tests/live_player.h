// A live channel's player for the video view tests: H.264 in a program
// stream made by GStreamer, fed whole into a player that draws into a host
// view, paused once it has shown some pictures; the shown frame is then
// compared with ffmpeg's RGB conversion of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <mp/MPlayer.h>
#include <mp/MP_HostView.h>
#include <testsupport/RgbCompare.h>
#include <testsupport/VideoPathSupport.h>

namespace live_player {

// Sized to fit a phone screen's width at one pixel per point.
constexpr uint32_t kWidth = 176;
constexpr uint32_t kHeight = 144;
constexpr int kFrames = 50;

inline videopath::PathStream makeStream(const peers::TempDir& dir) {
    return videopath::MakePathStream(dir, "live", kWidth, kHeight, kFrames,
                                     "key-int-max=25 bframes=0 ! video/x-h264,profile=baseline");
}

class Player {
public:
    ~Player() {
        if (!h_) return;
        MP_Stop(h_);
        MP_Close(h_);
        MP_DestroyHandle(h_);
    }
    // Opens the live stream on the host and feeds all of it; true once
    // `shown` pictures were drawn and play is paused. The shown frame's
    // number in *frame.
    bool playUntilShown(mp::CHostView* host, const videopath::PathStream& s, size_t shown,
                        uint32_t* frame) {
        if (MP_CreateHandle(&h_, MP_THREAD_PLAIN) != MP_OK ||
            MP_SetVideoEngine(h_, MP_ENGINE_OPENGLES) != MP_OK ||
            MP_SetVideoWindow(h_, host, 0, 0) != MP_OK)
            return false;
        _MP_STREAM_PARA_ mode{1, 0};
        const peers::Bytes header = videopath::MediaInfoHeader(2, 0x100);
        _MP_STREAM_DATA_ head{0, 40, header.data()};
        if (MP_SetStreamMode(h_, &mode) != MP_OK || MP_OpenStream(h_, &head) != MP_OK ||
            MP_Play(h_) != MP_OK)
            return false;
        const peers::Bytes ps = peers::ReadFile(s.ps);
        for (size_t at = 0; at < ps.size(); at += 4096) {
            _MP_STREAM_DATA_ d{1, static_cast<uint32_t>(std::min<size_t>(4096, ps.size() - at)),
                               ps.data() + at};
            // The input buffer takes a block once the player has made room.
            MP_RESULT rc;
            while ((rc = MP_InputData(h_, &d, 0)) == MP_E_BUFFULL)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (rc != MP_OK) return false;
        }
        return pauseAfter(s, shown, frame);
    }
    // Plays on from a pause until `shown` pictures were drawn in all.
    bool resumeUntilShown(const videopath::PathStream& s, size_t shown, uint32_t* frame) {
        return MP_Play(h_) == MP_OK && pauseAfter(s, shown, frame);
    }

private:
    bool pauseAfter(const videopath::PathStream& s, size_t shown, uint32_t* frame) {
        if (!draws_.WaitForDraws(shown, 30) || MP_Pause(h_) != MP_OK) return false;
        _MP_FRAME_INFO_ info{};
        if (MP_GetCurrentFrameInfo(h_, &info, 0) != MP_OK || info.nFrameNum >= s.rgb.size())
            return false;
        *frame = info.nFrameNum;
        return true;
    }

    videopath::RecordingDisplays draws_;
    MP_HANDLE h_ = nullptr;
};

// What a view shows (RGBA, rows top first) against ffmpeg's frame.
inline ::testing::AssertionResult showsFrame(const peers::Bytes& rgba,
                                             const videopath::PathStream& s, uint32_t frame) {
    const rgbcompare::Result c =
        rgbcompare::Compare(rgba, s.rgb[frame], s.Yv12(frame), s.width, s.height);
    // Exact up to rounding where the chroma is flat; bilinear chroma at
    // colour edges.
    if (c.flatPixels > s.width * s.height / 2 && c.worstFlat <= 3 && c.meanAll < 6.0)
        return ::testing::AssertionSuccess() << c.Describe();
    return ::testing::AssertionFailure() << "frame " << frame << ": " << c.Describe();
}

}  // namespace live_player
