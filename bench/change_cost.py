#!/usr/bin/env python3
"""Reads the callgrind dumps of `tessarune-host cost` (one per parameter, without and with a
change in every block, on the thread that called process) and prints, per parameter, the
instructions per change spent in the plug-in's own code, in JUCE's code inside the plug-in and
outside the plug-in (the host, the C library's calls into the kernel), the sending thread
excluded.

    change_cost.py REPO_ROOT CALLGRIND_FILE...
"""
import collections
import os
import re
import subprocess
import sys

repo = sys.argv[1].rstrip('/') + '/'
files = sys.argv[2:]


def self_costs(path):
    """Instructions per source file (self cost) of the plug-in's own object, from one dump."""
    out = subprocess.run(['callgrind_annotate', '--threshold=100', '--inclusive=no', path],
                         capture_output=True, text=True, check=True).stdout
    own = juce = other = 0
    for line in out.splitlines():
        m = re.match(r'\s*([\d,]+)\s+(?:\(\s*[\d.]+%\)\s+)?(\S+?):(.*?)\s*\[(.*)\]\s*$', line)
        if not m:
            continue
        ir = int(m.group(1).replace(',', ''))
        if not m.group(4).endswith('TESSARUNE.so'):
            other += ir
            continue
        # callgrind_annotate names files below the working folder relatively, and a compiler cache
        # may hand back objects whose names run through the build folder ("build/../plugin/...").
        source = os.path.normpath(os.path.join(os.getcwd(), m.group(2)))
        if source.startswith(repo):
            own += ir
        else:
            juce += ir
    return own, juce, other


runs = collections.defaultdict(dict)
for path in files:
    with open(path, errors='replace') as f:
        head = f.read(4096)
    m = re.search(r'^desc: Trigger: Client Request: (quiet|changes) (\S+) (\d+)$', head, re.M)
    if not m:
        continue
    kind, parameter, count = m.group(1), m.group(2), int(m.group(3))
    own, juce, other = self_costs(path)
    runs[parameter][kind] = (own, juce, other, count)

print('%-10s %18s %18s %18s %14s' % ('parameter', 'plug-in code/chg', 'JUCE in plug-in/chg', 'outside/chg',
                                     'quiet block'))
totals = []
for parameter, kinds in runs.items():
    if 'quiet' not in kinds or 'changes' not in kinds:
        continue
    (qo, qj, qx, n), (co, cj, cx, _) = kinds['quiet'], kinds['changes']
    own, juce, outside = (co - qo) / n, (cj - qj) / n, (cx - qx) / n
    totals.append((own, juce, outside))
    print('%-10s %18.0f %18.0f %18.0f %14.0f' % (parameter, own, juce, outside, qo / n))
if totals:
    print('%-10s %18.0f %18.0f %18.0f' % ('mean', *(sum(t[i] for t in totals) / len(totals) for i in range(3))))
