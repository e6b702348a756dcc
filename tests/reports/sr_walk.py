#!/usr/bin/env python3
"""The content tree of a structured report as independent readers see it,
one line per content item in depth-first order: "location|relationship|type".

  sr_walk.py dsrdump FILE   dcmtk's dsrdump +Pn -Ph, its lines parsed
  sr_walk.py pydicom FILE   pydicom's Content Sequences, numbered as
                            locations are ("1", "1.1", "1.2.3", ...)

The root has no relationship; a by-reference item has no value type.
Relationships are written as the items hold them ("HAS OBS CONTEXT").
Exit status 1 with a message when the reader refuses the file.
"""
import re
import subprocess
import sys


def dsrdump_walk(path):
    run = subprocess.run(["dsrdump", "+Pn", "-Ph", path], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("dsrdump: " + run.stdout + run.stderr)
    for line in run.stdout.splitlines():
        match = re.match(r"^(\d[\d.]*)\s+<(.*)>", line)
        if not match:
            continue
        location, inner = match.groups()
        words = inner.split(" ")
        relationship = []
        while words and re.fullmatch(r"[a-z]+", words[0]):
            relationship.append(words.pop(0))
        rest = " ".join(words)
        value_type = "" if re.match(r"\d", rest) else re.split(r"[:=]", rest)[0]
        print(f"{location}|{' '.join(relationship).upper()}|{value_type}")


def pydicom_walk(path):
    import pydicom
    dataset = pydicom.dcmread(path)

    def visit(item, location):
        relationship = item.get("RelationshipType", "") if location != "1" else ""
        print(f"{location}|{relationship}|{item.get('ValueType', '')}")
        for number, child in enumerate(item.get("ContentSequence", []), start=1):
            visit(child, f"{location}.{number}")

    visit(dataset, "1")


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("dsrdump", "pydicom"):
        sys.exit(__doc__)
    (dsrdump_walk if sys.argv[1] == "dsrdump" else pydicom_walk)(sys.argv[2])
