// The user's photo album: a folder "Photos" under Documents holding
// numbered JPEG pictures ("photo-0001.jpg", "photo-0002.jpg", ...).
#pragma once

#include <string>

#include <orvo/ui/Geometry.h>

namespace orvo::ui::photo_album {

// Saves the image's JPEG bytes as the next number in the album and gives the
// file's path; "" when nothing was saved (bytes that are no JPEG, or that
// libjpeg does not decode whole, are never kept). Safe on any thread.
std::string saveImage(const Ref<Image>& image);
// The album's folder (made, mode 0700, when missing).
std::string folder();

}  // namespace orvo::ui::photo_album
