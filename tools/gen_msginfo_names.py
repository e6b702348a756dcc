"""Names of items.  An item is named after the sequence that holds it: its
keyword without "Sequence" in upper case with underscores (ReferencedImage-
Sequence gives REFERENCED_IMAGE).  Where one of the names the library lists
reads as the same words (abbreviations expanded: REF_IMAGE), that name is
taken; where several items would take one name, the item used most often
keeps it and the others add their context (_IN_ and the module or the
enclosing sequence) or a number.  Part of tools/gen_msginfo.py."""
import re

_WORD = re.compile(r"[A-Z]+(?=[A-Z][a-z])|[A-Z][a-z]+|[A-Z]+|[a-z]+|\d+")

# Abbreviations met in the listed names, by the word they stand for.
_LONG = {
    "REF": "REFERENCED", "REFERENCE": "REFERENCED", "SQ": "SEQUENCE", "SEQ": "SEQUENCE",
    "INFO": "INFORMATION", "OPHT": "OPHTHALMIC", "AXL": "AXIAL", "LEN": "LENGTH",
    "MEAS": "MEASUREMENT", "PARMS": "PARAMETERS", "PARM": "PARAMETER",
    "CALC": "CALCULATION", "SENSIT": "SENSITIVITY", "ALG": "ALGORITHM",
    "DEV": "DEVIATION", "IDENT": "IDENTIFICATION", "ID": "IDENTIFICATION",
    "INST": "INSTANCE", "PROC": "PROCEDURE", "PERF": "PERFORMED", "SCHED": "SCHEDULED",
    "ACQ": "ACQUISITION", "ELEM": "ELEMENT", "GRP": "GROUP", "TMPL": "TEMPLATE",
    "ASSMBLY": "ASSEMBLY", "ANAT": "ANATOMY", "DIMENS": "DIMENSIONS", "RNK": "RANK",
    "COORDS": "COORDINATES", "MM": "MEMBER", "PAT": "PATIENT", "REL": "RELATED",
    "OPT": "OPTIONAL", "ATTR": "ATTRIBUTE", "ENH": "ENHANCED", "VERIF": "VERIFICATION",
    "GEN": "GENERAL", "MACH": "MACHINE", "CONVENT": "CONVENTIONAL", "CTL": "CONTROL",
    "PT": "POINT", "POS": "POSITION", "TREAT": "TREATMENT", "SUM": "SUMMARY",
    "SESS": "SESSION", "FUNC": "FUNCTIONAL", "MAC": "MACRO", "RADIOPHARM": "RADIOPHARMACEUTICAL",
    "INTERV": "INTERVENTION", "RECONSTRACTION": "RECONSTRUCTION", "CONTRIB": "CONTRIBUTING",
    "SRC": "SOURCE", "REFRACT": "REFRACTIVE", "VIS": "VISUAL", "RELI": "RELIABILITY",
    "SEL": "SELECTED", "SL": "SLAB", "PROG": "PROGRESSION", "DIR": "DIRECTION",
    "IV": "INTRAVASCULAR", "IVOCT": "INTRAVASCULAR", "EV": "EQUIVALENT",
    "NORMALS": "NORMAL", "UPS": "UNIFIED", "US": "ULTRASOUND", "VOL": "VOLUME",
    "WH": "WHOLE", "MICRO": "MICROSCOPY", "TOMO": "TOMOSYNTHESIS", "PROJ": "PROJECTION",
    "XRAY": "XRAY", "X": "XRAY", "RAY": "", "QA": "QUALITY", "LUT": "LUT",
}


def words(keyword):
    """The words of a CamelCase keyword, upper case, without a final
    "Sequence"."""
    parts = [p.upper() for p in _WORD.findall(keyword)]
    if parts and parts[-1] == "SEQUENCE":
        parts.pop()
    return parts


def snake(keyword):
    name = "_".join(words(keyword))
    return "_" + name if name[:1].isdigit() else name


def short(keyword):
    """The name of a keyword with the usual abbreviation of Referenced."""
    parts = words(keyword)
    parts = ["REF" if p == "REFERENCED" else p for p in parts]
    name = "_".join(parts)
    return "_" + name if name[:1].isdigit() else name


def _norm(tokens):
    out = []
    for token in tokens:
        token = _LONG.get(token, token)
        if not token or token in ("SEQUENCE", "MACRO", "CODE"):
            continue
        if token.endswith("S") and len(token) > 3 and not token.endswith("SS"):
            token = token[:-1]
        out.append(token)
    return tuple(out)


def normal_form(name):
    return _norm([t for t in name.strip("_").split("_") if t])


class Namer:
    """Gives each item a name, deterministically."""

    def __init__(self, listed):
        self.listed = list(listed)
        self.by_form = {}
        for name in self.listed:
            self.by_form.setdefault(normal_form(name), []).append(name)
        self.taken = {}

    def listed_for(self, tokens):
        return self.by_form.get(_norm(tokens), [])

    def candidates(self, usages):
        """Names from the list that read as one of the usages: the sequence's
        words, then the sequence's words with _IN_ and its context."""
        out = []
        for keyword, context in usages:
            for name in self.listed_for(words(keyword)):
                if name not in out:
                    out.append(name)
        for keyword, context in usages:
            if context:
                for name in self.listed_for(words(keyword) + ["IN"] + words(context)):
                    if name not in out:
                        out.insert(0, name)
        return out

    def assign(self, item, usages, fixed=None):
        """Picks the name of one item; items are asked in order of priority."""
        if fixed:
            self.taken[fixed] = item
            return fixed
        for name in self.candidates(usages):
            if name not in self.taken:
                self.taken[name] = item
                return name
        keyword, context = usages[0] if usages else ("Item", "")
        base = short(keyword) or "ITEM"
        options = [base]
        if context:
            options.append(f"{base}_IN_{short(context)}")
        for option in options:
            if option not in self.taken:
                self.taken[option] = item
                return option
        number = 2
        while f"{options[-1]}_{number}" in self.taken:
            number += 1
        name = f"{options[-1]}_{number}"
        self.taken[name] = item
        return name
