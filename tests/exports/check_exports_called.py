#!/usr/bin/env python3
"""Every function of qv3msg.h that the shared library exports is called by
some test under tests/: a new export without a test fails here.

  check_exports_called.py LIBRARY TESTS_FOLDER

A call is the function's name followed by an opening parenthesis in a C,
C++ or Python source of the tests (comments included: keep them honest).
Data exports (the Services and Items arrays) and the log variables are not
functions and are left out."""
import os
import re
import subprocess
import sys

library, tests = sys.argv[1], sys.argv[2]
symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout.splitlines()
functions = {line.split()[-1].split("@")[0] for line in symbols
             if len(line.split()) >= 3 and line.split()[1] in ("T", "W", "i")}
functions = {name for name in functions if name.startswith("QV")}

called = set()
call = re.compile(r"\b(QV\w+)\s*\(")
for folder, _, names in os.walk(tests):
    for name in names:
        if not name.endswith((".cpp", ".cc", ".c", ".h", ".py")):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as source:
            called |= set(call.findall(source.read()))

missing = sorted(functions - called)
for name in missing:
    print(f"exported but called by no test: {name}")
if missing:
    sys.exit(1)
print(f"{len(functions)} exported functions, each called by a test")
