#!/usr/bin/env python3
"""The README and the guides link to each other and show screenshots by relative paths: every such link and
image in README.md and docs/*.md must name a file that exists, and a link with #anchor a heading of the
Markdown file it names (anchors made as GitHub makes them). Every guide in docs/ is reached from the README.
Links inside code are not links. Addresses with a scheme (https:, mailto:) are not checked.

The checker is first shown a tree with one fault of each kind, which it must report, then run over ROOT.

    doc_links_test.py ROOT
"""
import functools
import os
import re
import sys
import tempfile

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def lines_outside_code(text):
    """Yields (number, line) for each line outside fenced code, with inline code spans blanked out."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"(`+).*?\1", lambda m: " " * len(m.group(0)), line)


@functools.lru_cache(maxsize=None)
def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file: lower case, punctuation dropped, blanks as
    '-', a repeated one numbered -1, -2, ..."""
    seen = {}
    result = set()
    with open(path, encoding="utf-8") as f:
        for _, line in lines_outside_code(f.read()):
            m = HEADING.match(line)
            if not m:
                continue
            text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", m.group(2)).strip().lower()
            slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            result.add(slug if n == 0 else f"{slug}-{n}")
    return result


def documents(root):
    docs = os.path.join(root, "docs")
    guides = sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md")) if os.path.isdir(docs) else []
    return [os.path.join(root, "README.md")] + guides


def check(root):
    """Returns the problems found under root, one text each."""
    root = os.path.abspath(root)
    problems = []
    linked = set()
    readme = os.path.join(root, "README.md")
    for document in documents(root):
        with open(document, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(document, root)
        for number, line in lines_outside_code(text):
            for m in LINK.finditer(line):
                target = m.group(1)
                if not target or re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                    continue
                path, _, anchor = target.partition("#")
                named = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                if not os.path.exists(named):
                    problems.append(f"{where}:{number}: {target}: no file {os.path.relpath(named, root)}")
                    continue
                if document == readme:
                    linked.add(named)
                if anchor:
                    if not named.endswith(".md"):
                        problems.append(f"{where}:{number}: {target}: an anchor into a file that is not Markdown")
                    elif anchor not in anchors(named):
                        problems.append(f"{where}:{number}: {target}: no heading #{anchor} in "
                                        f"{os.path.relpath(named, root)}")
    for guide in documents(root)[1:]:
        if guide not in linked:
            problems.append(f"{os.path.relpath(guide, root)}: no link to it in README.md")
    return problems


def write(root, name, text):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def self_test():
    """A tree with one fault of each kind, and links that are right; returns what the checker missed or
    reported wrongly."""
    with tempfile.TemporaryDirectory() as root:
        write(root, "README.md", "# Tool\n\n[Guide](docs/guide.md#two-words-one-comma), [here](#tool), ![shot](docs/shot.png)\n"
              "[missing](docs/gone.md) ![missing picture](docs/gone.png) [bad anchor](docs/guide.md#none)\n"
              "`[code](not/a/link.md)`\n```\n[fenced](not/a/link.md)\n```\n[web](https://example.com/x)\n")
        write(root, "docs/guide.md", "# Guide\n\n## Two words, one comma\n\n[back](../README.md#tool) "
              "[self](#guide) [up and gone](../gone.md)\n")
        write(root, "docs/orphan.md", "# Orphan\n")
        write(root, "docs/shot.png", "")
        expected = [
            "README.md:4: docs/gone.md: no file docs/gone.md",
            "README.md:4: docs/gone.png: no file docs/gone.png",
            "README.md:4: docs/guide.md#none: no heading #none in docs/guide.md",
            "docs/guide.md:5: ../gone.md: no file gone.md",
            "docs/orphan.md: no link to it in README.md",
        ]
        found = check(root)
    return [f"missed: {p}" for p in expected if p not in found] + [f"wrongly: {p}" for p in found if p not in expected]


def main():
    failures = self_test()
    if failures:
        print("the link checker itself is wrong:", *failures, sep="\n  ")
        return 1
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
