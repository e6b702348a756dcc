"""Expands the modules and macros of the standard's tables into attribute
dicts: value representations from the data dictionary, types, conditions
mapped onto the library's condition names, value sets per value number, and
sequences whose items are interned in an ItemTable.  Part of
tools/gen_msginfo.py."""
import gen_msginfo_condition_trees as condition_trees
import gen_msginfo_tpl as tpl
from gen_msginfo_model import KNOWN_VRS, VALUE_VRS, Attr, merge_attr, merge_sets

# The entry of a conditional attribute whose condition the tables give only
# in words.
UNSPECIFIED_CONDITION = condition_trees.NO_CONDITION


class Standard:
    """The standard's tables, loaded once."""

    def __init__(self, root):
        d3 = root / "dicom3tools-standard"
        self.by_keyword, self.by_tag = tpl.read_dictionary(d3 / "elmdict" / "dicom3.tpl")
        self.modules, self.macros = tpl.read_modules(sorted((d3 / "module").glob("*.tpl")))
        self.iods = tpl.read_iods(sorted((d3 / "iodcomp").glob("*.tpl")))
        self.value_sets = tpl.read_value_sets(
            sorted((d3 / "strval").glob("*.tpl")) + [d3 / "binval.tpl", d3 / "tagval.tpl"])
        self.conditions = tpl.read_conditions(d3 / "condn.tpl")
        self.sop_classes = tpl.read_sop_classes(d3 / "sopcl.tpl")
        self.compiler = condition_trees.Compiler(
            self, condition_trees.read_condition_trees(d3 / "condn.tpl"))

    def tag_of(self, keyword):
        entry = self.by_keyword.get(keyword)
        return entry.tag if entry else None

    def entry(self, keyword):
        return self.by_keyword.get(keyword)

    def condition(self, name, mbpo):
        """The name of the library's table entry for a condition of the
        tables."""
        if not name:
            return self.compiler.cannot_tell_entry(UNSPECIFIED_CONDITION)
        if name in ("Always", "Never"):
            answer = condition_trees.HOLDS if name == "Always" else condition_trees.DOES_NOT_HOLD
            return self.compiler.bind(condition_trees.lit(answer), name, mbpo)
        terms = [t.fields for t in self.conditions.get(name, [])]
        return self.compiler.condition(name, mbpo, terms)

    def module_condition(self, module, body):
        """The entry of "the module is there" for a module of usage U that
        the tables give no condition: one of its own attributes is."""
        name = f"NeedModule{module}"
        tree = condition_trees.Group()
        for line in body:
            if isinstance(line, tpl.TplAttr) and self.tag_of(line.keyword) is not None:
                tree.terms.append(condition_trees.Test({"Element": line.keyword,
                                                        "ElementPresent": ""}))
        self.compiler.trees.setdefault(name, tree)
        return self.compiler.condition(name, True, [])

    def combined_condition(self, module, own, mbpo):
        return self.compiler.combine(module, own, mbpo)


def canonical_vr(vr):
    """One VR of the dictionary's VR text ("US or SS" and "XS" read as US,
    "OW/OB" as OW); VRs the library does not know (the 64-bit OV, SV, UV)
    read as UN."""
    first = vr.replace("/", " ").replace("\\", " ").split()[0] if vr else "UN"
    if first == "XS":
        first = "US"
    return first if first in KNOWN_VRS else "UN"


def vm_max(vm):
    """Largest value multiplicity of a VM text, None for "n"."""
    high = vm.split("-")[-1]
    return int(high) if high.isdigit() else None


class Expander:
    """Expands module and macro bodies.  `wrap` is the condition of an
    enclosing conditional module or macro invocation: its Type 1 and 2
    attributes become 1C and 2C under that condition."""

    def __init__(self, standard, items, iod_condition=None):
        self.std = standard
        self.items = items
        self.iod_condition = iod_condition
        self.missing = set()
        self.active = {}  # sequence line being expanded -> placeholder of its item
        # Enumerated values that hold under a condition, of the attributes
        # of the data set itself (not of items): (tag, condition of the
        # tables, values).
        self.value_rules = []
        self.nesting = 0

    def body(self, lines, wrap=None, context="", out=None):
        attrs = {} if out is None else out
        declared = {}
        for line in lines:
            if isinstance(line, tpl.TplInvoke):
                macro = self.std.macros.get(line.macro)
                if macro is None:
                    self.missing.add(line.macro)
                    continue
                inner = wrap
                if line.condition:
                    inner = self.std.condition(line.condition, True)
                self.body(macro, inner, context, attrs)
            elif isinstance(line, tpl.TplVerify):
                if line.condition and line.condition != self.iod_condition:
                    self._add_rule(declared.get(line.keyword), line)
                    continue
                attr = declared.get(line.keyword)
                if attr is not None and line.value_sets:
                    self._add_sets(attr, line.value_sets)
            else:
                attr = self.attribute(line, wrap, context)
                if attr is not None:
                    declared[line.keyword] = attr
                    merge_attr(self.items, attrs, attr)
                    declared[line.keyword] = attrs[attr.tag]
        return attrs

    def attribute(self, line, wrap, context):
        entry = self.std.entry(line.keyword)
        if entry is None:
            self.missing.add(line.keyword)
            return None
        vr = "SQ" if line.is_sequence else canonical_vr(entry.vr)
        type_ = line.type if line.type in ("1", "1C", "2", "2C", "3") else "3"
        cond = None
        if type_ in ("1C", "2C"):
            in_words = condition_trees.CONDITION_IN_WORDS.get(line.keyword)
            if line.no_condition and in_words:
                cond = self.std.condition(in_words, True)
            else:
                cond = self.std.condition(None if line.no_condition else line.condition,
                                          line.mbpo)
        if wrap is not None and type_ in ("1", "2"):
            type_, cond = type_ + "C", wrap
        elif wrap is not None and cond is not None and cond != wrap:
            # Required under its own condition, and only when its module or
            # macro is there.
            cond = self.std.combined_condition(wrap, cond, line.mbpo)
        attr = Attr(entry.tag, vr, line.vm or entry.vm, type_, cond, line.keyword)
        self._add_sets(attr, line.value_sets)
        if line.is_sequence:
            attr.sets = {}
            placeholder = self.active.get(id(line))
            if placeholder is not None:
                attr.items = [placeholder]
                self.items.recursive.add(line.keyword)
                return attr
            placeholder = self.items.reserve()
            self.active[id(line)] = placeholder
            self.nesting += 1
            inner = self.body(line.body, None, line.keyword)
            self.nesting -= 1
            del self.active[id(line)]
            item = self.items.intern(inner, (line.keyword, context))
            self.items.resolve(placeholder, item)
            attr.items = [item]
        return attr

    def _add_rule(self, attr, line):
        """A Verify line's enumerated values for all values of an attribute of
        the data set, under the line's condition."""
        if attr is None or self.nesting or attr.vr not in VALUE_VRS:
            return
        for selector, kind, name, _ in line.value_sets:
            values = self.std.value_sets.get(name)
            if selector is None and kind == "E" and values:
                rule = (attr.tag, line.condition, tuple(values))
                if rule not in self.value_rules:
                    self.value_rules.append(rule)

    def _add_sets(self, attr, value_sets):
        if attr.vr not in VALUE_VRS:
            return
        for selector, kind, name, _ in value_sets:
            values = self.std.value_sets.get(name)
            if not values:
                continue
            number = 0 if selector is None else selector + 1
            attr.sets = merge_sets(attr.sets, {number: (kind, list(values))})
