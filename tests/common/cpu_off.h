// Runs a stretch of a test on the paths of a processor without some
// features: turns them off for the guard's life, on top of any that the
// environment turned off (UIPACK_CPU_DISABLE, applied by cpu_env.cpp).
#pragma once

#include "system/cpu.h"

struct CpuOff {
    uint32_t before;
    explicit CpuOff(uint32_t mask) : before(uipack::cpu::disabled()) {
        uipack::cpu::disable(before | mask);
    }
    ~CpuOff() { uipack::cpu::disable(before); }
    CpuOff(const CpuOff &) = delete;
    CpuOff &operator=(const CpuOff &) = delete;
};
