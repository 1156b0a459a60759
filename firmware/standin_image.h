// Recognising the stand-in image (firmware/standin_image.bin), which is not
// firmware and must never reach a unit.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the image is the stand-in, whole or in part: when any of its
// 64-byte blocks, at a block boundary, equals the stand-in's block at that
// position (make_standin_image.py gives the formula, which goes on past the
// stand-in's 981 blocks). A last, shorter block counts when it holds at
// least 16 bytes. The image is judged by its content alone, whatever its
// name or origin: the compiled-in image and one loaded at run time alike.
// A null image or one shorter than 16 bytes is not the stand-in.
bool is_standin_image(const uint8_t* image, size_t size);
