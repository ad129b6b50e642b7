// GDI palettes: an object holding a copy of the entries it was created with.
#include "internal.h"

#include <atomic>
#include <string.h>

namespace pim::posix {
namespace {

struct Palette {
  UINT count;
  PALETTEENTRY entries[1];  // count of them
};

Palette* PaletteOf(HGDIOBJ object) {
  if (IsObject(object, Kind::Palette)) return static_cast<Palette*>(object);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::atomic<long> gPalettes{0};  // palettes not yet deleted

}  // namespace

long LivePalettes() { return gPalettes.load(); }

}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

WINGDIAPI HPALETTE WINAPI CreatePalette(const LOGPALETTE* logical) {
  if (!logical) return SetLastError(ERROR_INVALID_PARAMETER), nullptr;
  UINT count = logical->palNumEntries;
  // Room for count entries (at most 65,535: no overflow possible; an empty palette is allowed).
  size_t bytes = offsetof(Palette, entries) + sizeof(PALETTEENTRY) * (count ? count : 1);
  Palette* p = static_cast<Palette*>(SysMalloc(bytes));
  if (!p) return SetLastError(ERROR_NOT_ENOUGH_MEMORY), nullptr;
  p->count = count;
  memcpy(p->entries, logical->palPalEntry, sizeof(PALETTEENTRY) * count);
  RegisterObject(p, Kind::Palette);
  ++gPalettes;
  return reinterpret_cast<HPALETTE>(p);
}

WINGDIAPI UINT WINAPI GetPaletteEntries(HPALETTE palette, UINT start, UINT count, LPPALETTEENTRY entries) {
  Palette* p = PaletteOf(palette);
  if (!p) return 0;
  if (!entries) return p->count;
  if (start >= p->count) return 0;
  UINT n = count < p->count - start ? count : p->count - start;
  memcpy(entries, p->entries + start, sizeof(PALETTEENTRY) * n);
  return n;
}

// The entry closest to color in plain RGB distance (the first of equals).
WINGDIAPI UINT WINAPI GetNearestPaletteIndex(HPALETTE palette, COLORREF color) {
  Palette* p = PaletteOf(palette);
  if (!p) return CLR_INVALID;
  UINT best = 0;
  long bestDistance = -1;
  for (UINT i = 0; i < p->count; ++i) {
    long dr = long(p->entries[i].peRed) - GetRValue(color);
    long dg = long(p->entries[i].peGreen) - GetGValue(color);
    long db = long(p->entries[i].peBlue) - GetBValue(color);
    long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

WINGDIAPI int WINAPI GetObjectA(HANDLE object, int bytes, LPVOID out) {
  Palette* p = PaletteOf(object);
  if (!p) return 0;
  if (!out) return int(sizeof(WORD));
  if (bytes < int(sizeof(WORD))) return 0;
  WORD count = WORD(p->count);
  memcpy(out, &count, sizeof count);
  return int(sizeof(WORD));
}

WINGDIAPI BOOL WINAPI DeleteObject(HGDIOBJ object) {
  Palette* p = PaletteOf(object);
  if (!p) return FALSE;
  UnregisterObject(p);
  SysFree(p);
  --gPalettes;
  return TRUE;
}

}  // extern "C"
