// The five count cursors: a pointing hand showing how many messages wait.
#pragma once

#include <QCursor>

inline constexpr int kCountCursors = 5;

// The cursor for `index` 0 to 4, that is 0, 1, 2, 3 and "4 or more" messages: 32 x 32 pixels,
// hot spot on the fingertip at (12, 1). Any other index gives the arrow.
[[nodiscard]] QCursor LoadCountCursor(int index);
