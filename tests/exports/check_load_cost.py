#!/usr/bin/env python3
"""What loading a shared library of the build costs a program before it
calls anything.

  check_load_cost.py initialisers LIBRARY SOURCE_FOLDER
      No source file under SOURCE_FOLDER has a static initialiser in LIBRARY
      (the compilers name them _GLOBAL__sub_I_<file>): loading the library
      runs none of our code and writes none of its data.
  check_load_cost.py runtime LIBRARY...
      None of the libraries needs the shared C++ run-time (libstdc++,
      libgcc_s): it is linked in, hidden.
  check_load_cost.py without LIBRARY NAME...
      LIBRARY needs no library whose file name starts with one of the NAMEs
      (they are loaded when first used, not with it).
"""
import os
import re
import subprocess
import sys


def needed(library):
    dynamic = subprocess.run(["readelf", "-d", "-W", library], check=True,
                             capture_output=True, text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def initialisers(library, sources):
    symbols = subprocess.run(["readelf", "-s", "-W", library], check=True,
                             capture_output=True, text=True).stdout
    if ".symtab" not in symbols:
        print(f"{library} has no symbol table to check")
        return 1
    files = set()
    for folder, _, names in os.walk(sources):
        files |= {name for name in names if name.endswith((".cpp", ".cc", ".c"))}
    found = sorted({m for m in re.findall(r"_GLOBAL__sub_I_(\S+?)(?:\.cold)?$", symbols, re.M)
                    if m in files})
    for name in found:
        print(f"{name} has a static initialiser: loading the library runs it")
    if found:
        return 1
    print(f"no static initialiser among {len(files)} source files")
    return 0


def needing(libraries, prefixes):
    return [f"{os.path.basename(library)} needs {name}"
            for library in libraries for name in needed(library) if name.startswith(prefixes)]


def runtime(libraries):
    problems = needing(libraries, ("libstdc++.so", "libgcc_s.so"))
    print("\n".join(problems) if problems else "the C++ run-time is linked in")
    return 1 if problems else 0


def without(library, names):
    problems = needing([library], tuple(names))
    print("\n".join(problems) if problems else f"{os.path.basename(library)} loads none of them")
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "initialisers":
        sys.exit(initialisers(sys.argv[2], sys.argv[3]))
    if len(sys.argv) >= 3 and sys.argv[1] == "runtime":
        sys.exit(runtime(sys.argv[2:]))
    if len(sys.argv) >= 4 and sys.argv[1] == "without":
        sys.exit(without(sys.argv[2], sys.argv[3:]))
    print(__doc__)
    sys.exit(2)
