#!/usr/bin/env python3
"""Every function of qv3msg.h that the shared library exports is called by
some test under tests/: a new export without a test fails here.

  check_exports_called.py LIBRARY TESTS_FOLDER

A call is the function's name in the code of a C, C++ or Python source of
the tests: called by name, or handed on as a pointer (a table of exports, a
reader taking the getter) to be called through.  Comments do not count.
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



def code_of(name, text):
    """The text without its comments."""
    if name.endswith(".py"):
        return re.sub(r"#[^\n]*", "", text)
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


called = set()
reference = re.compile(r"\b(QV\w+)\b")
for folder, _, names in os.walk(tests):
    for name in names:
        if not name.endswith((".cpp", ".cc", ".c", ".h", ".py")):
            continue
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as source:
            called |= set(reference.findall(code_of(name, source.read())))

missing = sorted(functions - called)
for name in missing:
    print(f"exported but called by no test: {name}")
if missing:
    sys.exit(1)
print(f"{len(functions)} exported functions, each called by a test")
