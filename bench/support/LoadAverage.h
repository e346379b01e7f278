// The machine's load over the last minute, printed with the benchmarks' rows: their figures move
// with it. -1 where it cannot be read.
#pragma once

#include <cstdio>

inline double loadAverage() {
    double load = -1;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = -1;
        std::fclose(file);
    }
    return load;
}
