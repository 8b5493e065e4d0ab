"""Reads `git clang-format --diff` and prints it without the hunks that differ only in how far
a preprocessor line is indented, which JUCE's style sets by the code around it."""
import sys


def normalised(lines):
    return [l[1:].lstrip() if l[1:].lstrip().startswith("#") else l[1:] for l in lines]


def main():
    text = sys.stdin.read()
    if "diff --git" not in text:
        return
    out = []
    header = []
    for file_part in text.split("diff --git")[1:]:
        lines = ("diff --git" + file_part).splitlines()
        first_hunk = next((i for i, l in enumerate(lines) if l.startswith("@@")), len(lines))
        header = lines[:first_hunk]
        hunks = []
        current = None
        for l in lines[first_hunk:]:
            if l.startswith("@@"):
                current = [l]
                hunks.append(current)
            elif current is not None:
                current.append(l)
        kept = []
        for hunk in hunks:
            removed = [l for l in hunk[1:] if l.startswith("-")]
            added = [l for l in hunk[1:] if l.startswith("+")]
            if normalised(removed) != normalised(added):
                kept.append(hunk)
        if kept:
            out.extend(header)
            for hunk in kept:
                out.extend(hunk)
    if out:
        print("\n".join(out))


main()
