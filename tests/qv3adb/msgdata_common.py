"""The shipped message information as the library sees it: the services file
qv3msg/config/quorra.srv read by the rules of the library's reader, and the
compiled qvbase3.msg read with the independent reader of qv3info_test.py.

Environment: MSGDATA_DIR is the build's qv3msg folder (quorra.srv and
qvbase3.msg side by side)."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import qv3info_test  # noqa: E402

DATA_DIR = os.environ.get("MSGDATA_DIR", "")
NAMES_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "qv3msg", "names")

COMMANDS = dict(qv3info_test.COMMANDS)
for alias in ("C_CANCEL_GET_RQ", "C_CANCEL_FIND_RQ", "C_CANCEL_MOVE_RQ"):
    COMMANDS[alias] = 0x0FFF

VALUE_VRS = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH", "ST", "TM", "UC",
             "UR", "UT", "UI", "SS", "US", "AT", "SL", "UL", "FL", "FD"}
ALL_VRS = VALUE_VRS | {"UN", "OB", "OW", "OL", "OD", "OF", "SQ"}


def listed_names(kind):
    with open(os.path.join(NAMES_DIR, kind + ".txt")) as handle:
        return handle.read().split()


class ServicesFile:
    """quorra.srv: sections of key = value lines; '#' starts a comment, blanks
    and '=' separate key and value, keys and section names compare without
    regard to case.  `comments` keeps the comment of each item line."""

    def __init__(self, path):
        self.services = {}     # number -> {"NAME", "UID", "TYPE", "COMMANDS", "MEMBERS"}
        self.table = {}        # name -> number, from [SERVICE_TABLE]
        self.items = {}        # name -> number
        self.item_comments = {}
        section = None
        with open(path, encoding="latin-1") as handle:
            for raw in handle:
                line, _, comment = raw.rstrip("\n").partition("#")
                line = "".join(c for c in line if c.isprintable()).strip()
                if not line:
                    continue
                if line.startswith("["):
                    section = line[1:-1].strip().upper()
                    if section.isdigit():
                        self.services[int(section)] = {"COMMANDS": [], "MEMBERS": []}
                    continue
                match = re.match(r"([^\s=,]+)[\s=,]*(.*)$", line)
                key, value = match.group(1), match.group(2)
                if section == "SERVICE_TABLE" and key.upper() != "NUMBER_OF_SERVICES_SUPPORTED":
                    self.table[key] = int(value)
                elif section == "ITEM_TABLE" and key.upper() != "NUMBER_OF_ITEMS_SUPPORTED":
                    self.items[key] = int(value)
                    self.item_comments[key] = comment.strip()
                elif section is not None and section.isdigit():
                    service = self.services[int(section)]
                    upper = key.upper()
                    if upper.startswith("COMMAND_"):
                        service["COMMANDS"].append(value)
                    elif upper.startswith("SOP_CLASS_") and upper != "SOP_CLASSES_INCLUDED":
                        service["MEMBERS"].append(int(value))
                    else:
                        service[upper] = value

    def number_of(self, name):
        for number, service in self.services.items():
            if service.get("NAME") == name:
                return number
        raise KeyError(name)


class Attribute:
    def __init__(self, tag, records):
        self.tag = tag
        self.vr = None
        self.type = None
        self.condition = None
        self.default = None
        self.values = {}   # value number (1, 2 ...) -> [texts]
        self.kind = None   # "E" or "D"
        for parmid, text in records:
            if parmid == 9500:
                self.vr = text
            elif parmid == 9999:
                self.type = text
            elif parmid == 2000:
                self.condition = text
            elif parmid == 9600:
                self.default = text
            elif 1 <= parmid <= 999:
                self.kind = "E"
                self.values.setdefault(parmid, []).append(text)
            elif 1001 <= parmid <= 1999:
                self.kind = "D"
                self.values.setdefault(parmid - 1000, []).append(text)

    @property
    def item_names(self):
        return self.values.get(1, []) if self.vr == "SQ" else []


class MessageInformation:
    def __init__(self, data_dir=DATA_DIR):
        self.srv = ServicesFile(os.path.join(data_dir, "quorra.srv"))
        with open(os.path.join(data_dir, "qvbase3.msg"), "rb") as handle:
            self.file = qv3info_test.MsgInfoFile(handle.read())

    @staticmethod
    def _attributes(records):
        return [Attribute(tag, recs) for tag, recs in qv3info_test.attributes(records)]

    def message(self, service, command):
        number = self.srv.number_of(service)
        return self._attributes(self.file.message(number, COMMANDS[command]))

    def item(self, name):
        return self._attributes(self.file.item(self.srv.items[name]))

    def has_item_section(self, name):
        number = self.srv.items.get(name)
        return number is not None and 1 <= number <= self.file.item_length
