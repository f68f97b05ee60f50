// The five count cursors: a pointing hand showing how many messages wait.
#pragma once

#include <QCursor>

inline constexpr int kCountCursors = 5;

// The cursor for `index` 0 to 4, that is 0, 1, 2, 3 and "4 or more" messages: 32 x 32 pixels,
// hot spot on the fingertip at (12, 1). Any other index gives the arrow. On a screen scaled by
// the whole factor nScale each pixel is a square of nScale x nScale device pixels (the size
// and the hot spot stay the same in window pixels).
[[nodiscard]] QCursor LoadCountCursor(int index, int nScale = 1);
