// A stopwatch on the monotonic clock, in milliseconds.
#pragma once

#include <chrono>
#include <cstdint>

class CElapsedTimer
{
public:
    void start() { m_start = std::chrono::steady_clock::now(); }
    void restart() { start(); }
    // Milliseconds since start().
    [[nodiscard]] std::int64_t elapsed() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - m_start)
            .count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};
