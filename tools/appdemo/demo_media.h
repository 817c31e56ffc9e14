// What the demo's simulated device serves: four moving channels (H.264 and
// MPEG audio layer II in a program stream, each its own picture and tone;
// the demo's own pictures or camera-like ones),
// the device's options for the simulator (recordings of the last hours, each
// of its channel's own pictures, alarms repeated while armed) and the store
// records that point the app at it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "devsim_client.h"

namespace appdemo {

constexpr int kChannels = 4;
constexpr int kWidth = 320;  // the channels' picture size unless asked otherwise
constexpr int kHeight = 240;
constexpr int kFrames = 100;        // frames of each channel's loop, 25 per second
constexpr int kCameraFrames = 250;  // the same for camera-like channels

// What the channels show: the demo's balls on flat grounds (cheap to code
// and to decode), or what a camera sends: a detailed still scene with
// sensor noise, objects moving across it and an on-screen clock, coded
// with one key picture every two seconds at 2 Mbit/s.
enum class Content { Demo, Camera };

struct Media {
    std::vector<std::string> programStreams;  // per channel, what the device sends
    std::vector<std::string> elementary;      // per channel, the H.264 inside it
    int width = kWidth;
    int height = kHeight;
    int frames = kFrames;  // of each channel's loop
};

// Makes the four channels in the folder at the picture size; false (with
// the reason on the standard error) when GStreamer or ffmpeg fails. Channels
// the folder already holds from the same recipe are kept.
bool makeMedia(const std::string& folder, Media* media, int width = kWidth, int height = kHeight,
               Content content = Content::Demo);

// The simulated device's options: the account, four channels from 1, the
// media, recordings and alarms.
devsim::Json deviceOptions(const Media& media, const std::string& user,
                           const std::string& password);

// A random text of letters and digits (the fields refuse some signs).
std::string randomText(int length);

// Where the demo's own lines go (the terminal), and its errors, once the
// process's standard output and error, which the libraries write their
// diagnostics and logs to, go to the log file.
std::FILE* report();
std::FILE* errors();
bool sendOutputToLog(const std::string& logFile);

}  // namespace appdemo
