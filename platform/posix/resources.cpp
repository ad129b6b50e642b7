// String resources: LoadStringA over the tables a module exports (generated from its .rc
// script at build time), in the language the locale names.
#include "internal.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace pim::posix {
namespace {

constexpr LANGID kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Locale language (and country) to LANGID: the languages a resource script of ours may
// carry, their regional forms, and a few more so that a locale is not mistaken for one
// of them. A country not listed takes the language's first line (country "").
struct LocaleLanguage {
  char language[4];
  char country[3];
  LANGID id;
};

constexpr LocaleLanguage kLanguages[] = {
    {"zh", "", 0x0804}, {"zh", "CN", 0x0804}, {"zh", "SG", 0x1004}, {"zh", "TW", 0x0404},
    {"zh", "HK", 0x0C04}, {"zh", "MO", 0x1404},
    {"da", "", 0x0406},
    {"de", "", 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0C07}, {"de", "LU", 0x1007},
    {"en", "", 0x0409}, {"en", "GB", 0x0809}, {"en", "AU", 0x0C09}, {"en", "CA", 0x1009},
    {"en", "NZ", 0x1409}, {"en", "IE", 0x1809},
    {"fi", "", 0x040B},
    {"fr", "", 0x040C}, {"fr", "BE", 0x080C}, {"fr", "CA", 0x0C0C}, {"fr", "CH", 0x100C},
    {"it", "", 0x0410}, {"it", "CH", 0x0810},
    {"ja", "", 0x0411},
    {"ko", "", 0x0412},
    {"nl", "", 0x0413}, {"nl", "BE", 0x0813},
    {"pt", "", 0x0416}, {"pt", "BR", 0x0416}, {"pt", "PT", 0x0816},
    {"sv", "", 0x041D}, {"sv", "FI", 0x081D},
    {"es", "", 0x0C0A}, {"es", "MX", 0x080A},
    {"cs", "", 0x0405}, {"el", "", 0x0408}, {"he", "", 0x040D}, {"hu", "", 0x040E},
    {"nb", "", 0x0414}, {"nn", "", 0x0814}, {"no", "", 0x0414}, {"pl", "", 0x0415},
    {"ru", "", 0x0419}, {"tr", "", 0x041F}, {"ar", "", 0x0401}, {"uk", "", 0x0422},
};

// "ll_CC.codeset@modifier" to LANGID; 0 when the language is not in the list.
LANGID LanguageOfLocale(const char* locale) {
  size_t n = strcspn(locale, "_.@");
  if (n < 2 || n > 3) return 0;
  char country[3] = {};
  if (locale[n] == '_' && strcspn(locale + n + 1, ".@") == 2) memcpy(country, locale + n + 1, 2);
  LANGID found = 0;
  for (const LocaleLanguage& l : kLanguages) {
    if (strncasecmp(l.language, locale, n) != 0 || l.language[n] != 0) continue;
    if (!found && !l.country[0]) found = l.id;
    if (country[0] && strcasecmp(l.country, country) == 0) return l.id;
  }
  return found;
}

// Chinese has two scripts under one primary language: the regions that write simplified
// characters, and those that write traditional ones.
LANGID ScriptNeighbour(LANGID language) {
  if (PRIMARYLANGID(language) != LANG_CHINESE) return 0;
  WORD sub = SUBLANGID(language);
  return sub == 0x02 || sub == 0x04 ? 0x0804 : 0x0404;
}

// Whether table holds a string of block (ids 16 * block ... 16 * block + 15): Windows keeps
// a string table in blocks of 16 and looks a block up, not a string, in the best language
// that has it; a string missing from that block is missing, even where another language
// has it.
bool HasBlock(const PimStringTable& table, UINT block) {
  if (!table.entries) return false;
  UINT first = block * 16, low = 0, high = table.count;
  while (low < high) {
    UINT mid = low + (high - low) / 2;
    if (table.entries[mid].id < first) low = mid + 1;
    else high = mid;
  }
  return low < table.count && table.entries[low].id / 16 == block;
}

// The table that holds string id's block for language, as Windows falls back: the
// language itself, its script's neighbour, the same primary language (its default
// sublanguage first), English (US), any English, and at last any table.
const PimStringTable* SelectTable(const PimStringResources& r, LANGID language, UINT id) {
  if (r.count == 0 || !r.tables) return nullptr;
  UINT block = id / 16;
  auto exact = [&](LANGID want) -> const PimStringTable* {
    for (UINT i = 0; i < r.count; ++i)
      if (r.tables[i].language == want && HasBlock(r.tables[i], block)) return &r.tables[i];
    return nullptr;
  };
  auto primary = [&](WORD lang) -> const PimStringTable* {
    if (const PimStringTable* t = exact(MAKELANGID(lang, SUBLANG_DEFAULT))) return t;
    for (UINT i = 0; i < r.count; ++i)
      if (PRIMARYLANGID(r.tables[i].language) == lang && HasBlock(r.tables[i], block)) return &r.tables[i];
    return nullptr;
  };
  const PimStringTable* t = exact(language);
  if (!t && ScriptNeighbour(language)) t = exact(ScriptNeighbour(language));
  if (!t) t = primary(PRIMARYLANGID(language));
  if (!t) t = exact(kEnglishUs);
  if (!t) t = primary(LANG_ENGLISH);
  for (UINT i = 0; !t && i < r.count; ++i)
    if (HasBlock(r.tables[i], block)) t = &r.tables[i];
  return t;
}

const PimStringEntry* FindString(const PimStringTable& table, UINT id) {
  if (!table.entries) return nullptr;
  UINT low = 0, high = table.count;
  while (low < high) {
    UINT mid = low + (high - low) / 2;
    if (table.entries[mid].id < id) low = mid + 1;
    else high = mid;
  }
  return low < table.count && table.entries[low].id == id ? &table.entries[low] : nullptr;
}

// The tables of the module instance names (null: the executable).
const PimStringResources* ResourcesOf(HINSTANCE instance) {
  void* module = instance ? static_cast<void*>(instance) : dlopen(nullptr, RTLD_LAZY);
  if (!module) return nullptr;
  dlerror();
  return static_cast<const PimStringResources*>(dlsym(module, PIM_STRING_RESOURCES_SYMBOL));
}

// The bytes of text that fit in room without cutting a UTF-8 sequence.
size_t FitUtf8(const char* text, size_t length, size_t room) {
  if (length <= room) return length;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

}  // namespace
}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

WINBASEAPI LANGID WINAPI GetUserDefaultUILanguage(void) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* locale = getenv(name);
    if (!locale || !*locale) continue;
    LANGID id = LanguageOfLocale(locale);
    return id ? id : kEnglishUs;  // "C", "POSIX" and unknown languages included
  }
  return kEnglishUs;
}

WINUSERAPI int WINAPI LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return SetLastError(ERROR_INVALID_PARAMETER), 0;
  buffer[0] = 0;
  const PimStringResources* resources = ResourcesOf(instance);
  if (!resources || resources->count == 0) return SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND), 0;
  const PimStringTable* table = SelectTable(*resources, GetUserDefaultUILanguage(), id);
  const PimStringEntry* entry = table ? FindString(*table, id) : nullptr;
  if (!entry || !entry->text) return SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND), 0;
  size_t n = FitUtf8(entry->text, strlen(entry->text), size_t(size) - 1);
  memcpy(buffer, entry->text, n);
  buffer[n] = 0;
  return int(n);
}

}  // extern "C"
