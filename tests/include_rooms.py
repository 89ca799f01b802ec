#!/usr/bin/env python3
"""The rooms of src/ in their order, lowest first: a file includes only from its own room and
from rooms below it, never from a room above or beside it. Prints each include that breaks the
order (and each folder of src/ that has no place in it) and exits 1 then; prints nothing and
exits 0 when every include keeps it. Runs from anywhere: src/ is found beside this file's folder.
"""
import glob
import os
import re
import sys

# Rooms of one rank stand side by side: neither includes the other.
RANK = {'base': 0, 'thesaurus': 1, 'storage': 2, 'update': 2, 'cli': 3, 'console': 4, 'run': 5,
        'quillery_db': 6, 'web': 7}

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
src = os.path.join(root, 'src')
files = sorted(glob.glob(os.path.join(src, '*', '*.h')) + glob.glob(os.path.join(src, '*', '*.cpp')))
faults = []
if not files:
    faults.append(src + ': no sources found')
for room in sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))):
    if room not in RANK and glob.glob(os.path.join(src, room, '*.[ch]*')):
        faults.append('src/' + room + ': a room with no place in the order')
for path in files:
    name = os.path.relpath(path, root)
    room = name.split(os.sep)[1]
    if room not in RANK:
        continue
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for inc in re.findall(r'^#include "(\w+)/[^"]+"', text, re.M):
        if inc in RANK and (RANK[inc] > RANK[room] or (inc != room and RANK[inc] == RANK[room])):
            faults.append(name + ' -> ' + inc)
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
