#!/usr/bin/env python3
"""No C++ exception leaves the library through its C interface: every
exported function is a function-try-block whose handler turns what reached
it into a status (core/escaped_exceptions.h).

  check_export_guards.py LIBRARY SOURCE_FOLDER

Each function the library exports must have one definition under the
source folder (macro-made ones count for every name they make), written as
`... QV_Name(...) try { ... } catch (...) { ... }` with a handler that calls
statusOfEscapedException or noteEscapedException."""
import os
import re
import subprocess
import sys

# Functions that cannot throw and need no handler: the log calls build their
# line on the stack.
WITHOUT_HANDLER = {"QVlog", "QVlog_Function"}

library, sources = sys.argv[1], sys.argv[2]
symbols = subprocess.run(["nm", "-D", "--defined-only", library], check=True,
                         capture_output=True, text=True).stdout.splitlines()
exported = {line.split()[-1].split("@")[0] for line in symbols
            if len(line.split()) >= 3 and line.split()[1] in ("T", "W", "i")}
exported = {name for name in exported if name.startswith("QV")}


def without_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: re.sub(r"[^\n]", " ", m.group()), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def closing(text, start, open_, close):
    """Index of the bracket that closes the one at `start` (no comments left;
    string literals hold no brackets that matter here but are skipped)."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c == '"':
            i += 1
            while text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == open_:
            depth += 1
        elif c == close:
            depth -= 1
            if depth == 0:
                return i
        i += 1
    raise ValueError("unbalanced")


definition = re.compile(r'extern "C" QV_EXPORT\s+[^;{}()]*?\b(QV[\w#]+)\s*\(')
handler = re.compile(r"\s*catch\s*\(\s*\.\.\.\s*\)\s*\{[^{}]*\b(statusOfEscapedException|noteEscapedException)\(")
guarded, unguarded = [], []
for folder, _, names in os.walk(sources):
    for name in names:
        if not name.endswith(".cpp"):
            continue
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as source:
            text = without_comments(source.read()).replace("\\\n", " \n")
        for match in definition.finditer(text):
            function = match.group(1)
            after = closing(text, match.end() - 1, "(", ")") + 1
            body = re.match(r"\s*(try\s*)?\{", text[after:])
            if body is None:
                continue  # a declaration
            pattern = re.compile("^" + re.sub(r"##\w+", r"\\w+", function) + "$")
            end = closing(text, after + body.end() - 1, "{", "}")
            if body.group(1) and handler.match(text, end + 1):
                guarded.append(pattern)
            else:
                unguarded.append((pattern, f"{path}: {function}"))

faults = []
for name in sorted(exported - WITHOUT_HANDLER):
    if any(pattern.match(name) for pattern, _ in unguarded):
        faults.append(f"exported without an exception handler: {name}")
    elif not any(pattern.match(name) for pattern in guarded):
        faults.append(f"exported function whose definition was not found: {name}")
for fault in faults:
    print(fault)
if faults:
    sys.exit(1)
print(f"{len(exported)} exported functions, each guarded")
