#!/usr/bin/env python3
r"""Turns the string tables and dialogs of a resource script (.rc) into C++ tables for the POSIX build.

The Windows build compiles the script with windres, and LoadStringA reads the result from
the module's resources. Elsewhere the platform layer's LoadStringA reads the tables this
script writes: one PimStringResources record (platform/win32api.h) that the module exports
under the name PIM_STRING_RESOURCES_SYMBOL, one table per resource language, the strings
of each in ascending id order, as UTF-8.

What the script understands of the .rc language, which is all our scripts use:
  // and /* */ comments; #pragma code_page(N) (the encoding of the strings after it);
  #define NAME number (names usable as ids); other preprocessor lines are refused
  LANGUAGE primary, sub (numbers or #defined names)
  STRINGTABLE [options] BEGIN id[,] "text" ... END (also with { }); L"text" too;
    "" inside a string is a quote, and \\ \" \n \t \r \0 and \xHH are escapes
  #include <windows.h> (also <winuser.h>, <winresrc.h>, "winres.h"): the window, dialog,
    button and static styles and IDOK ... below are known by name, nothing is read
  id DIALOG[EX] x, y, cx, cy [, help id] with STYLE, EXSTYLE, CAPTION and FONT lines
    (style expressions: numbers and names joined by | or +) and a BEGIN ... END of controls:
      CONTROL "text", id, "class", style, x, y, cx, cy [, exstyle [, help id]]
      PUSHBUTTON DEFPUSHBUTTON RADIOBUTTON AUTORADIOBUTTON CHECKBOX AUTOCHECKBOX
      LTEXT CTEXT RTEXT GROUPBOX "text", id, x, y, cx, cy [, style [, exstyle [, help id]]]
    with the resource compiler's defaults: controls are WS_CHILD | WS_VISIBLE plus the
    statement's own style (PUSHBUTTON is BS_PUSHBUTTON | WS_TABSTOP, AUTORADIOBUTTON is
    BS_AUTORADIOBUTTON, LTEXT is SS_LEFT | WS_GROUP ...), a style given is added to them;
    a dialog without STYLE is WS_POPUP | WS_BORDER | WS_SYSMENU, CAPTION adds WS_CAPTION
    and FONT adds DS_SETFONT. Dialogs become PimDialogTemplate records (win32api.h),
    exported as PIM_DIALOG_RESOURCES_SYMBOL.
  any other resource whose body is a BEGIN ... END block: skipped here
Anything else stops the build with the line at fault, rather than losing a resource.

Usage: rcstrings.py INPUT.rc -o OUTPUT.cpp
"""

import argparse
import re
import sys

TOKEN = re.compile(r'''
    (?P<space>[ \t\r\f\v]+) |
    (?P<newline>\n) |
    (?P<comment>//[^\n]*|/\*.*?\*/) |
    (?P<directive>\#[^\n]*) |
    (?P<string>L?"(?:[^"\n]|"")*") |
    (?P<number>0[xX][0-9a-fA-F]+[lLuU]*|[0-9]+[lLuU]*) |
    (?P<name>[A-Za-z_][A-Za-z_0-9]*) |
    (?P<punct>[,{}|()+\-])
''', re.VERBOSE | re.DOTALL)

CODE_PAGES = {65001: 'utf-8', 1252: 'cp1252', 932: 'cp932', 936: 'gbk', 949: 'cp949',
              950: 'cp950', 1250: 'cp1250', 1251: 'cp1251'}


# What a dialog script takes from <windows.h>.
WINDOWS_NAMES = {
    'WS_OVERLAPPED': 0x00000000, 'WS_POPUP': 0x80000000, 'WS_CHILD': 0x40000000,
    'WS_MINIMIZE': 0x20000000, 'WS_VISIBLE': 0x10000000, 'WS_DISABLED': 0x08000000,
    'WS_CLIPSIBLINGS': 0x04000000, 'WS_CLIPCHILDREN': 0x02000000, 'WS_MAXIMIZE': 0x01000000,
    'WS_CAPTION': 0x00C00000, 'WS_BORDER': 0x00800000, 'WS_DLGFRAME': 0x00400000,
    'WS_VSCROLL': 0x00200000, 'WS_HSCROLL': 0x00100000, 'WS_SYSMENU': 0x00080000,
    'WS_THICKFRAME': 0x00040000, 'WS_GROUP': 0x00020000, 'WS_TABSTOP': 0x00010000,
    'WS_MINIMIZEBOX': 0x00020000, 'WS_MAXIMIZEBOX': 0x00010000,
    'WS_EX_DLGMODALFRAME': 0x00000001, 'WS_EX_TOPMOST': 0x00000008,
    'DS_ABSALIGN': 0x01, 'DS_SYSMODAL': 0x02, 'DS_LOCALEDIT': 0x20, 'DS_SETFONT': 0x40,
    'DS_MODALFRAME': 0x80, 'DS_NOIDLEMSG': 0x100, 'DS_SETFOREGROUND': 0x200, 'DS_3DLOOK': 0x4,
    'DS_FIXEDSYS': 0x8, 'DS_NOFAILCREATE': 0x10, 'DS_CONTROL': 0x400, 'DS_CENTER': 0x800,
    'DS_CENTERMOUSE': 0x1000, 'DS_CONTEXTHELP': 0x2000, 'DS_SHELLFONT': 0x48,
    'BS_PUSHBUTTON': 0x0, 'BS_DEFPUSHBUTTON': 0x1, 'BS_CHECKBOX': 0x2, 'BS_AUTOCHECKBOX': 0x3,
    'BS_RADIOBUTTON': 0x4, 'BS_3STATE': 0x5, 'BS_AUTO3STATE': 0x6, 'BS_GROUPBOX': 0x7,
    'BS_AUTORADIOBUTTON': 0x9, 'BS_LEFTTEXT': 0x20, 'BS_LEFT': 0x100, 'BS_RIGHT': 0x200,
    'BS_CENTER': 0x300, 'BS_TOP': 0x400, 'BS_BOTTOM': 0x800, 'BS_VCENTER': 0xC00,
    'BS_MULTILINE': 0x2000, 'BS_NOTIFY': 0x4000, 'BS_FLAT': 0x8000,
    'SS_LEFT': 0x0, 'SS_CENTER': 0x1, 'SS_RIGHT': 0x2, 'SS_NOPREFIX': 0x80,
    'IDOK': 1, 'IDCANCEL': 2, 'IDABORT': 3, 'IDRETRY': 4, 'IDIGNORE': 5, 'IDYES': 6, 'IDNO': 7,
    'IDC_STATIC': -1,
}

WS_CHILD, WS_VISIBLE, WS_TABSTOP, WS_GROUP = 0x40000000, 0x10000000, 0x00010000, 0x00020000

# Control statements: class and default style (before WS_CHILD | WS_VISIBLE).
CONTROL_KINDS = {
    'PUSHBUTTON': ('Button', 0x0 | WS_TABSTOP),
    'DEFPUSHBUTTON': ('Button', 0x1 | WS_TABSTOP),
    'CHECKBOX': ('Button', 0x2 | WS_TABSTOP),
    'AUTOCHECKBOX': ('Button', 0x3 | WS_TABSTOP),
    'RADIOBUTTON': ('Button', 0x4),
    'AUTORADIOBUTTON': ('Button', 0x9),
    'GROUPBOX': ('Button', 0x7),
    'LTEXT': ('Static', 0x0 | WS_GROUP),
    'CTEXT': ('Static', 0x1 | WS_GROUP),
    'RTEXT': ('Static', 0x2 | WS_GROUP),
}
CLASS_NAMES = {'BUTTON': 'Button', 'STATIC': 'Static', 'EDIT': 'Edit', 'LISTBOX': 'ListBox',
               'COMBOBOX': 'ComboBox', 'SCROLLBAR': 'ScrollBar'}


class RcError(Exception):
    pass


class Token:
    def __init__(self, kind, text, line, code_page):
        self.kind, self.text, self.line, self.code_page = kind, text, line, code_page

    def __repr__(self):
        return f'{self.kind}:{self.text!r}@{self.line}'


def tokenize(data, path):
    """The tokens of the script, each string tagged with the code page in force."""
    text = data.decode('latin-1')  # bytes as they are; strings are decoded per code page
    tokens, defines = [], {}
    code_page, line, at = 1252, 1, 0
    while at < len(text):
        m = TOKEN.match(text, at)
        if not m:
            raise RcError(f'{path}:{line}: cannot read {text[at:at + 20]!r}')
        kind, value = m.lastgroup, m.group()
        if kind == 'directive':
            d = re.match(r'#\s*pragma\s+code_page\s*\(\s*(\d+)\s*\)\s*$', value.strip())
            if d:
                code_page = int(d.group(1))
                if code_page not in CODE_PAGES:
                    raise RcError(f'{path}:{line}: code page {code_page} is not known here')
            elif re.match(r'#\s*include\s*[<"](windows|winuser|winresrc|winres)\.h[>"]\s*$', value.strip(), re.I):
                defines.update(WINDOWS_NAMES)
            else:
                d = re.match(r'#\s*define\s+([A-Za-z_]\w*)\s+(\S+)\s*(//.*)?$', value.strip())
                if not d:
                    raise RcError(f'{path}:{line}: preprocessor line not understood: {value.strip()}')
                defines[d.group(1)] = parse_number(d.group(2), path, line)
        elif kind in ('string', 'number', 'name', 'punct'):
            tokens.append(Token(kind, value, line, code_page))
        line += value.count('\n')
        at = m.end()
    return tokens, defines


def parse_number(text, path, line):
    digits = text.rstrip('lLuU')
    try:
        return int(digits, 16) if digits[:2] in ('0x', '0X') else int(digits, 10)
    except ValueError:
        raise RcError(f'{path}:{line}: not a number: {text}') from None


def decode_string(token, path):
    """The text of a string literal, as a Python string."""
    body = token.text[1:] if token.text.startswith('L') else token.text
    raw = body[1:-1].replace('""', '"').encode('latin-1')
    out = bytearray()
    i = 0
    simple = {ord('n'): b'\n', ord('t'): b'\t', ord('r'): b'\r', ord('0'): b'\0',
              ord('\\'): b'\\', ord('"'): b'"', ord('a'): b'\a'}
    while i < len(raw):
        c = raw[i]
        if c != ord('\\'):
            out.append(c)
            i += 1
            continue
        if i + 1 >= len(raw):
            raise RcError(f'{path}:{token.line}: string ends in a backslash')
        e = raw[i + 1]
        if e in simple:
            out += simple[e]
            i += 2
        elif e in (ord('x'), ord('X')):
            m = re.match(rb'[0-9a-fA-F]{1,2}', raw[i + 2:])
            if not m:
                raise RcError(f'{path}:{token.line}: bad \\x escape')
            out.append(int(m.group(), 16))
            i += 2 + len(m.group())
        else:
            raise RcError(f'{path}:{token.line}: unknown escape \\{chr(e)}')
    try:
        return out.decode(CODE_PAGES[token.code_page])
    except UnicodeDecodeError as err:
        raise RcError(f'{path}:{token.line}: not code page {token.code_page}: {err}') from None


class Script:
    """What a resource script holds, per LANGID: its strings (id -> text), its dialogs
    (id -> Dialog) and the other resources as raw token lists (name, type, tokens)."""

    def __init__(self):
        self.strings = {}
        self.dialogs = {}
        self.others = {}


class Dialog:
    def __init__(self):
        self.style = 0x80000000 | 0x00800000 | 0x00080000  # WS_POPUP | WS_BORDER | WS_SYSMENU
        self.rect = (0, 0, 0, 0)
        self.caption = ''
        self.font = None  # (points, face)
        self.controls = []  # (id, style, (x, y, cx, cy), class, text)


class DialogParser:
    """Reads one DIALOG or DIALOGEX resource from its tokens."""

    def __init__(self, tokens, defines, path):
        self.tokens, self.defines, self.path, self.at = tokens, defines, path, 0

    def fail(self, message):
        t = self.tokens[min(self.at, len(self.tokens) - 1)]
        raise RcError(f'{self.path}:{t.line}: {message}')

    def peek(self):
        return self.tokens[self.at] if self.at < len(self.tokens) else None

    def take(self):
        t = self.peek()
        if t is None:
            self.fail('the dialog ends too early')
        self.at += 1
        return t

    def comma(self, optional=False):
        t = self.peek()
        if t is not None and t.text == ',':
            self.at += 1
            return True
        if not optional:
            self.fail(f'expected a comma, found {t.text if t else "the end"!r}')
        return False

    def atom(self):
        t = self.take()
        if t.text == '-':
            return -self.atom()
        if t.text == '(':
            v = self.expression()
            if self.take().text != ')':
                self.fail('a ( without its )')
            return v
        if t.kind == 'number':
            return parse_number(t.text, self.path, t.line)
        if t.kind == 'name' and t.text in self.defines:
            return self.defines[t.text]
        self.fail(f'expected a number, found {t.text!r}')

    def expression(self):
        v = self.atom()
        while self.peek() is not None and self.peek().text in ('|', '+'):
            operator = self.take().text
            right = self.atom()
            v = v | right if operator == '|' else v + right
        return v

    def text(self):
        t = self.take()
        if t.kind != 'string':
            self.fail(f'expected a text, found {t.text!r}')
        return decode_string(t, self.path)

    def numbers(self, n):
        values = [self.expression()]
        for _ in range(n - 1):
            self.comma()
            values.append(self.expression())
        return values

    def parse(self):
        dialog = Dialog()
        self.take()  # the id, read by the caller
        extended = self.take().text == 'DIALOGEX'
        x, y, cx, cy = self.numbers(4)
        dialog.rect = (x, y, cx, cy)
        if self.comma(optional=True):
            self.expression()  # the help id of DIALOGEX
        caption_given = False
        while True:
            t = self.peek()
            if t is None:
                self.fail('a dialog without its BEGIN ... END')
            if t.text in ('BEGIN', '{'):
                break
            self.take()
            if t.text == 'STYLE':
                dialog.style = self.expression() & 0xFFFFFFFF
            elif t.text == 'EXSTYLE':
                self.expression()
            elif t.text == 'CAPTION':
                dialog.caption = self.text()
                caption_given = True
            elif t.text == 'FONT':
                points = self.expression()
                self.comma()
                face = self.text()
                while self.comma(optional=True):  # DIALOGEX: weight, italic, charset
                    self.expression()
                dialog.font = (points, face)
            elif t.text in ('LANGUAGE', 'CHARACTERISTICS', 'VERSION'):
                self.expression()
                if t.text == 'LANGUAGE':
                    self.comma()
                    self.expression()
            else:
                self.fail(f'dialog statement {t.text} not understood here')
        if caption_given:
            dialog.style |= 0x00C00000  # WS_CAPTION
        if dialog.font:
            dialog.style |= 0x40  # DS_SETFONT
        self.take()
        while self.peek() is not None and self.peek().text not in ('END', '}'):
            dialog.controls.append(self.control(extended))
        if self.peek() is None:
            self.fail('a dialog without its END')
        return dialog

    def control(self, extended):
        t = self.take()
        if t.text == 'CONTROL':
            text = self.text()
            self.comma()
            control_id = self.expression()
            self.comma()
            c = self.take()
            if c.kind == 'string':
                cls = decode_string(c, self.path)
            elif c.text.upper() in CLASS_NAMES:
                cls = CLASS_NAMES[c.text.upper()]
            else:
                self.fail(f'control class {c.text!r} not understood here')
            self.comma()
            style = self.expression()
            self.comma()
            rect = tuple(self.numbers(4))
            base = 0
        elif t.text in CONTROL_KINDS:
            cls, base = CONTROL_KINDS[t.text]
            text = self.text()
            self.comma()
            control_id = self.expression()
            self.comma()
            rect = tuple(self.numbers(4))
            style = 0
            if self.comma(optional=True):
                style = self.expression()
        else:
            self.fail(f'control statement {t.text} not understood here')
        while self.comma(optional=True):  # extended style, help id
            self.expression()
        if not -1 <= control_id <= 0xFFFF:
            self.fail(f'control id {control_id} out of range')
        style = (WS_CHILD | WS_VISIBLE | base | style) & 0xFFFFFFFF
        return (control_id & 0xFFFF, style, rect, cls, text)


def parse(path):
    with open(path, 'rb') as f:
        tokens, defines = tokenize(f.read(), path)
    script = Script()
    language = 0x0409
    i = 0

    def value_at(k):
        t = tokens[k] if k < len(tokens) else None
        if t is None:
            raise RcError(f'{path}: unexpected end of script')
        if t.kind == 'number':
            return parse_number(t.text, path, t.line)
        if t.kind == 'name' and t.text in defines:
            return defines[t.text]
        raise RcError(f'{path}:{t.line}: expected a number, found {t.text!r}')

    def is_open(t):
        return t.text in ('BEGIN', '{')

    def is_close(t):
        return t.text in ('END', '}')

    def skip_block(k):
        """k is at BEGIN; returns the index after the matching END."""
        depth = 0
        while k < len(tokens):
            if is_open(tokens[k]):
                depth += 1
            elif is_close(tokens[k]):
                depth -= 1
                if depth == 0:
                    return k + 1
            k += 1
        raise RcError(f'{path}: a BEGIN without its END')

    while i < len(tokens):
        t = tokens[i]
        if t.text == 'LANGUAGE':
            primary = value_at(i + 1)
            if tokens[i + 2].text != ',':
                raise RcError(f'{path}:{t.line}: LANGUAGE primary, sublanguage')
            sub = value_at(i + 3)
            if not (0 <= primary < 0x400 and 0 <= sub < 0x40):
                raise RcError(f'{path}:{t.line}: no such language {primary}, {sub}')
            language = (sub << 10) | primary
            i += 4
        elif t.text == 'STRINGTABLE':
            i += 1
            while i < len(tokens) and not is_open(tokens[i]):
                i += 1  # options (CHARACTERISTICS, VERSION, memory flags)
            i += 1
            table = script.strings.setdefault(language, {})
            while i < len(tokens) and not is_close(tokens[i]):
                line = tokens[i].line
                string_id = value_at(i)
                i += 1
                if tokens[i].text == ',':
                    i += 1
                if tokens[i].kind != 'string':
                    raise RcError(f'{path}:{line}: string {string_id} has no text')
                text = ''
                while tokens[i].kind == 'string':  # adjacent literals join
                    text += decode_string(tokens[i], path)
                    i += 1
                if not 0 <= string_id <= 0xFFFF:
                    raise RcError(f'{path}:{line}: string id {string_id} out of range')
                if string_id in table:
                    raise RcError(f'{path}:{line}: string {string_id} twice in language {language:#06x}')
                table[string_id] = text
            if i >= len(tokens):
                raise RcError(f'{path}: STRINGTABLE without its END')
            i += 1
        else:
            # Another resource: name, type, then its header up to a BEGIN ... END body.
            start = i
            while i < len(tokens) and not is_open(tokens[i]):
                if tokens[i].text in ('LANGUAGE', 'STRINGTABLE') or is_close(tokens[i]):
                    raise RcError(f'{path}:{tokens[start].line}: resource not understood here')
                i += 1
            if i >= len(tokens):
                raise RcError(f'{path}:{tokens[start].line}: resource without a BEGIN ... END body')
            end = skip_block(i)
            name = tokens[start].text
            kind = tokens[start + 1].text if start + 1 < end else ''
            if kind in ('DIALOG', 'DIALOGEX'):
                dialog_id = value_at(start)
                if not 0 <= dialog_id <= 0xFFFF:
                    raise RcError(f'{path}:{tokens[start].line}: dialog id {dialog_id} out of range')
                dialogs = script.dialogs.setdefault(language, {})
                if dialog_id in dialogs:
                    raise RcError(f'{path}:{tokens[start].line}: dialog {dialog_id} twice in language {language:#06x}')
                dialogs[dialog_id] = DialogParser(tokens[start:end], defines, path).parse()
            else:
                script.others.setdefault(language, []).append((name, kind, tokens[start:end]))
            i = end
    return script


def c_string(text):
    """A C++ string literal of text in UTF-8; octal escapes for everything not plain."""
    out = []
    for b in text.encode('utf-8'):
        if b in (ord('"'), ord('\\')):
            out.append('\\' + chr(b))
        elif 0x20 <= b < 0x7F and b != ord('?'):  # '?' escaped: no trigraphs
            out.append(chr(b))
        else:
            out.append(f'\\{b:03o}')
    return '"' + ''.join(out) + '"'


def emit_strings(script, source):
    lines = [f'// Generated by tools/rcstrings.py from {source}. Do not edit: edit the script.',
             '#include "win32api.h"', '', 'namespace {', '']
    tables = []
    for language in sorted(script.strings):
        strings = script.strings[language]
        if not strings:
            continue
        name = f'kStrings{language:04X}'
        lines.append(f'const PimStringEntry {name}[] = {{')
        for string_id in sorted(strings):
            lines.append(f'    {{{string_id}, {c_string(strings[string_id])}}},')
        lines += ['};', '']
        tables.append(f'    {{0x{language:04X}, {len(strings)}, {name}}},')
    if tables:
        lines += ['const PimStringTable kTables[] = {', *tables, '};', '', '}  // namespace', '',
                  'extern "C" __attribute__((visibility("default"))) const PimStringResources',
                  f'    PimModuleStrings = {{{len(tables)}, kTables}};', '']
    else:
        lines += ['}  // namespace', '',
                  'extern "C" __attribute__((visibility("default"))) const PimStringResources',
                  '    PimModuleStrings = {0, nullptr};', '']
    return '\n'.join(lines)


def emit_dialogs(script):
    """The dialog templates, appended to the string tables' file."""
    lines = ['namespace {', '']
    records = []
    for language in sorted(script.dialogs):
        for dialog_id in sorted(script.dialogs[language]):
            d = script.dialogs[language][dialog_id]
            name = f'kDialog{language:04X}_{dialog_id}'
            lines.append(f'const PimDialogControl {name}[] = {{')
            for control_id, style, (x, y, cx, cy), cls, text in d.controls:
                lines.append(f'    {{{control_id}, 0x{style:08X}, {x}, {y}, {cx}, {cy}, '
                             f'{c_string(cls)}, {c_string(text)}}},')
            if not d.controls:
                lines.append('    {0, 0, 0, 0, 0, 0, nullptr, nullptr},')
            lines += ['};', '']
            x, y, cx, cy = d.rect
            font, points = (c_string(d.font[1]), d.font[0]) if d.font else ('nullptr', 0)
            records.append(f'    {{0x{language:04X}, {dialog_id}, 0x{d.style:08X}, {x}, {y}, {cx}, {cy}, '
                           f'{c_string(d.caption)}, {font}, {points}, {len(d.controls)}, {name}}},')
    if records:
        lines += ['const PimDialogTemplate kDialogs[] = {', *records, '};', '', '}  // namespace', '',
                  'extern "C" __attribute__((visibility("default"))) const PimDialogResources',
                  f'    PimModuleDialogs = {{{len(records)}, kDialogs}};', '']
    else:
        lines += ['}  // namespace', '',
                  'extern "C" __attribute__((visibility("default"))) const PimDialogResources',
                  '    PimModuleDialogs = {0, nullptr};', '']
    return '\n'.join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('script')
    parser.add_argument('-o', '--output', required=True)
    parser.add_argument('--source-name', help='the name the generated file cites (default: the script path)')
    args = parser.parse_args()
    try:
        script = parse(args.script)
    except RcError as err:
        print(f'rcstrings: {err}', file=sys.stderr)
        return 1
    text = emit_strings(script, args.source_name or args.script) + '\n' + emit_dialogs(script)
    try:
        with open(args.output, encoding='utf-8') as f:
            if f.read() == text:
                return 0  # unchanged: keep the time stamp, nothing rebuilds
    except OSError:
        pass
    with open(args.output, 'w', encoding='utf-8') as f:
        f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main())
