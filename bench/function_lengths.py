#!/usr/bin/env python3
"""The longest function bodies in src/: lines from the opening brace to the closing one.

Usage: bench/function_lengths.py [N] [ROOT]   (default: the ten longest under ROOT/src)

A function is a brace block at namespace or class scope whose head (the text since the
previous ';', '{' or '}') has a parameter list and is not a struct, class, enum,
namespace or an initialiser.  Comments and string literals are skipped; lambdas count
as part of the function that holds them.
"""
import os
import re
import sys


def strip(text):
    """Comments and literals blanked, line breaks kept."""
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, j))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i) if m else -1
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + '\n' * text.count('\n', i, j))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


SCOPE = re.compile(r'\b(namespace|struct|class|union|enum)\b')


def functions(path):
    text = strip(open(path, encoding='utf-8', errors='replace').read())
    found = []
    stack = []  # per open brace: 'scope', 'func' or 'other'
    head_start = 0
    line = 1
    func_open = None
    for i, c in enumerate(text):
        if c == '\n':
            line += 1
        elif c == '{':
            head = text[head_start:i]
            inside_func = any(isinstance(x, tuple) for x in stack)
            kind = 'other'
            if not inside_func:
                h = ' '.join(head.split())
                h = re.sub(r'^(?:public|private|protected)\s*:', '', h).strip()
                if SCOPE.match(h) or re.match(r'^(?:template\s*<.*>\s*)?(?:struct|class|union|enum)\b', h) \
                        or h.startswith('extern'):
                    kind = 'scope'
                elif '(' in h and not re.search(r'=\s*[^=]*$', h.split('(')[0]) and not h.endswith('=') \
                        and not h.startswith('return'):
                    kind = 'func'
                    name = re.findall(r'([~\w:<>=!+\-*/\[\]]+)\s*\(', h.split(')')[0] + ')')
                    func_open = (name[0] if name else h[:40], line)
            stack.append(kind if not inside_func else 'other')
            if kind == 'func':
                stack[-1] = ('func', func_open)
            head_start = i + 1
        elif c == '}':
            top = stack.pop() if stack else 'other'
            if isinstance(top, tuple):
                name, start = top[1]
                found.append((line - start + 1, name, path, start))
            head_start = i + 1
        elif c == ';':
            head_start = i + 1
    return found


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    root = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), '..')
    src = os.path.join(root, 'src')
    rows = []
    for folder, _, files in os.walk(src):
        for f in files:
            if f.endswith(('.cpp', '.hpp')):
                rows += functions(os.path.join(folder, f))
    rows.sort(key=lambda r: -r[0])
    for lines, name, path, start in rows[:count]:
        print(f'{lines:5d}  {name}  {os.path.relpath(path, src)}:{start}')


if __name__ == '__main__':
    main()
