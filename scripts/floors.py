#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Lists, for every library folder, the includes between its own files that run from a lower floor
to a higher one, the includes of a folder later in the top README's order line, every include of a
private part from outside the code that may reach it, and every test of the Windows build in a
shared source.

A folder's floors are written once, in its README.md, in a section "## Floors": one line per floor,
lowest first, each "- " followed by the floor's entries in backticks and ": " and what it holds:

    - `stglib/shared/util/`, `stglib/stg_path*`: names, paths and small helpers

An entry that ends in "/" is a sub-folder, any other a prefix of file paths (a trailing "*" may
stand for the rest). Entries are relative to the folder, or rooted at the repository (begin with
the folder's name and "/"); the folder's own name and "/" stands for the whole folder. A file lies on the floor of the longest entry it
starts with, and includes files of its own floor and of the floors below it. A folder of one floor
says so in the same section, in a paragraph that begins "One floor" and says why:

    One floor: a handful of files that include one another both ways.

Every folder declares its floors one way or the other. The folders and their order are those of the
top README's order line; a file includes only folders before its own in it (tests, benchmarks and
fuzz targets are not checked). The top CMakeLists.txt, where there is one, lists the same folders in
the same order in `set(EXTRACT_ALL_FOLDERS ...)`, the order the build adds them in.

Shared code reaches each build's counterparts through seam headers: "#if", "#ifdef", "#ifndef"
or "#elif" on _WIN32 (or _WIN64) may stand in a header (.h, .hpp) and in the files of one build
(a win/ or posix/ folder, *_win.cpp, *_posix.cpp), never in another source of a library folder.

usage: floors.py [--project DIR]
Exits 1 when it finds an include against the floors or the order line, an EXTRACT_ALL_FOLDERS
that is not the order line, a folder that declares no
floors, a file of a folder with floors that no entry places, a floor line it cannot read, a test of
the Windows build in a shared source, or a known finding that is gone (drop it from KNOWN or
PLATFORM_KNOWN).
"""
import argparse
import os
import re
import sys

# Private parts of a folder: the code that may include them, by path prefix. Tests, benchmarks and
# fuzz targets are not checked.
PRIVATE = {
    # The current format's metadata and blocks: its own code and the object storage's
    # implementation, which is code of the current format.
    'StgLib/stglib/tstg/internal/': ('StgLib/stglib/tstg/', 'StgLib/stglib/obj_stg/impl/'),
}

# Known findings still to be removed: (from, to), paths rooted at the repository. None is left; a
# new one is a finding.
KNOWN = set()

# Shared sources that still test the Windows build, to be moved to a seam: paths rooted at the
# repository. None is left; a new one is a finding.
PLATFORM_KNOWN = set()

SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.ipp', '.inl')
INC = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
ALL_FOLDERS = re.compile(r'^[ \t]*set\(\s*EXTRACT_ALL_FOLDERS\b([^)]*)\)', re.M)
ORDER_LINE = re.compile(r'layered one way, lowest first:\s*(.*?)\.\s', re.S)
SECTION = re.compile(r'^## Floors[ \t]*\n(.*?)(?=^#{1,2} |\Z)', re.M | re.S)
FLOOR_LINE = re.compile(r'^- ((?:`[^`]+`(?:\s*,\s*|\s+(?:and|or)\s+|\s*))+):\s*(\S.*)$')
ENTRY = re.compile(r'`([^`]+)`')
ONE_FLOOR = re.compile(r'\A\s*One floor\b')
HEADERS = ('.h', '.hpp')
PLATFORM_TEST = re.compile(r'^[ \t]*#[ \t]*(?:if|ifdef|ifndef|elif)\b.*\b_WIN(?:32|64)\b', re.M)
ONE_BUILD = re.compile(r'(^|/)(win|posix)/|_(win|posix)\.cpp$')


class FloorsError(Exception):
    pass


def folder_order(project):
    """The library folders, lowest first, as the top README's order line gives them."""
    text = open(os.path.join(project, 'README.md'), encoding='utf-8').read()
    m = ORDER_LINE.search(text)
    if not m:
        raise FloorsError('README.md states no order line ("layered one way, lowest first: ...")')
    names = [w.strip(' `') for w in re.sub(r'\s+', ' ', m.group(1)).split(',')]
    return [n for n in names if re.fullmatch(r'[A-Za-z0-9_]+', n)]


def build_folder_order(project):
    """The folders the top CMakeLists.txt adds, in its order; None without a CMakeLists.txt."""
    path = os.path.join(project, 'CMakeLists.txt')
    if not os.path.isfile(path):
        return None
    text = re.sub(r'#[^\n]*', '', open(path, encoding='utf-8').read())
    m = ALL_FOLDERS.search(text)
    if not m:
        raise FloorsError('CMakeLists.txt sets no EXTRACT_ALL_FOLDERS ("set(EXTRACT_ALL_FOLDERS ...)")')
    return m.group(1).split()


def read_floors(project, folder):
    """The floors of a folder, lowest first, as lists of entries relative to the folder; None when its
    README declares none."""
    path = os.path.join(project, folder, 'README.md')
    if not os.path.isfile(path):
        return None
    m = SECTION.search(open(path, encoding='utf-8').read())
    if not m:
        return None
    section = re.sub(r'\AA file includes files of its own floor[^\n]*\n', '', m.group(1).lstrip())
    if ONE_FLOOR.match(section):
        return [['']]
    floors = []
    for line in m.group(1).splitlines():
        if not line.startswith('- '):
            continue
        f = FLOOR_LINE.match(line)
        if not f:
            raise FloorsError(f'{folder}/README.md: cannot read the floor line "{line}"')
        entries = []
        for entry in ENTRY.findall(f.group(1)):
            entry = entry.rstrip('*')
            if entry.startswith(folder + '/'):
                entry = entry[len(folder) + 1:]
            entries.append(entry)
        floors.append(entries)
    if not floors:
        raise FloorsError(f'{folder}/README.md: the section "## Floors" lists no floor')
    return floors


def floor_of(rel, floors):
    """The index of the floor of a path relative to its folder, by the longest entry it starts with."""
    best, at = None, None
    for i, entries in enumerate(floors):
        for entry in entries:
            if rel.startswith(entry) and (best is None or len(entry) > len(best)):
                best, at = entry, i
    return at


def sources(project, folder):
    root = os.path.join(project, folder)
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCES):
                path = os.path.join(d, f)
                yield os.path.relpath(path, root).replace(os.sep, '/'), path


def platform_tests(here, text):
    """The lines of a shared source that test the Windows build: (path, line number) pairs."""
    if here.endswith(HEADERS) or ONE_BUILD.search(here):
        return []
    return [(here, text.count('\n', 0, m.start()) + 1) for m in PLATFORM_TEST.finditer(text)]


def check_folder(project, folder, floors, order):
    """(findings, unplaced, platform): the includes against the floors and the order line, the files
    no entry places and the tests of the Windows build in shared sources."""
    found, unplaced, platform = set(), [], []
    later = set(order[order.index(folder) + 1:])
    for rel, path in sources(project, folder):
        text = open(path, encoding='utf-8', errors='replace').read()
        here = f'{folder}/{rel}'
        platform += platform_tests(here, text)
        for m in INC.finditer(text):
            to = m.group(1)
            for part, users in PRIVATE.items():
                if to.startswith(part) and not here.startswith(users):
                    found.add((here, to, 'private'))
            if to.split('/', 1)[0] in later:
                found.add((here, to, 'folder'))
        if floors is None:
            continue
        mine = floor_of(rel, floors)
        if mine is None:
            unplaced.append(here)
            continue
        for m in INC.finditer(text):
            to = m.group(1)
            if not to.startswith(folder + '/'):
                continue
            theirs = floor_of(to[len(folder) + 1:], floors)
            if theirs is not None and theirs > mine:
                found.add((here, to, 'upward'))
    return found, unplaced, platform


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--project', default='.')
    a = ap.parse_args()
    try:
        order = folder_order(a.project)
        failed = False
        built = build_folder_order(a.project)
        if built is not None and built != order:
            print(f'ORDER: EXTRACT_ALL_FOLDERS of CMakeLists.txt ({" ".join(built)}) is not the order line '
                  f'of README.md ({", ".join(order)})')
            failed = True
        found = set()
        platform = []
        for folder in order:
            if not os.path.isdir(os.path.join(a.project, folder)):
                continue
            floors = read_floors(a.project, folder)
            here, unplaced, tests = check_folder(a.project, folder, floors, order)
            found |= here
            platform += tests
            if floors is None:
                print(f'NO FLOORS: {folder}/README.md declares none (list them under "## Floors", '
                      'or write there "One floor" and why)')
                failed = True
            count = 'one floor' if floors is None or len(floors) == 1 else f'{len(floors)} floors'
            print(f'{folder}: {count}, {len(here)} includes against them')
            for path in unplaced:
                print(f'NO FLOOR: {path} (add an entry for it to {folder}/README.md)')
                failed = True
    except FloorsError as e:
        print(f'ERROR: {e}')
        sys.exit(1)
    pairs = {(f, t) for f, t, _ in found}
    for f, t, kind in sorted(found):
        if (f, t) in KNOWN:
            print(f'known: {f} -> {t}')
        else:
            what = {'private': 'a private part', 'folder': 'a later folder'}.get(kind, 'a higher floor')
            print(f'NEW: {f} includes {t} ({what})')
    gone = sorted(KNOWN - pairs)
    for f, t in gone:
        print(f'GONE (drop it from the known list): {f} -> {t}')
    new = pairs - KNOWN
    files = {f for f, _ in platform}
    for f, line in platform:
        if f in PLATFORM_KNOWN:
            print(f'known: {f}:{line} tests _WIN32')
        else:
            print(f'NEW: {f}:{line} tests _WIN32 outside a seam header '
                  '(name the difference in a header, or move it into a *_win.cpp and a *_posix.cpp)')
    platform_gone = sorted(PLATFORM_KNOWN - files)
    for f in platform_gone:
        print(f'GONE (drop it from the known platform list): {f}')
    platform_new = files - PLATFORM_KNOWN
    print(f'{len(files)} shared sources test _WIN32, {len(platform_new)} new, '
          f'{len(platform_gone)} known ones gone')
    print(f'{len(pairs)} includes against the floors, {len(new)} new, {len(gone)} known ones gone')
    if failed or new or gone or platform_new or platform_gone:
        sys.exit(1)


if __name__ == '__main__':
    main()
