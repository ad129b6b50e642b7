// pimhost options: the module's save-option dialog, as a host's option button shows it.
//
// Windows: pimSetSaveOption shows the module's own modal dialog. POSIX: the platform
// layer runs the same dialog (the template of options/pimtif32.rc) through the driver
// installed here, which draws it in the terminal: the caption, the radio buttons, OK and
// Cancel at the template's places (4 dialog units a column, 8 a line). As in a Windows
// dialog, the arrow keys move to and choose a radio button, Tab moves, Space clicks, Enter
// presses the focused button (OK on a radio button), a control's underlined letter clicks
// it, Esc is the close box.
//
// Exit status: 0 after OK (the choice is in the settings file), 1 after Cancel, 2 when
// the dialog cannot be shown (POSIX: no terminal) or the arguments are wrong.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"

#ifndef _WIN32
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace {

struct Language {
    LANGID id;
    const char* locale;
};
// The module's resource languages and the locales that select them.
constexpr Language kLanguages[] = {
    {1028, "zh_TW.UTF-8"}, {1030, "da_DK.UTF-8"}, {1031, "de_DE.UTF-8"}, {1033, "en_US.UTF-8"},
    {1035, "fi_FI.UTF-8"}, {1036, "fr_FR.UTF-8"}, {1040, "it_IT.UTF-8"}, {1041, "ja_JP.UTF-8"},
    {1042, "ko_KR.UTF-8"}, {1043, "nl_NL.UTF-8"}, {1046, "pt_BR.UTF-8"}, {1053, "sv_SE.UTF-8"},
    {2052, "zh_CN.UTF-8"}, {3082, "es_ES.UTF-8"},
};

const Language* FindLanguage(const std::string& text) {
    char* end = nullptr;
    unsigned long id = std::strtoul(text.c_str(), &end, 0);
    if (end == text.c_str() || *end) return nullptr;
    for (const Language& l : kLanguages)
        if (l.id == id) return &l;
    return nullptr;
}

// The dialog's language for this process: on Windows the thread's UI language and locale
// (which the resource loader follows); on POSIX the locale, as LoadStringA reads it.
void UseLanguage(const Language& language) {
#ifdef _WIN32
    SetThreadUILanguage(language.id);
    SetThreadLocale(MAKELCID(language.id, SORT_DEFAULT));
#else
    setenv("LC_ALL", language.locale, 1);
#endif
}

const char* SubformatName(int32_t subformat) {
    switch (subformat) {
    case 0: return "none (uncompressed or YCbCr)";
    case 2: return "CCITT Group 3";
    case 3: return "LZW";
    case 4: return "CCITT Group 4";
    case 5: return "PackBits";
    case 7: return "JPEG";
    default: return "unknown";
    }
}

#ifndef _WIN32

// ---- The terminal driver ----------------------------------------------------------------

// Columns a code point takes in a terminal: 2 for the wide East Asian ranges.
int CellWidth(char32_t c) {
    if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
        (c >= 0xFFE0 && c <= 0xFFE6))
        return 2;
    return 1;
}

// The code points of a UTF-8 text, each with its bytes.
struct Glyph {
    std::string bytes;
    char32_t code;
};
std::vector<Glyph> Glyphs(const std::string& text) {
    std::vector<Glyph> out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + n > text.size()) n = text.size() - i;
        char32_t code = n == 1 ? b : b & (0x3F >> (n - 1));
        for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back({text.substr(i, n), code});
        i += n;
    }
    return out;
}

// A control's text without its '&' marks, and the accelerator ("&&" is an ampersand).
struct Label {
    std::vector<Glyph> glyphs;
    int accelerator = -1;  // index into glyphs
};
Label LabelOf(const char* text) {
    Label label;
    std::vector<Glyph> all = Glyphs(text ? text : "");
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].code == '&' && i + 1 < all.size()) {
            ++i;
            if (all[i].code != '&' && label.accelerator < 0) label.accelerator = static_cast<int>(label.glyphs.size());
        }
        label.glyphs.push_back(all[i]);
    }
    return label;
}

enum Attribute { kPlain = 0, kUnderline = 1, kReverse = 2, kBold = 4 };

struct Cell {
    std::string bytes = " ";  // empty: the right half of a wide glyph
    int attributes = kPlain;
};

class Screen {
public:
    Screen(int columns, int rows) : columns_(columns), rows_(rows, std::vector<Cell>(columns)) {}
    int columns() const { return columns_; }
    int rows() const { return static_cast<int>(rows_.size()); }

    // Writes glyphs from column `at` of `row`, clipped at `limit` (exclusive); returns the
    // column after them.
    int put(int row, int at, int limit, const std::string& text, int attributes) {
        return put(row, at, limit, Glyphs(text), -1, attributes);
    }
    int put(int row, int at, int limit, const std::vector<Glyph>& glyphs, int accelerator, int attributes) {
        if (row < 0 || row >= rows()) return at;
        limit = std::min(limit, columns_);
        for (size_t i = 0; i < glyphs.size(); ++i) {
            int w = CellWidth(glyphs[i].code);
            if (at < 0 || at + w > limit) break;
            rows_[row][at] = {glyphs[i].bytes, attributes | (static_cast<int>(i) == accelerator ? kUnderline : 0)};
            if (w == 2) rows_[row][at + 1] = {"", attributes};
            at += w;
        }
        return at;
    }
    std::string line(int row) const {
        std::string out;
        int current = kPlain;
        for (const Cell& c : rows_[row]) {
            if (c.attributes != current) {
                out += "\033[0m";
                if (c.attributes & kBold) out += "\033[1m";
                if (c.attributes & kUnderline) out += "\033[4m";
                if (c.attributes & kReverse) out += "\033[7m";
                current = c.attributes;
            }
            out += c.bytes;
        }
        return out + "\033[0m";
    }

private:
    int columns_;
    std::vector<std::vector<Cell>> rows_;
};

int Column(int dialogUnits) { return (dialogUnits + 2) / 4; }
int Row(int dialogUnits) { return (dialogUnits + 4) / 8; }

bool IsRadio(const PimDialogControl& c) {
    DWORD type = c.style & BS_TYPEMASK;
    return type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON;
}

// Draws the dialog: a frame with the caption, the controls inside, a line of help below.
Screen Draw(HWND dialog, const PimDialogTemplate& t, size_t focus) {
    const int width = std::max(Column(t.cx), 20) + 2, height = Row(t.cy) + 2 + 1;
    Screen s(width, height);
    for (int x = 1; x < width - 1; ++x) s.put(0, x, width, "─", kPlain), s.put(height - 1, x, width, "─", kPlain);
    for (int y = 1; y < height - 1; ++y) s.put(y, 0, width, "│", kPlain), s.put(y, width - 1, width, "│", kPlain);
    s.put(0, 0, width, "┌", kPlain);
    s.put(0, width - 1, width, "┐", kPlain);
    s.put(height - 1, 0, width, "└", kPlain);
    s.put(height - 1, width - 1, width, "┘", kPlain);
    int at = s.put(0, 2, width - 5, " ", kBold);
    at = s.put(0, at, width - 5, t.caption ? t.caption : "", kBold);
    at = s.put(0, at, width - 5, " ", kBold);
    s.put(0, width - 4, width - 1, "[×]", kPlain);
    for (UINT i = 0; i < t.count; ++i) {
        const PimDialogControl& c = t.controls[i];
        if (!(c.style & WS_VISIBLE)) continue;
        int row = 1 + Row(c.y + c.cy / 2 - 4), column = 1 + Column(c.x), right = std::min(column + Column(c.cx), width - 1);
        int look = i == focus ? kReverse : kPlain;
        Label label = LabelOf(c.text);
        if (IsRadio(c)) {
            bool on = IsDlgButtonChecked(dialog, c.id) == BST_CHECKED;
            int x = s.put(row, column, width - 1, on ? "(•) " : "( ) ", look);
            s.put(row, x, width - 1, label.glyphs, label.accelerator, look);  // a label may run past its box
        } else {
            int textWidth = 0;
            for (const Glyph& g : label.glyphs) textWidth += CellWidth(g.code);
            int inside = right - column - 2;
            int x = s.put(row, column, right, "[", look);
            int pad = std::max(0, (inside - textWidth) / 2);
            for (int k = 0; k < pad; ++k) x = s.put(row, x, right - 1, " ", look);
            x = s.put(row, x, right - 1, label.glyphs, label.accelerator, look);
            while (x < right - 1) x = s.put(row, x, right - 1, " ", look);
            s.put(row, x, right, "]", look);
        }
    }
    return s;
}

// The terminal in raw mode while the dialog is up; restored on every way out.
class RawTerminal {
public:
    RawTerminal() {
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios raw = saved_;
        raw.c_lflag &= ~(ICANON | ECHO | ISIG);
        raw.c_iflag &= ~(ICRNL | IXON);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        ok_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == 0;
        std::fputs("\033[?25l", stdout);  // no cursor
    }
    ~RawTerminal() {
        if (ok_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        std::fputs("\033[?25h", stdout);
        std::fflush(stdout);
    }
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;

private:
    termios saved_{};
    bool ok_ = false;
};

enum Key { kNone, kNext, kPrevious, kTab, kBackTab, kEnter, kSpace, kClose, kLetter };

// One key press; for kLetter, *letter is its character. End of input closes the dialog.
Key ReadKey(char* letter) {
    unsigned char b;
    if (read(STDIN_FILENO, &b, 1) != 1) return kClose;
    if (b == '\t') return kTab;
    if (b == '\r' || b == '\n') return kEnter;
    if (b == ' ') return kSpace;
    if (b == 3) return kClose;  // Ctrl-C
    if (b == 0x1B) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) return kClose;  // Esc alone
        unsigned char seq[2];
        if (read(STDIN_FILENO, &seq[0], 1) != 1 || (seq[0] != '[' && seq[0] != 'O')) return kNone;
        if (read(STDIN_FILENO, &seq[1], 1) != 1) return kNone;
        switch (seq[1]) {
        case 'A': case 'D': return kPrevious;  // up, left
        case 'B': case 'C': return kNext;      // down, right
        case 'Z': return kBackTab;             // Shift-Tab
        default: return kNone;
        }
    }
    if (b >= 0x20 && b < 0x7F) {
        *letter = static_cast<char>(b);
        return kLetter;
    }
    return kNone;
}

int ToUpper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

void TerminalDriver(void*, HWND dialog, const PimDialogTemplate* t) {
    std::vector<size_t> stops;
    for (UINT i = 0; i < t->count; ++i)
        if ((t->controls[i].style & (WS_TABSTOP | WS_VISIBLE | WS_DISABLED)) == (WS_TABSTOP | WS_VISIBLE)) stops.push_back(i);
    if (stops.empty()) return;
    size_t focus = 0;  // on the chosen radio button, else on the first tab stop
    for (size_t k = 0; k < stops.size(); ++k)
        if (IsRadio(t->controls[stops[k]]) && IsDlgButtonChecked(dialog, t->controls[stops[k]].id) == BST_CHECKED) focus = k;

    RawTerminal raw;
    int drawn = 0;
    const char* help = "arrows: choose  Tab: move  Space: click  Enter: OK  Esc: cancel";
    while (!PimDialogEnded(dialog, nullptr)) {
        Screen s = Draw(dialog, *t, stops[focus]);
        if (drawn) std::printf("\033[%dA", drawn);
        for (int y = 0; y < s.rows(); ++y) std::printf("\r%s\033[K\n", s.line(y).c_str());
        std::printf("\r\033[2m%s\033[0m\033[K\n", help);
        drawn = s.rows() + 1;
        std::fflush(stdout);

        // As in a Windows dialog: arrows move and choose the radio button they reach, Tab
        // only moves, Space clicks what has the focus, Enter presses the focused button or
        // else OK, Esc is the close box.
        char letter = 0;
        Key key = ReadKey(&letter);
        auto click = [&](size_t k) { SendMessageA(GetDlgItem(dialog, t->controls[stops[k]].id), BM_CLICK, 0, 0); };
        if (key == kNext || key == kPrevious || key == kTab || key == kBackTab) {
            bool forward = key == kNext || key == kTab;
            focus = forward ? (focus + 1) % stops.size() : (focus + stops.size() - 1) % stops.size();
            if ((key == kNext || key == kPrevious) && IsRadio(t->controls[stops[focus]])) click(focus);
        } else if (key == kSpace) {
            click(focus);
        } else if (key == kEnter) {
            if (IsRadio(t->controls[stops[focus]])) SendMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
            else click(focus);
        } else if (key == kClose) {
            SendMessageA(dialog, WM_CLOSE, 0, 0);
        }
        else if (key == kLetter) {
            for (size_t k = 0; k < stops.size(); ++k) {
                Label label = LabelOf(t->controls[stops[k]].text);
                if (label.accelerator < 0) continue;
                char32_t code = label.glyphs[label.accelerator].code;
                if (code < 0x80 && ToUpper(static_cast<int>(code)) == ToUpper(letter)) {
                    focus = k;
                    click(k);
                    break;
                }
            }
        }
    }
}

#endif  // !_WIN32

}  // namespace

int RunOptions(const PimApi& api, const std::vector<std::string>& args) {
    const char* settings = nullptr;
    const Language* language = nullptr;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--settings" && i + 1 < args.size()) {
            settings = args[++i].c_str();
        } else if (args[i] == "--lang" && i + 1 < args.size()) {
            language = FindLanguage(args[++i]);
            if (!language) {
                std::fprintf(stderr, "pimhost options: --lang takes one of the module's languages: 1028, 1030, 1031, "
                                     "1033, 1035, 1036, 1040, 1041, 1042, 1043, 1046, 1053, 2052, 3082\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "pimhost options: unknown argument %s\n", args[i].c_str());
            return 2;
        }
    }
    if (language) UseLanguage(*language);
    if (settings) api.SetZozedoIniPath(settings);
#ifndef _WIN32
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "pimhost options: the dialog needs a terminal to be shown in (standard input and "
                             "output are not one)\n");
        return 2;
    }
    PimSetDialogDriver(TerminalDriver, nullptr);
#endif
    INT_PTR result = api.SetSaveOption(0);
#ifndef _WIN32
    PimSetDialogDriver(nullptr, nullptr);
#endif
    if (result == IDOK) {
        int32_t subformat = api.GetSubformat(0);
        std::printf("options: OK; the settings file now holds subformat %d, %s\n", subformat, SubformatName(subformat));
        return 0;
    }
    if (result == IDCANCEL) {
        std::printf("options: cancelled; the settings file is unchanged\n");
        return 1;
    }
    std::fprintf(stderr, "pimhost options: the module could not show its dialog (result %ld)\n", static_cast<long>(result));
    return 2;
}
