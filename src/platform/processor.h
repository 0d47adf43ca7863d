#pragma once

namespace Platform {

// Whether the processor (and, for AVX2, the system, which must save the wider
// registers) can run the vector code paths. Asked once, at first use: asking
// the processor traps to the hypervisor in a virtual machine, and a run that
// needs neither should not pay for it.
bool ProcessorHasSsse3();
bool ProcessorHasAvx2();

}  // namespace Platform
