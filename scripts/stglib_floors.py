#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Lists the includes inside the storage library that run from a lower floor to a higher one,
and the includes of tstg/internal/ from outside tstg/ (StgLib/README.md draws the floors).

usage: stglib_floors.py [--project DIR]
Exits 1 when it finds one that is not among the known ones below, or when a known one is gone
(then drop it from the list, so it cannot come back unnoticed).
"""
import argparse
import os
import re
import sys

LIB = 'StgLib/stglib/'
INC = re.compile(r'^\s*#\s*include\s+"(StgLib/stglib/[^"]+)"', re.M)

# Floors from the top down; a file may include its own floor and those below it.
FLOORS = ['factory', 'cache', 'formats', 'meta object', 'blocks and directory', 'metadata store',
          'context', 'bank cache', 'banks', 'records', 'restore points', 'block reading', 'shared',
          'basics']

# Files of the library's own folder, by floor; any other file there is at the factory floor.
ROOT_FILES = {
    'formats': ['current_format'],
    'context': ['stg_lib_context', 'stg_factory_lookup', 'backup_apartment_holder'],
    'basics': ['stg_path', 'stg_item_path', 'storage_spec', 'storage_spec_compression', 'stg_global_options',
               'kolvafs_link', 'remote_extent_connector', 'stg_open_ticket', 'stg_factory', 'raw_stg_area_read_dev',
               'tstg_exceptions', 'kolvafs_exceptions', 'stg_item_info'],
}
# Sub-folders by floor, longest prefix first.
FOLDERS = [
    ('tstg/internal/meta/store/', 'metadata store'),
    ('tstg/internal/meta/bankcache/', 'bank cache'),
    ('tstg/internal/meta/banks/', 'banks'),
    ('tstg/internal/meta/records/', 'records'),
    ('tstg/internal/meta/dir/', 'blocks and directory'),
    ('tstg/internal/blocks/', 'blocks and directory'),
    # The block record the format's interfaces hand out, filled in by the directory.
    ('tstg/blockinfo/', 'blocks and directory'),
    ('tstg/internal/meta/', 'meta object'),
    ('tstg/', 'formats'),
    ('recorder/', 'formats'),
    # The object storage's implementation is code of the current format.
    ('obj_stg/impl/', 'formats'),
    ('obj_stg/', 'basics'),
    ('kolvafs/', 'formats'),
    ('synthesized/', 'formats'),
    ('cache/', 'cache'),
    ('remote/', 'formats'),
    ('pod/', 'context'),
    ('shared/restorepoint/', 'restore points'),
    ('shared/blockread/', 'block reading'),
    ('shared/util/', 'basics'),
    ('shared/', 'shared'),
]
# The folders of the current format's own code, which may reach its internals.
FORMAT_INTERNAL_USERS = ('tstg/', 'obj_stg/impl/')
# Files whose floor differs from their folder's.
FILES = {
}

# Known includes still to be removed: (from, to). None is left; a new one is a finding.
KNOWN = set()


def floor_of(rel):
    stem = os.path.splitext(rel)[0]
    if stem in FILES:
        return FILES[stem]
    if '/' not in rel:
        for floor, stems in ROOT_FILES.items():
            if stem in stems:
                return floor
        return 'factory'
    for prefix, floor in FOLDERS:
        if rel.startswith(prefix):
            return floor
    raise SystemExit(f'no floor for {LIB}{rel}: add it to scripts/stglib_floors.py')


def findings(project):
    rank = {f: i for i, f in enumerate(FLOORS)}
    found = set()
    for d, _, files in os.walk(os.path.join(project, LIB)):
        for f in sorted(files):
            if not f.endswith(('.h', '.cpp')):
                continue
            path = os.path.join(d, f)
            rel = os.path.relpath(path, os.path.join(project, LIB)).replace(os.sep, '/')
            text = open(path, encoding='utf-8', errors='replace').read()
            for m in INC.finditer(text):
                to = m.group(1)[len(LIB):]
                upward = rank[floor_of(to)] < rank[floor_of(rel)]
                leaks = to.startswith('tstg/internal/') and not rel.startswith(FORMAT_INTERNAL_USERS)
                if upward or leaks:
                    found.add((rel, to))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--project', default='.')
    a = ap.parse_args()
    found = findings(a.project)
    new = sorted(found - KNOWN)
    gone = sorted(KNOWN - found)
    for rel, to in sorted(found & KNOWN):
        print(f'known: {LIB}{rel} -> {LIB}{to}')
    for rel, to in new:
        print(f'NEW: {LIB}{rel} includes {LIB}{to} ({floor_of(rel)} -> {floor_of(to)})')
    for rel, to in gone:
        print(f'GONE (drop it from the known list): {LIB}{rel} -> {LIB}{to}')
    print(f'{len(found)} includes against the floors, {len(new)} new, {len(gone)} known ones gone')
    if new or gone:
        sys.exit(1)


if __name__ == '__main__':
    main()
