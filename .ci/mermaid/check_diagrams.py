#!/usr/bin/env python3
"""Renders each Mermaid block of a Markdown file with mermaid-cli in a headless browser, and fails
when one does not render, or its picture lacks a lifeline, an arrow or a note of the block.

usage: check_diagrams.py MMDC PUPPETEER_CONFIG MARKDOWN [--drop-last-arrow]

--drop-last-arrow renders each block without its last arrow and checks the picture against the
whole block, which must then fail: the check's own proof that it sees a missing arrow."""

import html
import re
import subprocess
import sys
import tempfile
from pathlib import Path


def blocks(markdown):
    """(name, lines) of each ```mermaid block, named by the "<!-- diagram: NAME -->" before it."""
    found, name, inside, lines = [], "unnamed", False, []
    for line in Path(markdown).read_text(encoding="utf-8").splitlines():
        if inside:
            if line == "```":
                found.append((name, lines))
                inside, lines = False, []
            else:
                lines.append(line)
        elif m := re.fullmatch(r"<!-- diagram: (.*) -->", line):
            name = m.group(1)
        elif line == "```mermaid":
            inside = True
    return found


def shown(label):
    """A label as the picture shows it: entity codes decoded, one entry per line."""
    text = re.sub(r"#(\d+);", lambda m: chr(int(m.group(1))), label)
    text = re.sub(r"#(\w+);", lambda m: html.unescape("&" + m.group(1) + ";"), text)
    return [part.strip() for part in text.split("<br/>")]


def wanted(lines):
    """What the picture must show: the lifelines' names, the arrows' and the notes' lines."""
    actors, messages, notes = [], [], []
    for line in lines[1:]:
        line = line.strip()
        if m := re.fullmatch(r"participant \S+ as (.*)", line):
            actors += shown(m.group(1))
        elif m := re.fullmatch(r"Note over [^:]+: (.*)", line):
            notes += shown(m.group(1))
        elif m := re.fullmatch(r"\S+?-?->>\S+?: (.*)", line):
            messages += shown(m.group(1))
        else:
            raise SystemExit(f"a line this check does not know: {line}")
    return actors, messages, notes


def texts(svg, kind):
    """The text of each <text> element of class `kind`, its tspans joined as lines."""
    found = []
    for m in re.finditer(r'<text[^>]*class="' + kind + r'"[^>]*>(.*?)</text>', svg, re.S):
        inner = m.group(1)
        parts = re.findall(r"<tspan[^>]*>(.*?)</tspan>", inner, re.S) or [inner]
        found += [html.unescape(re.sub(r"<[^>]+>", "", p)).strip() for p in parts]
    return found


def check(mmdc, config, name, lines, drop_last_arrow):
    drawn = list(lines)
    if drop_last_arrow:
        last = max(i for i, l in enumerate(drawn) if "->>" in l)
        del drawn[last]
    with tempfile.TemporaryDirectory() as folder:
        source, picture = Path(folder, "d.mmd"), Path(folder, "d.svg")
        source.write_text("\n".join(drawn) + "\n", encoding="utf-8")
        run = subprocess.run([mmdc, "-q", "-p", config, "-i", source, "-o", picture],
                             capture_output=True, text=True, timeout=120)
        if run.returncode != 0 or not picture.exists():
            return [f"{name}: does not render (mmdc {run.returncode}): {run.stderr.strip()[:400]}"]
        svg = picture.read_text(encoding="utf-8")
    actors, messages, notes = wanted(lines)
    faults = []
    for kind, want in (("actor actor-box", actors), ("messageText", messages), ("noteText", notes)):
        have = texts(svg, kind)
        for text in want:
            if text in have:
                have.remove(text)
            else:
                faults.append(f"{name}: the picture lacks {kind} {text!r}")
    return faults


def main():
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["--drop-last-arrow"]):
        raise SystemExit(__doc__)
    mmdc, config, markdown = sys.argv[1:4]
    found = blocks(markdown)
    if not found:
        raise SystemExit(f"no Mermaid block in {markdown}")
    faults = []
    for name, lines in found:
        faults += check(mmdc, config, name, lines, len(sys.argv) == 5)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        return 1
    print(f"{len(found)} diagrams render, with every lifeline, arrow and note: "
          + ", ".join(name for name, _ in found))
    return 0


if __name__ == "__main__":
    sys.exit(main())
