#!/usr/bin/python3
"""Prints what a dcmtk tool's debug log (-d) shows of the A-ASSOCIATE-RQ it
sent, one fact a line, with UIDs in place of dcmtk's names:

  calling TITLE / called TITLE / max-pdu N / implementation UID VERSION
  context ID ABSTRACT_UID ROLE      (ROLE: Default, SCU, SCP or SCP/SCU)
  syntax UID                        (the proposed syntaxes of the context above)
  identity TYPE PRIMARY_LENGTH SECONDARY_LENGTH RESPONSE_REQUESTED(Yes/No)

dcmtk names SOP classes by their DICOM keyword (pydicom's UID dictionary
knows them, in another case now and then, with the query/retrieve operation
moved to the front, or "RETIRED_" before them where pydicom has "Retired" after
them or nothing; three names differ more) and
the three uncompressed
transfer syntaxes by names of its own.
"""
import re
import sys

from pydicom.uid import UID_dictionary

DCMTK_SYNTAXES = {
    "LittleEndianImplicit": "1.2.840.10008.1.2",
    "LittleEndianExplicit": "1.2.840.10008.1.2.1",
    "BigEndianExplicit": "1.2.840.10008.1.2.2",
}
# dcmtk's names that are no pydicom keyword by the rules in uid_of.
DCMTK_NAMES = {
    "ImplantationPlanSRDocumentStorage": "1.2.840.10008.5.1.4.1.1.88.70",
    "VLImageStorage": "1.2.840.10008.5.1.4.1.1.77.1",
    "VLMultiframeImageStorage": "1.2.840.10008.5.1.4.1.1.77.2",
}
KEYWORDS = {entry[4].lower(): uid for uid, entry in UID_dictionary.items() if entry[4]}


def uid_of(text):
    text = text.strip()
    if not text.startswith("="):
        return text
    name = text[1:]
    if name.startswith("RETIRED_"):
        # pydicom marks a retired class whose name lives on with "Retired".
        name = name[len("RETIRED_"):]
        if (name + "Retired").lower() in KEYWORDS:
            return KEYWORDS[(name + "Retired").lower()]
    if name in DCMTK_SYNTAXES:
        return DCMTK_SYNTAXES[name]
    if name in DCMTK_NAMES:
        return DCMTK_NAMES[name]
    if name.lower() in KEYWORDS:
        return KEYWORDS[name.lower()]
    # dcmtk puts the query/retrieve operation first: GETStudyRoot... is
    # StudyRootQueryRetrieveInformationModelGet.
    for operation in ("FIND", "MOVE", "GET"):
        moved = (name[len(operation):] + operation).lower()
        if name.startswith(operation) and moved in KEYWORDS:
            return KEYWORDS[moved]
    sys.exit("no UID known for dcmtk's name " + name)


def main():
    lines = [l[3:] if l.startswith("D: ") else l for l in open(sys.argv[1], encoding="latin-1")]
    start = next(i for i, l in enumerate(lines) if "BEGIN A-ASSOCIATE-RQ" in l)
    end = next(i for i, l in enumerate(lines) if "END A-ASSOCIATE-RQ" in l)
    out = []
    context = None
    in_syntaxes = False
    identity = {}
    for raw in lines[start + 1:end]:
        text = raw.rstrip("\n")
        field = text.strip()
        value = field.split(":", 1)[1].strip() if ":" in field else ""
        if field.startswith("Calling Application Name:"):
            out.append("calling " + value)
        elif field.startswith("Called Application Name:"):
            out.append("called " + value)
        elif field.startswith("Our Max PDU Receive Size:"):
            out.append("max-pdu " + value)
        elif field.startswith("Our Implementation Class UID:"):
            identity["class"] = value
        elif field.startswith("Our Implementation Version Name:"):
            out.append("implementation %s %s" % (identity.pop("class"), value))
        elif field.startswith("Context ID:"):
            context = {"id": re.match(r"(\d+)", value).group(1)}
            in_syntaxes = False
        elif field.startswith("Abstract Syntax:"):
            context["abstract"] = uid_of(value)
        elif field.startswith("Proposed SCP/SCU Role:"):
            out.append("context %s %s %s" % (context["id"], context["abstract"], value))
        elif field.startswith("Proposed Transfer Syntax(es):"):
            in_syntaxes = True
        elif in_syntaxes and raw.startswith("      "):
            out.append("syntax " + uid_of(field))
        elif field.startswith("Authentication mode"):
            in_syntaxes = False
            identity["type"] = re.match(r"Authentication mode (\d+)", field).group(1)
        elif field.startswith("Username: ["):
            identity["primary"] = len(field[len("Username: ["):-1])
        elif field.startswith("Password: ["):
            identity["secondary"] = len(field[len("Password: ["):-1])
        elif field.startswith("Positive Response requested:"):
            identity["response"] = value
        else:
            in_syntaxes = False
    if "type" in identity:
        out.append("identity %s %d %d %s" % (identity["type"], identity.get("primary", 0),
                                             identity.get("secondary", 0), identity["response"]))
    print("\n".join(out))


if __name__ == "__main__":
    main()
