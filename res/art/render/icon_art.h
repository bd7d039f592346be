#pragma once
// The program's icons, drawn on a 16-unit grid and rendered at each size with
// a transparent background.

#include <QImage>
#include <QList>

namespace zelvsc::art {

// The icon resources: 128 the application, 131 folder with a contact card,
// 133 small green key, 140 information bubble, 141 smart card with chip and
// photo, 142 stack of contact cards, 143 two gears.
const QList<int>& IconIds();

// The sizes every icon file holds, smallest first.
const QList<int>& IconSizes();

// The icon id drawn at size x size pixels; a null image for an unknown id.
QImage RenderIcon(int id, int size);

}  // namespace zelvsc::art
