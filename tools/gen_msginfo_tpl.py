"""Readers of the DICOM standard tables of dicom3tools (BSD-style licence,
see qv3msg/NOTICE): the data dictionary, the module and macro templates,
the composite IOD templates, the value sets, the condition definitions and
the SOP class list.  Part of tools/gen_msginfo.py."""
import pathlib
import re

_PAIR = re.compile(r'([A-Za-z]+)="([^"]*)"')


def _pairs(line):
    """The key="value" pairs of one template line, in order, comment cut."""
    text = line.split("#", 1)[0]
    return _PAIR.findall(text)


class DictEntry:
    __slots__ = ("tag", "vr", "vm", "keyword", "name", "retired")

    def __init__(self, tag, vr, vm, keyword, name, retired):
        self.tag, self.vr, self.vm = tag, vr, vm
        self.keyword, self.name, self.retired = keyword, name, retired


def read_dictionary(path):
    """elmdict/dicom3.tpl: keyword -> DictEntry and tag -> DictEntry.  The
    'xx' of repeating groups (50xx, 60xx) and of a few elements reads as 00."""
    by_keyword, by_tag = {}, {}
    line_re = re.compile(r"^\(([0-9A-Fa-fx]{4}),([0-9A-Fa-fx]{4})\)\s+(.*)$")
    for line in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
        m = line_re.match(line)
        if not m:
            continue
        fields = dict(_pairs(m.group(3)))
        group = int(m.group(1).replace("x", "0"), 16)
        element = int(m.group(2).replace("x", "0"), 16)
        tag = group << 16 | element
        entry = DictEntry(tag, fields.get("VR", "UN"), fields.get("VM", "1"),
                          fields.get("Keyword", ""), fields.get("Name", ""),
                          fields.get("VERS", "") == "RET")
        if entry.keyword and entry.keyword not in by_keyword:
            by_keyword[entry.keyword] = entry
        by_tag.setdefault(tag, entry)
    return by_keyword, by_tag


# --- modules and macros ------------------------------------------------------

class TplAttr:
    """One Name= or Sequence= line of a module or macro; a sequence holds the
    lines of its items in `body`."""

    def __init__(self, fields, is_sequence):
        self.fields = fields
        self.keyword = (fields.get("Name") or fields.get("Sequence") or "").strip()
        self.type = fields.get("Type", "3")
        self.condition = fields.get("Condition")
        self.no_condition = "NoCondition" in fields
        self.mbpo = fields.get("mbpo", "").lower() == "true"
        self.vm = fields.get("VM")
        self.is_sequence = is_sequence
        self.body = [] if is_sequence else None
        # Value sets: (selector or None, kind 'E'/'D', set name, value kind)
        self.value_sets = []
        for key, kind, vkind in (("StringEnumValues", "E", "string"),
                                 ("StringDefinedTerms", "D", "string"),
                                 ("BinaryEnumValues", "E", "binary"),
                                 ("TagEnumValues", "E", "tag")):
            if key in fields:
                selector = fields.get("ValueSelector")
                self.value_sets.append((None if selector is None else int(selector),
                                        kind, fields[key], vkind))


class TplInvoke:
    """An InvokeMacro= line."""

    def __init__(self, fields):
        self.macro = fields["InvokeMacro"]
        self.condition = fields.get("Condition")
        self.type = fields.get("Type")


class TplVerify:
    """A Verify= line that adds value sets to an attribute declared before."""

    def __init__(self, fields):
        self.keyword = fields["Verify"]
        self.condition = fields.get("Condition")
        self.value_sets = TplAttr(fields, False).value_sets


def read_modules(paths):
    """module/*.tpl: (modules, macros), each name -> list of body lines."""
    modules, macros = {}, {}
    for path in paths:
        stack = None
        for raw in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
            pairs = _pairs(raw)
            if not pairs:
                word = raw.split("#", 1)[0].strip()
                if word in ("MacroEnd", "ModuleEnd"):
                    stack = None
                elif word == "SequenceEnd" and stack:
                    stack.pop()
                continue
            key = pairs[0][0]
            fields = dict(pairs)
            if key == "DefineMacro":
                body = []
                macros.setdefault(fields["DefineMacro"], body)
                stack = [body]
            elif key == "Module":
                body = []
                modules.setdefault(fields["Module"], body)
                stack = [body]
            elif stack is None:
                continue
            elif key == "Name":
                stack[-1].append(TplAttr(fields, False))
            elif key == "Sequence":
                attr = TplAttr(fields, True)
                stack[-1].append(attr)
                stack.append(attr.body)
            elif key == "InvokeMacro":
                stack[-1].append(TplInvoke(fields))
            elif key == "Verify":
                stack[-1].append(TplVerify(fields))
    return modules, macros


# --- composite IODs ------------------------------------------------------------

class IodModule:
    def __init__(self, fields, entity):
        self.name = fields["Module"]
        self.usage = fields.get("Usage", "M")
        self.condition = fields.get("Condition")
        self.entity = entity


class Iod:
    def __init__(self, fields):
        self.name = fields["CompositeIOD"]
        self.condition = fields.get("Condition")
        self.profile = fields.get("Profile")
        self.modules = []


def read_iods(paths):
    """iodcomp/*.tpl: IOD name -> Iod (profiles of an IOD are kept apart)."""
    iods = {}
    for path in paths:
        iod, entity = None, None
        for raw in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
            pairs = _pairs(raw)
            if not pairs:
                continue
            fields = dict(pairs)
            key = pairs[0][0]
            if key == "CompositeIOD":
                iod = Iod(fields)
                iods[iod.name] = iod
            elif key == "InformationEntity":
                entity = fields["InformationEntity"]
            elif key == "Module" and iod is not None:
                iod.modules.append(IodModule(fields, entity))
    return iods


# --- value sets ------------------------------------------------------------------

def read_value_sets(paths):
    """strval/*.tpl, binval.tpl, tagval.tpl: set name -> list of value texts.
    Binary values read as decimal numbers, tags as group << 16 | element in
    decimal, which is how the library reads numbers of those VRs."""
    sets = {}
    head = re.compile(r'^(StringValues|BinaryValues|TagValues)="([^"]+)"\s*\{')
    for path in paths:
        current = None
        for raw in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
            line = raw.split("#", 1)[0].strip()
            m = head.match(line)
            if m:
                kind, name = m.groups()
                current = (kind, sets.setdefault(name, []))
                continue
            if current is None:
                continue
            if line.startswith("}"):
                current = None
                continue
            if not line:
                continue
            value = line.rstrip(",").split("=", 1)[0].strip()
            if not value:
                continue
            kind, values = current
            if kind == "BinaryValues":
                value = str(int(value, 0))
            elif kind == "TagValues":
                group, element = (int(p, 0) for p in value.split(","))
                value = str(group << 16 | element)
            if value not in values:
                values.append(value)
    return sets


# --- conditions --------------------------------------------------------------------

class CondTerm:
    def __init__(self, fields):
        self.fields = fields
        self.element = fields.get("Element")
        self.operator = fields.get("Operator", "Or")
        self.negate = fields.get("Modifier") == "Not"


def read_conditions(path):
    """condn.tpl: condition name -> list of CondTerm."""
    conditions = {}
    current = None
    for raw in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
        pairs = _pairs(raw)
        word = raw.split("#", 1)[0].strip()
        if word == "ConditionEnd":
            current = None
            continue
        if not pairs:
            continue
        if pairs[0][0] == "Condition":
            current = conditions.setdefault(pairs[0][1], [])
            continue
        if current is not None:
            current.append(CondTerm(dict(pairs)))
    return conditions


# --- SOP classes ----------------------------------------------------------------------

class SopClass:
    def __init__(self, fields):
        self.name = fields["Name"]
        self.desc = fields.get("Desc", "")
        self.uid = fields["Uid"]
        self.kind = fields.get("Type", "Class")
        self.record = fields.get("DirectoryRecord")


def read_sop_classes(path):
    out = []
    for raw in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
        fields = dict(_pairs(raw))
        if "Uid" in fields and "Name" in fields:
            out.append(SopClass(fields))
    return out
