#pragma once

// Time and memory figures the benchmarks print.

#include <QByteArray>
#include <QFile>

#include <chrono>
#include <cstdio>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A /proc/self/status figure in kilobytes ("VmRSS", "VmHWM").
inline qint64 statusKilobytes(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

inline qint64 peakKilobytes()
{
    return statusKilobytes("VmHWM");
}

// Starts a new peak: the kernel resets VmHWM to the current size.
inline void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// One line that bench/run reads, beside the figures printed for a reader: the measured
// time, the floor's, and the peak resident memory of the measured part.
inline void printResult(double seconds, double floorSeconds, qint64 peakKb)
{
    std::printf("result: seconds=%.4f floor=%.4f peak_kb=%lld\n", seconds, floorSeconds, static_cast<long long>(peakKb));
}

} // namespace bench
