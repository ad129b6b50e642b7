// The lstr* family and wsprintfA. Null arguments are tolerated as Windows tolerates them.
#include "internal.h"

#include <ctype.h>
#include <limits.h>
#include <string.h>

namespace pim::posix {
namespace {

constexpr int kPrintLimit = 1024;  // wsprintfA never writes more, terminator included

// Appends to a bounded buffer, keeping room for the terminator.
struct Out {
  // The caller's buffer, whose real size is not known here: it needs kPrintLimit bytes to hold the
  // longest output.
  char* p;
  int used = 0;
  // Characters past the limit are dropped and not counted, so used stays the length written, at
  // most 1023.
  void put(char c) {
    if (used < kPrintLimit - 1) p[used++] = c;
  }
  // A count of zero or less writes nothing, so wvsprintfA can pass a negative pad when the text is
  // wider than its field.
  void repeat(char c, int n) {
    while (n-- > 0) put(c);
  }
};

}  // namespace
}  // namespace pim::posix

using namespace pim::posix;

extern "C" {

WINBASEAPI LPSTR WINAPI lstrcatA(LPSTR dst, LPCSTR src) {
  if (!dst) return nullptr;
  return src ? strcat(dst, src) : dst;
}

// A null source empties dst, where lstrcatA leaves it as it was.
WINBASEAPI LPSTR WINAPI lstrcpyA(LPSTR dst, LPCSTR src) {
  if (!dst) return nullptr;
  return src ? strcpy(dst, src) : (*dst = 0, dst);
}

// size counts the terminator: "abcdef" with size 4 gives "abc". With size 0 or less dst is not
// touched, not even terminated.
WINBASEAPI LPSTR WINAPI lstrcpynA(LPSTR dst, LPCSTR src, int size) {
  if (!dst || size <= 0) return dst;
  int i = 0;
  for (; src && i < size - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

WINBASEAPI int WINAPI lstrlenA(LPCSTR s) { return s ? int(strnlen(s, INT_MAX)) : 0; }

// The sign of strcmp is reduced to -1, 0 or 1; a null string compares as an empty one.
WINBASEAPI int WINAPI lstrcmpA(LPCSTR a, LPCSTR b) {
  int r = strcmp(a ? a : "", b ? b : "");
  return r < 0 ? -1 : r > 0;
}

WINBASEAPI int WINAPI lstrcmpiA(LPCSTR a, LPCSTR b) {
  int r = strcasecmp(a ? a : "", b ? b : "");
  return r < 0 ? -1 : r > 0;
}

// Each conversion is reduced to a prefix, a text and its length, which the code after the switch
// pads to width. The result is the length without the terminator, after any cut at the limit.
WINUSERAPI int WINAPI wvsprintfA(LPSTR buffer, LPCSTR format, va_list args) {
  if (!buffer) return 0;
  Out out{buffer};
  for (const char* f = format ? format : ""; *f; ++f) {
    if (*f != '%') {
      out.put(*f);
      continue;
    }
    const char* start = f++;
    bool left = false, zero = false, alternate = false;
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else if (*f == '#') alternate = true;
      else break;
    }
    // A precision of -1 means none was given, as 0 is a valid one. Both numbers stop growing once
    // they reach kPrintLimit, so a long run of digits cannot overflow an int; the digits left over
    // are skipped.
    int width = 0, precision = -1;
    while (isdigit(static_cast<unsigned char>(*f)) && width < kPrintLimit) width = width * 10 + (*f++ - '0');
    while (isdigit(static_cast<unsigned char>(*f))) ++f;
    if (*f == '.') {
      precision = 0;
      for (++f; isdigit(static_cast<unsigned char>(*f)); ++f)
        if (precision < kPrintLimit) precision = precision * 10 + (*f - '0');
    }
    bool half = false;
    if (*f == 'l') ++f;  // 32 bits, the same as without
    else if (*f == 'h') half = true, ++f;

    char digits[40];
    const char* text = digits;
    int length = 0;
    const char* prefix = "";
    switch (*f) {
      case 'd': case 'i': case 'u': case 'x': case 'X': {
        bool isSigned = *f == 'd' || *f == 'i';
        uint32_t bits = uint32_t(va_arg(args, int));
        if (half) bits = isSigned ? uint32_t(int32_t(int16_t(bits))) : (bits & 0xFFFF);
        uint32_t magnitude = bits;
        bool negative = isSigned && int32_t(bits) < 0;
        // Subtracting as unsigned also works for INT_MIN, whose magnitude 2147483648 does not fit
        // an int.
        if (negative) magnitude = 0u - bits;
        unsigned base = (*f == 'x' || *f == 'X') ? 16 : 10;
        const char* set = *f == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        char reversed[16];
        int n = 0;
        // Digits come out lowest first, and the do loop gives 0 its one digit. Zeros for the
        // precision are added at the end, so they lead after the reversal: 7 with "%.3d" gives
        // "007".
        do reversed[n++] = set[magnitude % base];
        while ((magnitude /= base) != 0);
        while (n < precision && n < int(sizeof reversed)) reversed[n++] = '0';
        if (negative) prefix = "-";
        else if (alternate && base == 16) prefix = *f == 'X' ? "0X" : "0x";
        for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
        length = n;
        break;
      }
      case 'c':
        digits[0] = char(va_arg(args, int));
        length = 1;
        zero = false;
        break;
      case 's':
        text = va_arg(args, const char*);
        if (!text) text = "(null)";
        // With a precision, no byte beyond it is read, so the argument needs no terminator within
        // that length.
        length = int(strnlen(text, precision >= 0 ? size_t(precision) : size_t(kPrintLimit)));
        zero = false;
        break;
      case '%':
        digits[0] = '%';
        length = 1;
        break;
      default:  // not a conversion: written as it stands
        for (const char* c = start; c <= f && *c; ++c) out.put(*c);
        // The format ended inside the conversion: step back so that the loop's ++f lands on the
        // terminator, not past it.
        if (!*f) --f;
        continue;
    }
    int prefixLength = int(strlen(prefix));
    // Spaces go before the prefix and zeros after it: -42 with "%05d" has pad 5 - 2 - 1 = 2 and
    // gives "-0042". A '-' flag overrides '0'.
    int pad = width - length - prefixLength;
    if (!left && !zero) out.repeat(' ', pad);
    for (int i = 0; i < prefixLength; ++i) out.put(prefix[i]);
    if (!left && zero) out.repeat('0', pad);
    for (int i = 0; i < length; ++i) out.put(text[i]);
    if (left) out.repeat(' ', pad);
  }
  buffer[out.used] = 0;
  return out.used;
}

WINUSERAPI int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(buffer, format, args);
  va_end(args);
  return n;
}

// number * numerator / denominator with a 64-bit product, rounded half away from zero;
// -1 when the denominator is 0 or the result does not fit.
WINBASEAPI int WINAPI MulDiv(int number, int numerator, int denominator) {
  if (denominator == 0) return -1;
  int64_t product = int64_t(number) * numerator;
  bool negative = (product < 0) != (denominator < 0);
  uint64_t p = product < 0 ? uint64_t(-product) : uint64_t(product);
  uint64_t d = denominator < 0 ? uint64_t(-int64_t(denominator)) : uint64_t(denominator);
  // Adding half the divisor to the magnitudes rounds halves away from zero: 7 * 1 / 2 is (7 + 1) /
  // 2 = 4, and -7 gives -4.
  uint64_t q = (p + d / 2) / d;
  if (q > uint64_t(INT_MAX)) return -1;
  return negative ? -int(q) : int(q);
}

}  // extern "C"
