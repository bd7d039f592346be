#pragma once
// The ten toolbar pictures, 24 x 24 each, in button order: New, Open, Save,
// Cut, Copy, Paste, Start, Stop, Print, About.

#include "ink.h"

#include <QImage>

namespace zelvsc::art {

constexpr int kButtonSize = 24;
constexpr int kButtonCount = 10;
constexpr QRgb kStripBackground = 0xFFC0C0C0u;  // RGB(192, 192, 192)

// A 240 x 24 strip of the ten pictures in the given look on the background grey.
QImage RenderToolbarStrip(Look look);

}  // namespace zelvsc::art
