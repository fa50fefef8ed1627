#!/usr/bin/env python3
"""Writes every ```cpp block of a Markdown page that starts with
"// NAME.cpp" into OUTDIR/NAME.cpp and prints the names, one a line.

    extract_examples.py PAGE.md OUTDIR
"""
import os
import re
import sys


def main():
    page, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    text = open(page, encoding="utf-8").read()
    names = []
    for block in re.findall(r"^```cpp\n(.*?)^```", text, re.S | re.M):
        first = block.split("\n", 1)[0]
        match = re.match(r"// (\w+)\.cpp", first)
        if not match:
            sys.exit(f"{page}: a cpp block that does not start with // NAME.cpp: {first}")
        name = match.group(1)
        if name in names:
            sys.exit(f"{page}: two blocks named {name}.cpp")
        names.append(name)
        path = os.path.join(outdir, name + ".cpp")
        # Rewritten only when it changed, so the build does not start over.
        if not os.path.exists(path) or open(path, encoding="utf-8").read() != block:
            with open(path, "w", encoding="utf-8") as out:
                out.write(block)
    print("\n".join(names))


if __name__ == "__main__":
    main()
