"""The in-memory form of the message information: attributes, items and
sections, with the rules that merge two definitions of one attribute.  Part
of tools/gen_msginfo.py."""

TYPE_RANK = {"1": 0, "2": 1, "1C": 2, "2C": 3, "3": 4}
TEXT_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST",
            "TM", "UC", "UR", "UT", "UI"}
# VRs whose values the library compares with valid values (text VRs and the
# binary numbers); defaults are refused on the bulk VRs.
VALUE_VRS = TEXT_VRS | {"SS", "US", "AT", "SL", "UL", "FL", "FD"}
KNOWN_VRS = VALUE_VRS | {"UN", "OB", "OW", "OL", "OD", "OF", "SQ"}


class Attr:
    """One attribute line.  `sets` maps a value number (0 for all values, 1,
    2 ... for one value) to (kind 'E' or 'D', list of value texts); `items`
    is the list of item ids a sequence names (the first is the one the
    library gives to a nameless item)."""

    __slots__ = ("tag", "vr", "vm", "type", "cond", "default", "sets", "items", "keyword")

    def __init__(self, tag, vr, vm, type_, cond=None, keyword=""):
        self.tag, self.vr, self.vm = tag, vr, vm
        self.type, self.cond = type_, cond
        self.default = None
        self.sets = {}
        self.items = []
        self.keyword = keyword

    def copy(self):
        other = Attr(self.tag, self.vr, self.vm, self.type, self.cond, self.keyword)
        other.default = self.default
        other.sets = {k: (kind, list(values)) for k, (kind, values) in self.sets.items()}
        other.items = list(self.items)
        return other

    def key(self):
        sets = tuple(sorted((k, kind, tuple(values)) for k, (kind, values) in self.sets.items()))
        return (self.tag, self.vr, self.type, self.cond, self.default, sets, tuple(self.items))


def merge_sets(a, b):
    """Value sets of one attribute defined twice: for a value number that
    both restrict, enumerated values win over defined terms (the module that
    enumerates is the more specific one), and two lists of one kind are
    joined; a value number that one restricts keeps that restriction."""
    out = {k: (kind, list(values)) for k, (kind, values) in a.items()}
    for k, (kind, values) in b.items():
        if k in out:
            kind0, values0 = out[k]
            if kind0 != kind:
                out[k] = (kind0, values0) if kind0 == "E" else (kind, list(values))
            else:
                out[k] = (kind, values0 + [v for v in values if v not in values0])
        else:
            out[k] = (kind, list(values))
    return out


class ItemTable:
    """Items interned by content: two sequences whose items hold the same
    attribute lines share one item."""

    def __init__(self):
        self.by_key = {}
        self.attrs = []      # item id -> dict tag -> Attr
        self.usages = []     # item id -> list of (sequence keyword, context)
        self.fixed = {}      # item id -> name given by hand
        self._merged = {}
        self.placeholders = {}  # placeholder id (negative) -> item id
        self.recursive = set()  # keywords of sequences whose items contain themselves

    def reserve(self):
        """An id that stands for an item still being built, for a sequence
        nested in its own items."""
        placeholder = -1 - len(self.placeholders)
        self.placeholders[placeholder] = len(self.attrs)
        return placeholder

    def resolve(self, placeholder, item):
        first = self.placeholders[placeholder]
        self.placeholders[placeholder] = item
        for attrs in self.attrs[first:]:
            for attr in attrs.values():
                attr.items = [item if i == placeholder else i for i in attr.items]

    def content_key(self, attrs):
        return tuple(attrs[tag].key() for tag in sorted(attrs))

    def intern(self, attrs, usage=None, fixed_name=None, key_name=None):
        """The item of these attributes; `key_name` makes an item of its own
        that shares its content with others under another name."""
        key = self.content_key(attrs)
        if key_name is not None:
            key = (key_name,) + key
        item = self.by_key.get(key)
        if item is None:
            item = len(self.attrs)
            self.by_key[key] = item
            self.attrs.append({tag: attrs[tag] for tag in sorted(attrs)})
            self.usages.append([])
        if usage is not None:
            self.usages[item].append(usage)
        if fixed_name is not None:
            previous = self.fixed.get(item)
            if previous is not None and previous != fixed_name:
                raise ValueError(f"item named both {previous} and {fixed_name}")
            self.fixed[item] = fixed_name
        return item

    def merge(self, a, b):
        """The item holding the attributes of both items."""
        if a == b:
            return a
        pair = (min(a, b), max(a, b))
        if pair not in self._merged:
            attrs = {tag: attr.copy() for tag, attr in self.attrs[a].items()}
            for tag, attr in self.attrs[b].items():
                merge_attr(self, attrs, attr)
            item = self.intern(attrs)
            self._merged[pair] = item
        return self._merged[pair]


def merge_attr(items, attrs, attr):
    """Adds `attr` to the attribute dict; a second definition of a tag is
    merged with the first: the stronger type wins (Type 1 before 2 before 1C
    before 2C before 3, with its condition), value sets are combined, and the
    items of a sequence are merged into one."""
    old = attrs.get(attr.tag)
    if old is None:
        attrs[attr.tag] = attr.copy()
        return
    new = old.copy()
    if TYPE_RANK[attr.type] < TYPE_RANK[old.type]:
        new.type, new.cond = attr.type, attr.cond
    new.sets = merge_sets(old.sets, attr.sets)
    if new.default is None:
        new.default = attr.default
    if attr.items:
        if not new.items:
            new.items = list(attr.items)
        elif new.items[0] != attr.items[0]:
            new.items = [items.merge(new.items[0], attr.items[0])]
            usage = (attr.keyword, "")
            if usage not in items.usages[new.items[0]]:
                items.usages[new.items[0]].append(usage)
    attrs[attr.tag] = new


class Section:
    def __init__(self, service, command, attrs):
        self.service, self.command, self.attrs = service, command, attrs
