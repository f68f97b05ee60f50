// Runs one check cycle of a view to its end (the check, its box, the sweep, the popup), with
// the event loop going on meanwhile as in the program.
#pragma once

#include "app/PelmoraView.h"

#include <QTest>

inline void RunCheck(CPelmoraView& view)
{
    view.CheckNow();
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsCycleRunning(), 60000);
}
