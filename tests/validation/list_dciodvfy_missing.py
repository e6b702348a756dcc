#!/usr/bin/env python3
"""Runs dicom3tools' dciodvfy on every <SERVICE>.dcm of a folder and writes
<folder>/dciodvfy_missing.txt: one line "SERVICE GGGGEEEE" per attribute
dciodvfy reports missing or empty (Type 1, 1C, 2 or 2C), at any depth, and
"SERVICE unknown" for a file whose IOD dciodvfy does not know.

  list_dciodvfy_missing.py FOLDER"""
import os
import re
import subprocess
import sys

from pydicom.datadict import tag_for_keyword

MISSING = re.compile(r"^Error - (?:Missing attribute|Empty attribute \(no value\)) Type [12]C? "
                     r"(?:Required|Conditional) Element=<(\w+)>")


def main():
    folder = sys.argv[1]
    lines = []
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".dcm"):
            continue
        service = name[:-4]
        done = subprocess.run(["dciodvfy", os.path.join(folder, name)], capture_output=True,
                              text=True, errors="replace", timeout=120)
        output = (done.stdout + done.stderr).splitlines()
        if any("Information Object Not found" in line for line in output):
            lines.append(f"{service} unknown")
            continue
        for line in output:
            m = MISSING.match(line)
            tag = tag_for_keyword(m.group(1)) if m else None
            if tag is not None:
                lines.append(f"{service} {tag:08X}")
    with open(os.path.join(folder, "dciodvfy_missing.txt"), "w") as out:
        out.write("\n".join(sorted(set(lines))) + "\n")


if __name__ == "__main__":
    main()
