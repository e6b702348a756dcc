"""Names of items.  An item is named after the sequence that holds it: its
keyword without "Sequence" in upper case with underscores (ReferencedImage-
Sequence gives REFERENCED_IMAGE).  Where one of the names the library lists
reads as the same words (abbreviations expanded: REF_IMAGE), that name is
taken; where several items would take one name, the item used most often
keeps it and the others add their context (_IN_ and the module or the
enclosing sequence) or a number.  Part of tools/gen_msginfo.py."""
import re

_WORD = re.compile(r"Hl7|\d+[A-Z](?![a-z])|[A-Z]+(?=[A-Z][a-z])|[A-Z][a-z]+|[A-Z]+|[a-z]+|\d+")
# Spellings of the keywords that read as one word in the listed names.
_RESPELL = (("XRay", "Xray"), ("Multienergy", "MultiEnergy"), ("RTROI", "RtRoi"),
            ("HL7v2", "Hl7"), ("HL7", "Hl7"), ("VOILUT", "VoiLut"), ("XAXRF", "XaXrf"),
            ("MRFOV", "MrFov"), ("NMPET", "NmPet"), ("TwoDimensional", "2D"),
            ("ThreeDimensional", "3D"), ("IDs", "Ids"), ("UIDs", "Uids"))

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
    "IV": "INTRAVASCULAR", "IVOCT": "INTRAVASCULAR OCT", "EV": "EQUIVALENT",
    "ADMIN": "ADMINISTRATION", "REG": "REGISTRATION", "CONTAINING": "CONTAIN",
    "PHOTO": "PHOTOGRAPHY", "PR": "PRIMITIVE", "TRIGGER": "SYNCHRONIZATION",
    "STRUCT": "STRUCTURED", "DOC": "DOCUMENT",
    "NORMALS": "NORMAL", "UPS": "UNIFIED", "US": "ULTRASOUND", "VOL": "VOLUME",
    "WH": "WHOLE", "MICRO": "MICROSCOPY", "TOMO": "TOMOSYNTHESIS", "PROJ": "PROJECTION",
    "XRAY": "XRAY", "X": "XRAY", "RAY": "", "QA": "QUALITY", "LUT": "LUT",
}


def words(keyword):
    """The words of a CamelCase keyword, upper case, without a final
    "Sequence"."""
    for old, new in _RESPELL:
        keyword = keyword.replace(old, new)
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


_DROP = {"SEQUENCE", "MACRO", "CODE", "OF", "THE", "ITEM"}


def _norm(tokens):
    """Tokens with abbreviations expanded, filler words dropped and plurals
    made singular, joined: names compare as these texts."""
    out = []
    for token in tokens:
        for word in _LONG.get(token, token).split():
            if word in _DROP:
                continue
            if word.endswith("S") and len(word) > 3 and not word.endswith("SS"):
                word = word[:-1]
            out.append(word)
    return "".join(out)


def _sorted_norm(tokens):
    return tuple(sorted(_norm([t]) for t in tokens if _norm([t])))


def name_tokens(name):
    return [t for t in name.strip("_").split("_") if t]


def normal_form(name):
    return _norm(name_tokens(name))


class Namer:
    """Gives each item a name, deterministically."""

    def __init__(self, listed):
        self.listed = list(listed)
        self.by_form = {}
        self.by_sorted = {}
        for name in self.listed:
            self.by_form.setdefault(normal_form(name), []).append(name)
            self.by_sorted.setdefault(_sorted_norm(name_tokens(name)), []).append(name)
        self.taken = {}
        # Names that add a context: BASE_IN_CONTEXT.
        self.in_context = {}
        for name in self.listed:
            if "_IN_" in name:
                base, where = name.split("_IN_", 1)
                self.in_context[name] = (normal_form(base), normal_form(where))

    def listed_for(self, tokens):
        return self.by_form.get(_norm(tokens), [])

    def candidates(self, usages):
        """Names from the list that read as one of the usages: first a name
        of the sequence's words with _IN_ and words of its context, then the
        sequence's words, then the same words in another order, without
        LEFT or RIGHT, or with a word that begins a word of the context."""
        exact, context_names, loose = [], [], []
        for keyword, context in usages:
            parts = words(keyword)
            exact += self.listed_for(parts)
            loose += self.by_sorted.get(_sorted_norm(parts), [])
            loose += self.listed_for([p for p in parts if p not in ("LEFT", "RIGHT")])
            if not context:
                continue
            base, where = _norm(parts), _norm(words(context))
            for name, (listed_base, listed_where) in self.in_context.items():
                if listed_base == base and listed_where and listed_where in where:
                    context_names.append(name)
            context_words = words(context)
            for name in self.listed:
                tokens = name_tokens(name)
                if len(tokens) > 1 and normal_form("_".join(tokens[:-1])) == base and any(
                        w.startswith(tokens[-1]) for w in context_words):
                    context_names.append(name)
        out = []
        for name in context_names + exact + loose:
            if name not in out:
                out.append(name)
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
