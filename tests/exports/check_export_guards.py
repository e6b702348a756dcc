#!/usr/bin/env python3
"""Two guards every exported function keeps at the C interface.

  check_export_guards.py handlers LIBRARY SOURCE_FOLDER
  check_export_guards.py counts LIBRARY SOURCE_FOLDER

Each function the library exports must have one definition under the
source folder (macro-made ones count for every name they make).

handlers: no C++ exception leaves the library through its C interface.
Every export is written as `... QV_Name(...) try { ... } catch (...) { ... }`
with a handler that calls statusOfEscapedException or noteEscapedException
(core/escaped_exceptions.h).

counts: a release or reset never frees what a call on another thread is
using.  The first statement inside each export's `try {` declares its
qv::core::LibraryCall (core/library_calls.h), so that release and reset wait
for it; a helper that counts is not enough, as what runs before it (and a
later edit of it) is not counted.  The few exports that touch no library
state, or must work before start-up and after release, are listed in
UNCOUNTED with the reason."""
import os
import re
import subprocess
import sys

# Functions that cannot throw and need no handler: the log calls build their
# line on the stack.
WITHOUT_HANDLER = {"QVlog", "QVlog_Function"}

# Exports that do not count their call, and why.
UNCOUNTED = {
    # Start-up, release and reset are what the count is for: release and
    # reset close the library and wait for the counted calls (a release from
    # inside a call is refused); start-up runs while nothing is started.
    "QV_Library_Initialization": "starts the library: counts itself once counting is prepared",
    "QV_Library_Release": "closes the library to new calls and waits for the counted ones",
    "QV_Library_Reset": "closes the library to new calls and waits for the counted ones",
    # Fixed texts and process-wide words that release never frees, used
    # before start-up and after release.
    "QV_Error_Message": "reads a constant table",
    "QV_Get_Version_String": "copies a constant text",
    "QV_Set_Library_Exception_Handler": "stores one atomic pointer, kept across release",
    "QV_Release_Library_Exception_Handler": "clears one atomic pointer, kept across release",
}

mode, library, sources = sys.argv[1], sys.argv[2], sys.argv[3]
if mode not in ("handlers", "counts"):
    sys.exit(f"unknown mode {mode}: handlers or counts")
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
counted = re.compile(r"\s*(const\s+)?(qv::core::)?LibraryCall\s+\w+\s*;")
handler = re.compile(r"\s*catch\s*\(\s*\.\.\.\s*\)\s*\{[^{}]*\b(statusOfEscapedException|noteEscapedException)\(")
guarded, unguarded, uncounted = [], [], []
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
            if not counted.match(text, after + body.end()):
                uncounted.append(pattern)

def found(name):
    return any(pattern.match(name) for pattern in guarded) or \
        any(pattern.match(name) for pattern, _ in unguarded)


faults = []
if mode == "handlers":
    for name in sorted(exported - WITHOUT_HANDLER):
        if any(pattern.match(name) for pattern, _ in unguarded):
            faults.append(f"exported without an exception handler: {name}")
        elif not found(name):
            faults.append(f"exported function whose definition was not found: {name}")
else:
    for name in sorted(exported):
        if not found(name):
            faults.append(f"exported function whose definition was not found: {name}")
        elif name in UNCOUNTED:
            if not any(pattern.match(name) for pattern in uncounted):
                faults.append(f"counts its call but is listed as uncounted: {name}")
        elif any(pattern.match(name) for pattern in uncounted):
            faults.append(f"exported without counting its call first: {name}")
    for name in sorted(set(UNCOUNTED) - exported):
        faults.append(f"listed as uncounted but not exported: {name}")
for fault in faults:
    print(fault)
if faults:
    sys.exit(1)
if mode == "handlers":
    print(f"{len(exported)} exported functions, each guarded")
else:
    print(f"{len(exported)} exported functions, each counting its call "
          f"but the {len(UNCOUNTED)} listed")
