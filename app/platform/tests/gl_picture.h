// Draws a picture into a native X window with EGL and OpenGL ES 2 over a
// display connection of its own, the way the player's video output draws
// from its display thread.
#pragma once

#include <string>

namespace gl_picture {

struct Rgb {
    float r, g, b;
};

// The left half in one colour, the right half in another; false with the
// reason when EGL or the window cannot be used.
bool drawHalves(const std::string& display, unsigned long window, int width, int height, Rgb left,
                Rgb right, std::string* why);

}  // namespace gl_picture
