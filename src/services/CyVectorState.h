#pragma once

namespace cyt {

// Some library routines (OpenCV's dispatched minMaxLoc, the file stream's read of a data segment)
// return with the upper halves of the 256-bit registers in use. Until that state is cleared, every
// SSE instruction of the thread waits on it: measured here, the Logicle table construction ran
// 13 times slower. Hot loops built for SSE call this first; it costs one instruction.
void clearUpperVectorState();

} // namespace cyt
