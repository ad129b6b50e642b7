/*
 * Expands a task's PackBits strips one after another, converting each row in place as soon as it
 * is expanded; a strip that fails is flagged for the caller and the loop moves on to the next.
 */
#include "tiffread/packbitstasks.h"

#include "tiffread/convert.h"
#include "tiffread/strips.h"

void ConvertChunkyRow(const ChunkyConversions& c, uint8_t* row, int64_t width) {
    if (c.invertBytes) InvertBytes(row, c.invertBytes);
    if (c.swap24) SwapRedBlue24(row, static_cast<size_t>(width));
    if (c.swap48) SwapRedBlue48(row, static_cast<size_t>(width));
    if (c.swapBytes48) SwapBytes48(row, static_cast<size_t>(width));
    if (c.swap16) SwapBytes16(row, static_cast<size_t>(width));
}

void ExpandPackBitsTask(WorkerTask* base) {
    auto* task = reinterpret_cast<PackBitsTask*>(base);
    for (uint32_t k = 0; k < task->stripCount; ++k) {
        PackBitsStripJob& s = task->strips[k];
        if (s.onCaller) continue;
        const uint8_t* coded = task->coded + s.codedAt;
        // Widened before the multiplication, so a large row offset does not wrap at 32 bits.
        uint8_t* row = task->rows + static_cast<uint64_t>(s.rowsAt) * task->rowBytes;
        // Carried from row to row: each row's coded bytes start where the previous row's ended.
        uint32_t pos = 0;
        for (uint32_t r = 0; r < s.rows; ++r, row += task->rowBytes) {
            uint32_t produced = 0;
            if (!ExpandPackBitsRow(coded, s.codedBytes, pos, row, task->rowBytes, produced, /*scratch=*/true)) {
                // The flag covers the whole strip, including rows already expanded and converted.
                s.onCaller = true;
                break;
            }
            ConvertChunkyRow(*task->conversions, row, task->width);
        }
        s.endPos = pos;
    }
}
