#!/usr/bin/env python3
"""Writes qv3msg/default.pfl, the default values of qv3file, from
qv3msg/info.pfl, qv3msg/config/quorra.srv, qv3msg/dictionary.txt and the
reviewed table qv3msg/default_values.txt.

For each pair of the table, each attribute of the pair's section gets:
its reviewed value; NULL when it is Type 2 (qv3file sends it without a
value) or when the command is a query (universal matching); for any other
sequence "NONE", which qv3file leaves without items.  A Type 1 attribute
that qv3file does not make itself and that has no reviewed value stops the
script.  The output has no date or path: running it again gives the same
file.

    /usr/bin/python3 tools/gen_default_pfl.py
"""
import pathlib
import sys

# Tags whose values qv3file makes itself, and the VRs it always fills.
GENERATED = {
    0x00000100, 0x00080016, 0x00081150, 0x00080018, 0x00081155, 0x00181120,
    0x0020000D, 0x0020000E, 0x00200013, 0x00200032, 0x00200037, 0x00200052,
    0x00280106, 0x00280107, 0x00281052, 0x00281053, 0x50003000, 0x60003000,
    0x7FE00010,
}
DATE_TIME_VRS = {"DA", "TM"}
QUERY_COMMANDS = {"C_FIND_RQ", "C_GET_RQ", "C_MOVE_RQ"}


def tag_of(text):
    group, element = text.split(",")
    return (int(group, 16) << 16) | int(element, 16)


def read_reviewed(path):
    pairs, values = [], {}
    for line in path.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        words = line.split(" ", 3)
        if words[0] == "pairs":
            pairs.append((words[1], words[2]))
        else:
            values[(words[0], words[1], tag_of(words[2]))] = words[3]
    return pairs, values


def read_service_numbers(path):
    numbers = {}
    for line in path.read_text().splitlines():
        if "=" not in line or line.lstrip().startswith("["):
            continue
        name, _, number = line.partition("=")
        name, number = name.strip(), number.strip()
        if name.isupper() and number.isdigit():
            numbers.setdefault(name, number)
    return numbers


def read_sections(path):
    sections, current = {}, None
    for line in path.read_text().splitlines():
        if line.startswith("["):
            current = line.strip("[] ")
            sections[current] = []
        elif current is not None and "@" in line:
            fields = line.rstrip(";").split("@")
            sections[current].append((tag_of(fields[0]), fields[1], fields[2]))
    return sections


def read_names(path):
    names = {}
    for line in path.read_text().splitlines():
        fields = line.split(",")
        if len(fields) >= 5 and len(fields[1]) == 4 and len(fields[2]) == 4:
            try:
                names.setdefault(tag_of(fields[1] + "," + fields[2]), (fields[0], fields[-2], fields[-1]))
            except ValueError:
                pass
    return names


def main():
    root = pathlib.Path(__file__).resolve().parent.parent / "qv3msg"
    pairs, reviewed = read_reviewed(root / "default_values.txt")
    numbers = read_service_numbers(root / "config" / "quorra.srv")
    sections = read_sections(root / "info.pfl")
    names = read_names(root / "dictionary.txt")

    defaults = {}  # tag -> list of (service, command, value)
    missing = []
    for service, command in pairs:
        section = sections.get(f"{numbers[service]},{command}")
        if section is None:
            sys.exit(f"no section for {service} {command}")
        query = command in QUERY_COMMANDS
        for tag, vr, type_text in section:
            value = reviewed.get((service, command, tag))
            if value is None:
                if tag in GENERATED or vr in DATE_TIME_VRS:
                    continue
                if type_text == "2" or query:
                    value = "NULL"
                elif vr == "SQ":
                    value = "NONE"
                elif type_text == "1":
                    missing.append(f"{service} {command} {tag:08X}")
                    continue
                else:
                    continue
            defaults.setdefault(tag, []).append((service, command, value))
    if missing:
        sys.exit("Type 1 attributes without a reviewed value:\n  " + "\n  ".join(missing))

    out = []
    for tag in sorted(defaults):
        name, vr, vm = names.get(tag, ("Unknown", "UN", "1"))
        out.append(f"[{tag >> 16:04X},{tag & 0xFFFF:04X}] {name}")
        out.append(f"    VR {vr}")
        out.append(f"    VM {vm}")
        out.append("    ---")
        for service, command, value in defaults[tag]:
            out.append(f"    {service},{command}  [{value}]")
    (root / "default.pfl").write_text("\n".join(out) + "\n")
    print(f"{len(defaults)} attributes with defaults")


if __name__ == "__main__":
    main()
