"""The conditions of the standard's tables (dicom3tools condn.tpl) as
expression trees, and their translation into the library's table of named
conditions.  Part of tools/gen_msginfo.py.

A condition of the tables is a list of terms joined left to right by "Or"
(the default) and "And", without precedence, onto "does not hold" (so a
first term joined by "And" leaves the rest alone); a term is one test of an
attribute (presence, a value, a value of the root object, a tag among the
values ...) or a parenthesised group, either one negated by Modifier="Not".
The operator and modifier of a group stand on the line that closes it.

Each condition becomes one entry of the library's table:
- the entry of the same meaning where the library's list has one;
- an entry of a generic condition with its argument, for a single test;
- an entry of the combining condition, whose argument joins entries by name
  with "&" (and), "|" (or) and "!" (not), left to right as the tables do,
  with parentheses; the literal 2 stands for a test the library cannot make
  ("cannot tell"), and 0 and 1 for the answers of Never and Always.
A condition that no test of the tables describes (the tables say the rule
only in words) is bound to the default condition, which answers "cannot
tell", unless the library decides it with a function of its own
(DECIDED_IN_CODE)."""
import pathlib
import re

import gen_msginfo_conditions as conditions

# The name of the tables for a conditional attribute whose condition they
# do not give.
NO_CONDITION = "NoCondition"

# Conditions the tables give only in words that the data set still decides:
# the library has a function of the same name for each.
DECIDED_IN_CODE = {
    # A value of a text attribute holds a byte outside the default
    # repertoire (or an escape, which starts a code extension).
    "ExtendedCharacterSetUsed",
}

# Attributes the tables mark conditional without giving the condition, whose
# condition the standard's text gives and the data set decides: keyword ->
# condition of DECIDED_IN_CODE.  Specific Character Set of the SOP Common
# module is required where an expanded or replacement character set is used;
# a set named while the values keep to the default repertoire is allowed.
CONDITION_IN_WORDS = {
    "SpecificCharacterSet": "ExtendedCharacterSetUsed",
}

_PAIR = re.compile(r'([A-Za-z]+)="([^"]*)"')

CANNOT_TELL, DOES_NOT_HOLD, HOLDS = "2", "0", "1"
# The generic conditions copy their argument into a buffer of this many
# bytes, terminator included.
ARGUMENT_LIMIT = 256
# Names of entries made here are cut to about this length (a list of values
# ends "_OR_MORE"); the argument says the rest.
NAME_LIMIT = 96


class Test:
    """One term that tests an attribute: `fields` are the key="value" pairs
    of its line."""

    def __init__(self, fields):
        self.fields = fields
        self.negate = fields.get("Modifier") == "Not"
        self.operator = fields.get("Operator", "Or")


class Group:
    """A parenthesised list of terms (the whole condition is one too)."""

    def __init__(self):
        self.terms = []
        self.negate = False
        self.operator = "Or"


def read_condition_trees(path):
    """condn.tpl: condition name -> Group."""
    trees = {}
    stack = None
    for raw in pathlib.Path(path).read_text(encoding="latin-1").splitlines():
        text = raw.split("#", 1)[0].strip()
        if not text:
            continue
        pairs = _PAIR.findall(text)
        if text == "ConditionEnd":
            stack = None
        elif pairs and pairs[0][0] == "Condition":
            stack = [Group()]
            trees[pairs[0][1]] = stack[0]
        elif stack is None:
            continue
        elif text.startswith("("):
            stack.append(Group())
        elif text.startswith(")"):
            group = stack.pop()
            fields = dict(pairs)
            group.negate = fields.get("Modifier") == "Not"
            group.operator = fields.get("Operator", "Or")
            stack[-1].terms.append(group)
        elif pairs:
            stack[-1].terms.append(Test(dict(pairs)))
    return trees


def _snake(text):
    return re.sub(r"[^A-Z0-9]+", "_", text.upper()).strip("_")


class Compiler:
    """Turns conditions of the tables into entries of the library's table.
    `entries` collects the entries made here, in the order they were made:
    (name, check, argument, present-otherwise), the form of
    gen_msginfo_conditions.CONDITIONS."""

    def __init__(self, standard, trees):
        self.std = standard
        self.trees = trees
        self.uid_of_class = {}
        for sop in standard.sop_classes:
            self.uid_of_class.setdefault(sop.name, sop.uid)
        self.known = {entry[0]: entry for entry in conditions.CONDITIONS}
        self.by_meaning = {}      # (check, argument, flag) -> name
        for name, check, argument, present in conditions.CONDITIONS:
            if check not in ("SPECIFIC", "DEFAULT"):
                self.by_meaning.setdefault((check, argument, present), name)
        self.entries = []
        self.made = {}            # (condition name, mbpo) -> entry name
        self.cannot_tell = set()  # entry names bound to the default condition
        self.unsupported = {}     # kind of test -> count of conditions

    # --- entries ---------------------------------------------------------------

    def _taken(self, name):
        return name in self.known or any(e[0] == name for e in self.entries)

    def entry(self, check, argument, present, name):
        """The name of the entry (check, argument, flag): an entry of the
        library's list with that meaning, else a new one named `name` (made
        unique)."""
        key = (check, argument, present)
        found = self.by_meaning.get(key)
        if found:
            return found
        if not present and check != "Combination":
            # An entry with the flag serves too: its flag matters only to an
            # attribute that names it, and where a combination names it, it
            # is only asked.
            found = self.by_meaning.get((check, argument, True))
            if found:
                return found
        if check != "Combination" and len(argument) >= ARGUMENT_LIMIT:
            raise SystemExit(f"{name}: argument too long for the generic conditions")
        if check != "Combination" and len(name) > NAME_LIMIT:
            name = name[:NAME_LIMIT].rsplit("_OR_", 1)[0] + "_OR_MORE"
        unique, n = name, 2
        while self._taken(unique):
            unique, n = f"{name}_{n}", n + 1
        self.entries.append((unique, check, argument, present))
        self.by_meaning[key] = unique
        return unique

    # --- tests ---------------------------------------------------------------------

    def _tag(self, keyword):
        tag = self.std.tag_of(keyword)
        return None if tag is None else f"{tag:08X}"

    def _unsupported(self, kind):
        self.unsupported[kind] = self.unsupported.get(kind, 0) + 1
        return lit(CANNOT_TELL)

    def _value_is(self, t, values, chain):
        """The entry for "the first value is one of `values`" (chain: the
        attribute is searched in the object, then its parents); a list too
        long for the argument buffer of the generic conditions is split into
        lists joined by "or"."""
        where = "IN_CHAIN_" if chain else ""
        if len(";".join([t] + list(values))) >= ARGUMENT_LIMIT and len(values) > 1:
            half = len(values) // 2
            return either(self._value_is(t, values[:half], chain),
                          self._value_is(t, values[half:], chain))
        if len(values) == 1:
            check = "ValueIsInChain" if chain else "ValueIs"
            return ref(self.entry(check, f"{t};{values[0]}", False,
                                  f"A{t}_{where}IS_{_snake(values[0])}"))
        check = "ValueIsOneOfInChain" if chain else "ValueIsOneOf"
        return ref(self.entry(check, ";".join([t] + list(values)), False,
                              f"A{t}_{where}IS_" + "_OR_".join(_snake(v) for v in values)))

    def _has_value(self, t):
        return ref(self.entry("HasValue", t, False, f"A{t}_HAS_VALUE"))

    def _present(self, t):
        """In the object with at least one value, a zero-length one too."""
        return negation(ref(self.entry("NotPresent", t, False, f"A{t}_NOT_PRESENT")))

    def _nonzero(self, t):
        return ref(self.entry("IntValueNonZero", t, False, f"A{t}_IS_NON_ZERO"))

    def _int_is(self, t, n):
        return ref(self.entry("IntValueIs", f"{t};{n}", False, f"A{t}_IS_{n}"))

    def _constant_uid(self, constant):
        if not constant.endswith("SOPClassUID"):
            return None
        return self.uid_of_class.get(constant[: -len("SOPClassUID")])

    def _compared_value(self, fields):
        """(value, searched in the chain) of a test of a text value, or None."""
        for key, chain in (("StringValue", False), ("StringValueFromRootAttribute", True),
                           ("StringConstantFromRootAttribute", True), ("StringConstant", False)):
            if key in fields:
                value = fields[key]
                if key.startswith("StringConstant"):
                    value = self._constant_uid(value)
                return (value, chain) if value is not None else None
        return None

    def test(self, fields):
        """The expression of one test, not negated."""
        t = self._tag(fields.get("Element", ""))
        if t is None:
            return self._unsupported("unknown attribute")
        selector = fields.get("ValueSelector")
        in_item = self._in_item_test(t, fields)
        if in_item is not None:
            return in_item
        enclosing = self._enclosing_test(t, fields)
        if enclosing is not None:
            return enclosing
        qualifiers = [k for k in fields if k.startswith(("ElementPresentIn", "ElementPresentAbove",
                                                         "StringValueAbove"))]
        if qualifiers:
            return self._unsupported(qualifiers[0])
        if "ElementPresent" in fields:
            return self._present(t)
        if "ValuePresent" in fields or "SequenceHasItems" in fields:
            return self._has_value(t)
        compared = self._compared_value(fields)
        if compared is not None:
            value, chain = compared
            if selector not in (None, "0"):
                return self._selected_value(t, selector, [value])
            if chain:
                return self._value_is(t, [value], True)
            # A value test of an attribute that is not there does not hold.
            return both(self._has_value(t), self._value_is(t, [value], False))
        if "BinaryValue" in fields and selector in (None, "0"):
            return self._binary(t, fields["BinaryValue"])
        if "TagValue" in fields:
            try:
                group, element = (int(p, 0) for p in fields["TagValue"].split(","))
            except ValueError:
                return self._unsupported("TagValue")
            target = f"{group << 16 | element:08X}"
            return ref(self.entry("ValuesIncludeTag", f"{t};{target}", False,
                                  f"A{t}_INCLUDES_{target}"))
        kind = next((k for k in fields if k not in ("Element", "Operator", "Modifier",
                                                     "ValueSelector")), "?")
        return self._unsupported(kind)

    # Where the tables look into items, and how the argument says it.
    IN_ITEM = (("ElementPresentWithin", "OBJECT", "ANY"),
               ("ElementPresentInPathFromRoot", "ROOT", "ANY"),
               ("ElementPresentInPathFromRootFirstItem", "ROOT", "FIRST"),
               ("SequencePresentInPathFromRootHasItems", "ROOT", "ANY"),
               ("SequencePresentInPathFromRootFirstItemHasItems", "ROOT", "FIRST"))

    def _in_item(self, t, sequence_keyword, where, which, values=()):
        """The attribute in an item of a sequence (of the object or of the
        root object): there, or with a first value that is one of the texts
        (a long list is split into lists joined by "or", each after the test
        that the attribute is there at all)."""
        sequence = self._tag(sequence_keyword)
        if sequence is None:
            return self._unsupported("unknown sequence")
        argument = f"{t};{sequence};{where};{which}"
        name = (f"A{t}_IN_{'FIRST' if which == 'FIRST' else 'AN'}_ITEM_OF_"
                f"{'ROOT_' if where == 'ROOT' else ''}A{sequence}")
        there = ref(self.entry("PresentInItem", argument, False, name))
        if not values:
            return there
        if any(";" in v for v in values):
            return self._unsupported("value in an item")
        lists, current = [], []
        for value in values:
            if current and len(";".join([argument] + current + [value])) >= ARGUMENT_LIMIT:
                lists.append(current)
                current = []
            current.append(value)
        lists.append(current)
        node = None
        for part in lists:
            test = ref(self.entry("PresentInItem", ";".join([argument] + part), False,
                                  f"{name}_IS_" + "_OR_".join(_snake(v) for v in part)))
            node = test if node is None else either(node, test)
        return node if len(values) == 1 else both(there, node)

    def _in_item_test(self, t, fields):
        """The test of an attribute in items, or None when it is no such."""
        for key, where, which in self.IN_ITEM:
            if key in fields:
                if fields.get("ValueSelector") not in (None, "0") or any(
                        k in fields for k in ("BinaryValue", "TagValue",
                                              "StringValueFromRootAttribute")):
                    return self._unsupported("value in an item")
                values = [fields["StringValue"]] if "StringValue" in fields else []
                return self._in_item(t, fields[key], where, which, values)
        return None

    def _selected_value(self, t, selector, values):
        if t == "00080008" and selector in ("2", "3"):
            check = "ImageTypeValue3Is" if selector == "2" else "ImageTypeValue4Is"
            return ref(self.entry(check, ";".join(values), False,
                                  f"A00080008_VAL{int(selector) + 1}_IS_" +
                                  "_OR_".join(_snake(v) for v in values)))
        if t == "00089007" and selector == "3" and len(values) == 1:
            return ref(self.entry("FrameTypeValue4Is", values[0], False,
                                  f"A00089007_VAL4_IS_{_snake(values[0])}"))
        # Any value ("*"), or the value at a position the tables count from
        # 0, of the object's own attribute.
        if selector == "*" or selector.isdigit():
            number = "*" if selector == "*" else str(int(selector) + 1)
            which = "ANY" if selector == "*" else f"VAL{number}"
            argument = ";".join([t, number] + list(values))
            if len(argument) >= ARGUMENT_LIMIT:
                return self._unsupported(f"ValueSelector={selector}")
            return ref(self.entry("SelectedValueIs", argument, False,
                                  f"A{t}_{which}_IS_" + "_OR_".join(_snake(v) for v in values)))
        return self._unsupported(f"ValueSelector={selector}")

    # Tests of an attribute of the objects that enclose the object (its
    # parents, nearest first) or of the root object, and how the argument
    # says where.
    ENCLOSING = (("ElementPresentAbove", "ABOVE", False), ("StringValueAbove", "ABOVE", True),
                 ("ElementPresentInRoot", "ROOT", False), ("StringValueFromRoot", "ROOT", True))

    def _enclosing_test(self, t, fields):
        """The test of an attribute of an enclosing object, or None when it is
        no such."""
        for key, where, compares in self.ENCLOSING:
            if key in fields:
                if fields.get("ValueSelector") not in (None, "0"):
                    return self._unsupported(key)
                if not compares:
                    return ref(self.entry("InEnclosing", f"{t};{where}", False,
                                          f"A{t}_PRESENT_{where}"))
                value = fields[key]
                return ref(self.entry("InEnclosing", f"{t};{where};{value}", False,
                                      f"A{t}_{where}_IS_{_snake(value)}"))
        return None

    def _binary(self, t, text):
        """A comparison of the first value as a number.  The attributes the
        tables compare are counts, sizes and codes, never negative, so the
        comparisons with 0 and 1 are made of "is N" and "is not 0"."""
        m = re.fullmatch(r"\s*(==|!=|>=|<=|>|<)\s*(-?\d+)\s*", text)
        if not m:
            return self._unsupported("BinaryValue")
        operator, number = m.group(1), int(m.group(2))
        present = self._has_value(t)
        if operator == "==":
            return both(present, self._int_is(t, number))
        if operator == "!=":
            return negation(both(present, self._int_is(t, number)))
        if (operator, number) in ((">", 0), (">=", 1)):
            return both(present, self._nonzero(t))
        if (operator, number) == (">", 1):
            if t == "00280002":
                return ref("A00280002_GREATER_THAN_1")
            return both(both(present, self._nonzero(t)), negation(self._int_is(t, 1)))
        if (operator, number) in (("<", 1), ("<=", 0)):
            return both(present, negation(self._nonzero(t)))
        if (operator, number) == ("<=", 1):
            return both(present, either(negation(self._nonzero(t)), self._int_is(t, 1)))
        return self._unsupported(f"BinaryValue {operator} {number}")

    # --- trees -------------------------------------------------------------------

    def expression(self, group):
        """The expression of a group: its terms folded left to right onto
        "does not hold", each by its own operator, the first one too (a
        first term joined by "and" leaves the whole to the terms after it,
        which the tables use to make a condition of a module of usage U).  Tests
        of one attribute's first value joined by "or" (or negated and joined
        by "and") are read as one test of a list of values, where the fold
        allows it."""
        terms = list(group.terms)
        node = None
        i = 0
        while i < len(terms):
            term = terms[i]
            run = self._value_run(terms, i)
            if len(run) > 1:
                part = self._list_test(terms, run)
                i = run[-1] + 1
            else:
                part = self.test(term.fields) if isinstance(term, Test) else self.expression(term)
                if term.negate:
                    part = negation(part)
                i += 1
            if node is None:
                node = lit(DOES_NOT_HOLD)
            node = both(node, part) if term.operator == "And" else either(node, part)
        return lit(CANNOT_TELL) if node is None else node

    def _run_key(self, term):
        """What tests of a list of values share: attribute, chain, value number."""
        if not isinstance(term, Test):
            return None
        f = term.fields
        if self._tag(f.get("Element", "")) is None:
            return None
        for key, _, _ in self.IN_ITEM:
            if key in f:
                if "StringValue" not in f or f.get("ValueSelector") not in (None, "0"):
                    return None
                return (f["Element"], key, f[key], term.negate)
        if any(k.startswith(("ElementPresent", "StringValueAbove", "SequencePresent")) for k in f):
            return None
        compared = self._compared_value(f)
        if compared is None:
            return None
        selector = f.get("ValueSelector")
        selector = None if selector == "0" else selector
        if selector is not None and compared[1]:
            return None
        return (f["Element"], compared[1], selector, term.negate)

    def _value_run(self, terms, start):
        """Indexes of the tests from `start` on that test one attribute's
        value against a list: joined by "or" and none negated, or all
        negated and joined by "and".  Left to right, a run can be read as one
        test only where its first term is joined by the run's operator too."""
        key = self._run_key(terms[start])
        run = [start]
        if key is None:
            return run
        joined = "And" if key[3] else "Or"
        if terms[start].operator != joined:
            return run
        for j in range(start + 1, len(terms)):
            if self._run_key(terms[j]) != key or terms[j].operator != joined:
                break
            run.append(j)
        return run

    def _list_test(self, terms, run):
        """One test of the values of a run (negated for an "and" run)."""
        fields = terms[run[0]].fields
        for key, where, which in self.IN_ITEM:
            if key in fields:
                values = [terms[j].fields["StringValue"] for j in run]
                node = self._in_item(self._tag(fields["Element"]), fields[key], where, which,
                                     values)
                return negation(node) if terms[run[0]].negate else node
        values = [self._compared_value(terms[j].fields)[0] for j in run]
        t = self._tag(fields["Element"])
        chain = self._compared_value(fields)[1]
        selector = fields.get("ValueSelector")
        if selector not in (None, "0"):
            node = self._selected_value(t, selector, values)
        else:
            node = self._value_is(t, values, chain)
            if not chain:
                node = both(self._has_value(t), node)
        return negation(node) if terms[run[0]].negate else node

    # --- conditions --------------------------------------------------------------

    def condition(self, name, mbpo, flat_terms):
        """The entry of the condition `name` of the tables for an attribute
        that may (mbpo) or may not be present otherwise."""
        key = (name, mbpo)
        if key in self.made:
            return self.made[key]
        mapped = conditions.map_condition(flat_terms, mbpo, self.std.tag_of)
        if mapped:
            self.made[key] = mapped
            return mapped
        if name in DECIDED_IN_CODE:
            specific = self.specific_entry(name)
            # The flag belongs to the attribute's entry: the function's own
            # entry is asked alone where the attribute may not be there.
            self.made[key] = (self.entry("Combination", specific, True, f"{name}_MBPO")
                              if mbpo else specific)
            return self.made[key]
        tree = self.trees.get(name)
        node = self.expression(tree) if tree is not None else lit(CANNOT_TELL)
        self.made[key] = self.bind(node, name, mbpo)
        return self.made[key]

    def bind(self, node, name, mbpo):
        """The entry that evaluates `node`, named `name` unless an entry of
        that meaning exists."""
        if node == lit(CANNOT_TELL):
            return self.cannot_tell_entry(name)
        if node[0] == "ref":
            found = self.known.get(node[1]) or next(e for e in self.entries if e[0] == node[1])
            _, check, argument, present = found
            if present == mbpo or (present and not mbpo):
                return node[1]
            if check not in ("SPECIFIC", "DEFAULT", "Combination"):
                return self.entry(check, argument, mbpo, f"{node[1]}_MBPO")
        suffix = "_MBPO" if mbpo else ""
        return self.entry("Combination", render(node), mbpo, f"{name}{suffix}")

    def specific_entry(self, name):
        """The entry of a condition that the library decides with a function
        of its own, named after the condition."""
        if not self._taken(name):
            self.entries.append((name, "SPECIFIC", "", False))
        return name

    def cannot_tell_entry(self, name):
        """An entry bound to the default condition: the tables give the rule
        only in words, so an attribute that is there draws "Unable to check
        condition".  The entry of a conditional attribute that the tables
        give no condition at all has the present-otherwise flag instead: one
        that is there is only checked for its values (it must have one where
        it is Type 1C), as the tables' own checker does."""
        for entry in self.entries:
            if entry[0] == name and entry[1] == "DEFAULT":
                return name
        unique = name
        n = 2
        while self._taken(unique):
            unique, n = f"{name}_{n}", n + 1
        self.entries.append((unique, "DEFAULT", "", name == NO_CONDITION))
        self.cannot_tell.add(unique)
        return unique

    def combine(self, module, own, mbpo):
        """The entry of an attribute that is conditional itself and part of a
        conditional module or macro: required when the module is there and
        its own condition holds.  An attribute that is there shows that the
        module is, so then only its own condition is asked."""
        if not self._taken("OWN_VALUE_PRESENT"):
            self.entries.append(("OWN_VALUE_PRESENT", "OwnValuePresent", "", False))
        here = ref("OWN_VALUE_PRESENT")
        # "The module is there" first: asked for every attribute of the
        # module, it is answered once per validation and then kept, and where
        # the module is not there, nothing more is asked.
        node = both(either(ref(module), here), ref(own))
        # An attribute that is there is asked what its own entry asks: its
        # own flag decides (set for a condition that cannot be told, too).
        present = self._flag(own) or mbpo
        return self.entry("Combination", render(node), present, f"{own}_WITHIN_{module}")

    def _flag(self, name):
        found = self.known.get(name) or next((e for e in self.entries if e[0] == name), None)
        return bool(found and found[3])


# --- expressions ----------------------------------------------------------------------
#
# ("lit", "0" | "1" | "2"), ("ref", entry name), ("not", node), ("and" | "or", a, b);
# the constructors fold the literal answers as three-valued logic does.

def lit(value):
    return ("lit", value)


def ref(name):
    return ("ref", name)


def negation(node):
    if node[0] == "lit":
        return lit({"0": "1", "1": "0"}.get(node[1], node[1]))
    if node[0] == "not":
        return node[1]
    return ("not", node)


def both(a, b):
    if lit(DOES_NOT_HOLD) in (a, b):
        return lit(DOES_NOT_HOLD)
    if a == lit(HOLDS):
        return b
    if b == lit(HOLDS):
        return a
    if a == b == lit(CANNOT_TELL):
        return a
    return ("and", a, b)


def either(a, b):
    if lit(HOLDS) in (a, b):
        return lit(HOLDS)
    if a == lit(DOES_NOT_HOLD):
        return b
    if b == lit(DOES_NOT_HOLD):
        return a
    if a == b == lit(CANNOT_TELL):
        return a
    return ("or", a, b)


def render(node):
    """The argument text of the combining condition: operators apply left to
    right; a right operand that is itself a combination is parenthesised."""
    kind = node[0]
    if kind == "lit":
        return node[1]
    if kind == "ref":
        return node[1]
    if kind == "not":
        inner = render(node[1])
        return f"!{inner}" if node[1][0] in ("lit", "ref", "not") else f"!({inner})"
    left = render(node[1])
    right = render(node[2])
    if node[2][0] in ("and", "or"):
        right = f"({right})"
    return f"{left}{'&' if kind == 'and' else '|'}{right}"
