#!/usr/bin/env python3
r"""Turns the string tables of a resource script (.rc) into C++ tables for the POSIX build.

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
  any other resource whose body is a BEGIN ... END block (a dialog): skipped here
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
    """What a resource script holds, per LANGID: its strings (id -> text) and the
    other resources as raw token lists (name, type, tokens)."""

    def __init__(self):
        self.strings = {}
        self.others = {}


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
    text = emit_strings(script, args.source_name or args.script)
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
