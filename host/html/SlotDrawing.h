// The physical slots of a machine as one inline SVG drawing: a row per slot in the
// firmware's order, each connector drawn to its length on the board (an x1 shorter than an
// x4, an x16 shorter than a 32-bit EISA connector), the slot's designation above it, the
// card and its link below. Every slot is one element with its own accessible text.
#pragma once

#include <string>
#include <vector>

#include "host/html/MachinePicture.h"

namespace host::html {

// Pixels per millimetre of a connector in the drawing.
inline constexpr double kPixelsPerMm = 3.0;

// What the slot's accessible text says: its number, designation, connector, and its card
// or "empty" or "unknown" with the reason.
std::string slotLabel(const PictureSlot& slot);

// The <svg> element; text is escaped.
std::string slotDrawing(const std::vector<PictureSlot>& slots);

}  // namespace host::html
