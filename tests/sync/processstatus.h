#pragma once

// What a test reads of the service process it started, and how much slower that process runs in
// this build.

#include <QtGlobal>

// How many times longer the service's own work takes here: the sanitizers slow every step of it.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int slowdown = 3;
#else
inline constexpr int slowdown = 1;
#endif

// The peak memory of a process so far, and what it holds now, in bytes (-1 when unknown).
qint64 peakMemory(qint64 pid);
qint64 residentMemory(qint64 pid);
