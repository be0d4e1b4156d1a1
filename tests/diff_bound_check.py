#!/usr/bin/env python3
"""Checks that orvdis-diff's man page states the diff's search bound as
src/diff.hpp sets it: the numbers live in both, and the page is what users
read.

diff_bound_check.py ROOT
    Reads max_distance, region_steps, region_spare, total_steps and
    total_spare from ROOT/src/diff.hpp and fails, saying what differs,
    unless ROOT/doc/orvdis-diff.1.in gives each in its sentence (numbers
    of four digits or more with thousands commas).
"""

import re
import sys

NAMES = ("max_distance", "region_steps", "region_spare", "total_steps", "total_spare")


def constants(text):
    """The five constants' values; a size_t{1} << n is worked out."""
    values = {}
    for name in NAMES:
        match = re.search(r"inline constexpr std::size_t " + name + r" = ([^;]+);", text)
        if not match:
            continue
        expression = re.sub(r"std::size_t\{(\d+)\}", r"\1", match.group(1).replace("'", ""))
        if not re.fullmatch(r"[\d\s<]+", expression):
            continue
        terms = [int(term) for term in expression.split("<<")]
        values[name] = terms[0] << terms[1] if len(terms) == 2 else terms[0]
    return values


def page_text(text):
    """The page's running text in one line: request lines and escapes dropped."""
    lines = [line for line in text.splitlines() if not line.startswith(".")]
    return re.sub(r"\s+", " ", re.sub(r"\\[-&c]", lambda m: "-" if m.group(0) == "\\-" else "", " ".join(lines)))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: diff_bound_check.py ROOT")
    root = sys.argv[1]
    with open(f"{root}/src/diff.hpp", encoding="utf-8") as f:
        values = constants(f.read())
    missing = [name for name in NAMES if name not in values]
    if missing:
        print(f"src/diff.hpp: no value read for {', '.join(missing)}")
        return 1
    with open(f"{root}/doc/orvdis-diff.1.in", encoding="utf-8") as f:
        page = page_text(f.read())
    v = {name: f"{value:,}" for name, value in values.items()}
    wanted = [
        f"differs in more than {v['max_distance']} instructions",
        f"more than {v['region_steps']} steps for each of its instructions and {v['region_spare']} more",
        f"stop after {v['total_steps']} steps for each instruction of both images and {v['total_spare']} more",
    ]
    findings = [f"doc/orvdis-diff.1.in lacks \"{phrase}\", as src/diff.hpp has it" for phrase in wanted
                if phrase not in page]
    for finding in findings:
        print(finding)
    print(f"diff_bound_check: {', '.join(f'{name} {value}' for name, value in values.items())}:"
          f" {len(findings)} finding(s)")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
