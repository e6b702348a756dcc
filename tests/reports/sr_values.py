#!/usr/bin/env python3
"""Every content item of a structured report with its values, as pydicom
reads them, one line per item in depth-first order:

  location|relationship|value type|concept|value

The concept is "code,scheme,meaning" (empty without one).  The value by
value type: the text of TEXT, DATETIME, DATE, TIME, UIDREF and PNAME; the
code triplet of CODE; for NUM the numeric values joined by "\\", the units
triplet after " units=" and a qualifier triplet after " qualifier="; for
SCOORD and SCOORD3D the graphic type, the points ("%g" of each float, joined
by ",") and for SCOORD3D the frame of reference UID after " frame="; for
TCOORD the range type and the sample positions, time offsets or date-times;
for COMPOSITE, IMAGE and WAVEFORM the class and instance UIDs and the frame
numbers or channels; for CONTAINER the continuity and the template
identifier; for a by-reference item the referenced identifiers joined by ".".
Carriage returns and line feeds are written as "\\r" and "\\n".

  sr_values.py FILE
  sr_values.py FILE KEYWORD...   "KEYWORD=value" of each top-level attribute
"""
import sys

import pydicom


def triplet(sequence):
    if not sequence:
        return ""
    code = sequence[0]
    return ",".join(str(code.get(k, "")) for k in ("CodeValue", "CodingSchemeDesignator",
                                                     "CodeMeaning"))


def joined(values, form=str):
    if values is None:
        return ""
    if isinstance(values, (list, pydicom.multival.MultiValue)):
        return "\\".join(form(v) for v in values)
    return form(values)


def value_of(item):
    kind = item.get("ValueType", "")
    if kind in ("TEXT", "DATETIME", "DATE", "TIME", "UIDREF", "PNAME"):
        keyword = {"TEXT": "TextValue", "DATETIME": "DateTime", "DATE": "Date", "TIME": "Time",
                   "UIDREF": "UID", "PNAME": "PersonName"}[kind]
        return str(item.get(keyword, ""))
    if kind == "CODE":
        return triplet(item.get("ConceptCodeSequence"))
    if kind == "NUM":
        measured = item.get("MeasuredValueSequence")
        text = ""
        if measured:
            first = measured[0]
            number = first.get("NumericValue")
            text = joined(number, lambda v: str(v.original_string if hasattr(v, "original_string") else v))
            text += " units=" + triplet(first.get("MeasurementUnitsCodeSequence"))
        if item.get("NumericValueQualifierCodeSequence"):
            text += " qualifier=" + triplet(item.NumericValueQualifierCodeSequence)
        return text
    if kind in ("SCOORD", "SCOORD3D"):
        points = ",".join("%g" % v for v in (item.get("GraphicData") or []))
        text = f"{item.get('GraphicType', '')} {points}"
        if kind == "SCOORD3D":
            text += " frame=" + str(item.get("ReferencedFrameOfReferenceUID", ""))
        return text
    if kind == "TCOORD":
        for keyword in ("ReferencedDateTime", "ReferencedTimeOffsets",
                        "ReferencedSamplePositions"):
            if item.get(keyword) is not None and item.get(keyword) != "":
                values = joined(item.get(keyword), lambda v: str(
                    v.original_string if hasattr(v, "original_string") else v))
                return f"{item.get('TemporalRangeType', '')} {values}"
        return item.get("TemporalRangeType", "")
    if kind in ("COMPOSITE", "IMAGE", "WAVEFORM"):
        sequence = item.get("ReferencedSOPSequence")
        if not sequence:
            return ""
        ref = sequence[0]
        text = f"{ref.get('ReferencedSOPClassUID', '')},{ref.get('ReferencedSOPInstanceUID', '')}"
        if kind == "IMAGE" and ref.get("ReferencedFrameNumber") is not None:
            text += " frames=" + joined(ref.ReferencedFrameNumber, lambda v: str(int(v)))
        if kind == "WAVEFORM" and ref.get("ReferencedWaveformChannels") is not None:
            text += " channels=" + joined(ref.ReferencedWaveformChannels)
        return text
    if kind == "CONTAINER":
        template = item.get("ContentTemplateSequence")
        identifier = template[0].get("TemplateIdentifier", "") if template else ""
        return f"{item.get('ContinuityOfContent', '')} {identifier}".rstrip()
    if kind == "":
        return joined(item.get("ReferencedContentItemIdentifier"), str).replace("\\", ".")
    return "?"


def visit(item, location):
    relationship = item.get("RelationshipType", "") if location != "1" else ""
    concept = triplet(item.get("ConceptNameCodeSequence"))
    line = f"{location}|{relationship}|{item.get('ValueType', '')}|{concept}|{value_of(item)}"
    print(line.replace("\r", "\\r").replace("\n", "\\n"))
    for number, child in enumerate(item.get("ContentSequence", []), start=1):
        visit(child, f"{location}.{number}")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    document = pydicom.dcmread(sys.argv[1])
    # Texts leave in the report's own character set, as its bytes stand.
    latin1 = "ISO_IR 100" in str(document.get("SpecificCharacterSet", ""))
    sys.stdout.reconfigure(encoding="latin-1" if latin1 else "utf-8", errors="replace")
    if len(sys.argv) == 2:
        visit(document, "1")
    for keyword in sys.argv[2:]:
        print(f"{keyword}={document.get(keyword, '<absent>')}")
