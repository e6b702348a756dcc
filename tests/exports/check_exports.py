#!/usr/bin/env python3
"""The shared library exports exactly the functions and data the public
header declares: every QV_ function of qv3msg.h, QVlog, QVlog_Function and
the Services and Items arrays, and nothing else."""
import re
import subprocess
import sys

library, header = sys.argv[1], sys.argv[2]
symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout.split("\n")
exported = {line.split()[-1] for line in symbols if line.strip()}
exported = {name.split("@")[0] for name in exported}

text = open(header).read()
declared = set(re.findall(r"QV_EXPORT[^;(]*?\b(QV\w+|QVlog\w*)\s*\(", text, re.S))
declared |= set(re.findall(r"QV_EXPORT\s+extern[^;]*?\b(Services|Items)\b", text))

problems = []
for name in sorted(exported - declared):
    problems.append(f"exported but not declared in qv3msg.h: {name}")
for name in sorted(declared - exported):
    problems.append(f"declared in qv3msg.h but not exported: {name}")
if problems:
    print("\n".join(problems))
    sys.exit(1)
print(f"{len(exported)} exports, all declared")
