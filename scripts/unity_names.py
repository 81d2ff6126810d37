#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Finds the functions that could change meaning in a unity batch.

Reads the objects of a build made one file at a time (-DEXTRACT_UNITY=OFF)
and prints, for each library or test executable:
  - a function name with internal linkage (anonymous namespace or static)
    that two of its source files both define: in one batch the two become
    overloads, and a call may silently pick the other file's;
  - such a name that another of its files calls as a free function of a
    namespace (a header's helper): in one batch the local one joins that
    overload set too.
Exits 1 when it prints anything. Types and variables that collide are not
listed: a unity build fails on them at compile time.

usage: unity_names.py BUILD_DIR
"""
import collections
import os
import re
import subprocess
import sys


def balanced_cut(text, close, open_):
    """Index where the bracket group that ends text starts, or -1."""
    depth = 0
    for i in range(len(text) - 1, -1, -1):
        if text[i] == close:
            depth += 1
        elif text[i] == open_:
            depth -= 1
            if depth == 0:
                return i
    return -1


def qualified_name(symbol):
    """The demangled symbol without parameters, template arguments or return type."""
    name = re.sub(r'\) const$', ')', symbol)
    if name.endswith(')'):
        cut = balanced_cut(name, ')', '(')
        if cut > 0:
            name = name[:cut]
    while name.endswith('>') and not name.endswith('operator->'):
        cut = balanced_cut(name, '>', '<')
        if cut <= 0:
            break
        name = name[:cut]
    depth = 0
    start = 0
    for i, c in enumerate(name):
        if c in '<(':
            depth += 1
        elif c in '>)':
            depth -= 1
        elif c == ' ' and depth == 0:
            start = i + 1
    return name[start:]


def looks_like_class(component):
    # Namespaces here are lower case, as are std's and boost's; classes are
    # CName, name_t, the tests' Suite_Name_Test, or templates.
    return component.endswith(('_t', 'Test')) or component[:1].isupper() or '<' in component


def is_member(parts):
    return len(parts) > 1 and (parts[-1].startswith('~') or parts[-1] == parts[-2]
                               or any(looks_like_class(p) for p in parts[:-1]))


SKIPPED = ('std::', '__gnu_cxx::', 'testing::', '__')


def symbols(path):
    out = subprocess.run(['nm', '-C', path], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        kind, _, name = line[17:].partition(' ')
        if any(word in name for word in ('{lambda', 'guard variable', 'operator')) or name.startswith(('vtable', 'typeinfo')):
            continue
        name = name.replace('(anonymous namespace)', '{anon}')
        qualified = qualified_name(name)
        if not qualified or qualified.startswith(SKIPPED) or ')::' in qualified:
            continue
        if kind == 't' and '{anon}' not in qualified and '<' in name:
            continue  # a header's template instantiated for a file's own type
        yield kind, qualified


def main():
    build = sys.argv[1]
    local = collections.defaultdict(lambda: collections.defaultdict(set))  # target -> name -> files
    called = collections.defaultdict(lambda: collections.defaultdict(set))  # target -> short name -> (file, name)
    for root, _, files in os.walk(build):
        match = re.search(r'CMakeFiles/([^/]+)\.dir(/|$)', root)
        if not match:
            continue
        target = match.group(1)
        for f in files:
            if not f.endswith('.o'):
                continue
            path = os.path.join(root, f)
            source = os.path.relpath(path, root[:match.end()].rstrip('/'))[:-2]
            for kind, name in symbols(path):
                parts = name.split('::')
                if is_member(parts):
                    continue
                if kind == 't':
                    local[target][name].add(source)
                elif kind in 'TWU':
                    called[target][parts[-1]].add((source, name))
    found = []
    for target in sorted(local):
        for name, sources in sorted(local[target].items()):
            if len(sources) > 1:
                found.append(f'{target}: {name} is defined in {", ".join(sorted(sources))}')
            short = name.split('::')[-1]
            for source, other in sorted(called[target].get(short, ())):
                # A test file's own namespace is only searched from inside it, before any outer one.
                if source not in sources and not any(p.endswith('_test') for p in other.split('::')[:-1]):
                    found.append(f'{target}: {name} ({", ".join(sorted(sources))}) shares its name with {other}, '
                                 f'which {source} calls')
    print('\n'.join(found))
    return 1 if found else 0


if __name__ == '__main__':
    sys.exit(main())
