#pragma once

namespace korvo
{
// Cores this process may run on: its CPU affinity, not every core of the machine. A player
// started under taskset or in a cpuset-limited container sizes its thread pools by this.
int usableCpuCount() noexcept;
} // namespace korvo
