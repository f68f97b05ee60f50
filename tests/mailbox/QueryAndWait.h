// Starts a query (once the cycle is free to take it) and waits for its result with the event
// loop going on, as the envelope's check cycle does.
#pragma once

#include "mailbox/CheckCycle.h"

#include <QDeadlineTimer>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

// `start` starts the query with the `done` it is given; false while the cycle is busy.
inline CQueryResult QueryAndWait(const std::function<bool(CQueryDone done)>& start,
                                 int timeoutMs = 120000)
{
    auto pResult = std::make_shared<std::optional<CQueryResult>>();
    const QDeadlineTimer deadline(timeoutMs);
    while (!start([pResult](const CQueryResult& result) { *pResult = result; })) {
        if (deadline.hasExpired())
            return {};
        QTest::qWait(5);
    }
    while (!*pResult && !deadline.hasExpired())
        QTest::qWait(5);
    return pResult->value_or(CQueryResult());
}

inline CQueryResult QueryAndWait(CCheckCycle& cycle, CCheckState& state)
{
    return QueryAndWait([&](CQueryDone done) { return cycle.StartQuery(state, {}, done); });
}
