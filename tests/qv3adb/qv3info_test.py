#!/usr/bin/python3
"""Tests of qv3info, the message-information compiler.

Each test compiles a small source with the real program and reads the output
back with MsgInfoFile below, a reader written from the file layout alone (it
shares nothing with the compiler).  The expectations are written out by hand
from the source text.

Environment: QV3INFO is the program, QV3INFO_DATA the folder of the sample
source and services file.  Run one class with `qv3info_test.py ClassName`.
"""

import os
import re
import resource
import signal
import struct
import subprocess
import tempfile
import unittest

TOOL = os.environ.get("QV3INFO", "qv3info")
DATA_DIR = os.environ.get("QV3INFO_DATA", os.path.join(os.path.dirname(__file__), "data"))

SIGNATURE = bytes.fromhex("F003F00300000000")
MARKER_TAG = 0xF002F002
LINE_ERROR = "ERROR: Invalid Input File format in line number %d.\n\n"

COMMANDS = {
    "C_STORE_RQ": 0x0001, "C_STORE_RSP": 0x8001, "C_GET_RQ": 0x0010, "C_GET_RSP": 0x8010,
    "C_FIND_RQ": 0x0020, "C_FIND_RSP": 0x8020, "C_MOVE_RQ": 0x0021, "C_MOVE_RSP": 0x8021,
    "C_ECHO_RQ": 0x0030, "C_ECHO_RSP": 0x8030, "N_EVENT_REPORT_RQ": 0x0100,
    "N_EVENT_REPORT_RSP": 0x8100, "N_GET_RQ": 0x0110, "N_GET_RSP": 0x8110, "N_SET_RQ": 0x0120,
    "N_SET_RSP": 0x8120, "N_ACTION_RQ": 0x0130, "N_ACTION_RSP": 0x8130, "N_CREATE_RQ": 0x0140,
    "N_CREATE_RSP": 0x8140, "N_DELETE_RQ": 0x0150, "N_DELETE_RSP": 0x8150, "C_CANCEL_RQ": 0x0FFF,
}


class FormatError(Exception):
    pass


class MsgInfoFile:
    """The binary message-information file, parsed from its layout."""

    def __init__(self, data):
        self.data = data
        if len(data) < 28 or data[:8] != SIGNATURE:
            raise FormatError("no signature")
        (self.msg_offset, self.msg_length, self.cmd_offset, self.item_offset, self.item_length,
         self.info_offset) = struct.unpack_from(">IHIIHI", data, 8)
        # The parts follow each other without holes.
        index_start = 28
        expected_msg = index_start if self.msg_length else 0
        expected_item = index_start + 6 * self.msg_length if self.item_length else 0
        if self.msg_offset != expected_msg or self.item_offset != expected_item:
            raise FormatError("index offsets %d/%d" % (self.msg_offset, self.item_offset))
        if self.cmd_offset != index_start + 6 * (self.msg_length + self.item_length):
            raise FormatError("command table offset %d" % self.cmd_offset)
        self.message_index = [struct.unpack_from(">HI", data, self.msg_offset + 6 * i)
                              for i in range(self.msg_length)]
        self.item_index = [struct.unpack_from(">HI", data, self.item_offset + 6 * i)
                           for i in range(self.item_length)]
        self.command_table = []
        position = self.cmd_offset
        while True:
            if position + 6 > len(data):
                raise FormatError("command table without end")
            entry = struct.unpack_from(">HI", data, position)
            self.command_table.append(entry)
            position += 6
            if entry[0] == 0xFFFF:
                break
        if self.info_offset != position:
            raise FormatError("info offset %d, command table ends at %d"
                              % (self.info_offset, position))
        self.sections = self._read_sections()

    def _read_sections(self):
        """{offset from the info data: [(tag, parmid, text)]} for every section."""
        sections = {}
        current = None
        position = self.info_offset
        while position < len(self.data):
            if position + 8 > len(self.data):
                raise FormatError("record header cut at %d" % position)
            tag, parmid, length = struct.unpack_from(">IHH", self.data, position)
            text = self.data[position + 8:position + 8 + length]
            if len(text) != length:
                raise FormatError("record text cut at %d" % position)
            if tag == MARKER_TAG:
                if parmid != 0 or length != 0:
                    raise FormatError("marker with data at %d" % position)
                current = []
                sections[position - self.info_offset] = current
            elif current is None:
                raise FormatError("info data does not begin with a section marker")
            else:
                current.append((tag, parmid, text.decode("latin-1")))
            position += 8 + length
        return sections

    def section_at(self, offset):
        if offset not in self.sections:
            raise FormatError("offset %d is not the start of a section" % offset)
        return self.sections[offset]

    # The lookups as the library makes them: the index entry of n by its
    # position, never by searching.
    def message(self, number, command):
        if not 1 <= number <= self.msg_length:
            raise KeyError("service %d is not in the file" % number)
        entry_number, offset = struct.unpack_from(">HI", self.data,
                                                  self.msg_offset + (number - 1) * 6)
        if entry_number != number:
            raise FormatError("services numbered incorrectly")
        position = self.cmd_offset + offset
        while True:
            value, section = struct.unpack_from(">HI", self.data, position)
            if value == 0:
                raise KeyError("command 0x%04X of service %d not found" % (command, number))
            if value == command:
                return self.section_at(section)
            position += 6

    def item(self, number):
        if not 1 <= number <= self.item_length:
            raise KeyError("item %d is not in the file" % number)
        entry_number, offset = struct.unpack_from(">HI", self.data,
                                                  self.item_offset + (number - 1) * 6)
        if entry_number != number:
            raise FormatError("items numbered incorrectly")
        return self.section_at(offset)

    def commands_by_service(self):
        """[[command, ...] per service], from the command table's lists."""
        lists, current = [], []
        for value, _ in self.command_table[:-1]:
            if value == 0:
                lists.append(current)
                current = []
            else:
                current.append(value)
        if current:
            raise FormatError("last list of the command table not ended by {0, 0}")
        return lists


def attributes(records):
    """[(tag, [(parmid, text)])] of a section; tags must rise and not repeat."""
    result = []
    for tag, parmid, text in records:
        if result and result[-1][0] == tag:
            result[-1][1].append((parmid, text))
        elif result and tag < result[-1][0]:
            raise FormatError("tag %08X after %08X" % (tag, result[-1][0]))
        else:
            result.append((tag, [(parmid, text)]))
    return result


class Run:
    def __init__(self, completed, folder):
        self.returncode = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr
        path = os.path.join(folder, "qvbase3.msg")
        self.files = sorted(os.listdir(folder))
        self.output = None
        if os.path.isfile(path):
            with open(path, "rb") as handle:
                self.output = handle.read()

    def parsed(self):
        return MsgInfoFile(self.output)


def limit_file_size(size):
    """For preexec_fn: writes past `size` bytes fail with EFBIG (even as root)."""
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return apply


def run_tool(arguments, folder, preexec_fn=None):
    completed = subprocess.run([TOOL] + arguments, cwd=folder, capture_output=True, text=True,
                               errors="replace", timeout=60, preexec_fn=preexec_fn)
    return Run(completed, folder)


def compile_source(source, newline="\n", binary=None):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "info.pfl")
        with open(path, "wb") as handle:
            handle.write(binary if binary is not None else source.replace("\n", newline).encode())
        return run_tool([path], folder)


class CompilerTestCase(unittest.TestCase):
    def compiled(self, source, **options):
        run = compile_source(source, **options)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        return run.parsed()

    def refused(self, source, message):
        run = compile_source(source)
        self.assertEqual(run.returncode, 1, run.stdout)
        # The message, then one line that names the source and the problem.
        self.assertTrue(run.stderr.startswith(message), run.stderr)
        self.assertRegex(run.stderr[len(message):], r"^qv3info: \S*info\.pfl: [^\n]+\n$")
        return run


class LayoutTest(CompilerTestCase):
    """Header, indexes and command table."""

    def test_two_services_give_the_exact_header_and_command_table(self):
        run = compile_source("[ 0001,C_STORE_RQ ]\n0010,0010@PN@2@@@;\n"
                             "[ 0001,C_STORE_RSP ]\n"
                             "[ 0002,C_FIND_RQ ]\n")
        self.assertEqual(run.returncode, 0, run.stderr)
        # Sections: marker 8 + 10 + 9 bytes for the first, 8 for each other.
        expected = bytes.fromhex(
            "F003F003 0000 0000"                      # signature
            "0000001C 0002 00000028 00000000 0000 0000004C"  # preamble
            "0001 00000000  0002 00000012"            # message index: {1, 0}, {2, 18}
            "0001 00000000  8001 0000001B  0000 00000000"    # service 1, end of list
            "0020 00000023  0000 00000000"            # service 2, end of list
            "FFFF 00000000"                           # end of the table
            "F002F002 0000 0000"                      # C_STORE_RQ section
            "00100010 251C 0002" "504E"               # 9500 PN
            "00100010 270F 0001" "32"                 # 9999 2
            "F002F002 0000 0000"                      # C_STORE_RSP section (no attribute)
            "F002F002 0000 0000")                     # C_FIND_RQ section
        self.assertEqual(run.output.hex(), expected.hex())

    def test_only_items_has_no_message_index(self):
        info = self.compiled("[ 0001,ITEM ]\n0008,1150@UI@1@@@;\n[ 0002,ITEM ]\n")
        self.assertEqual((info.msg_offset, info.msg_length), (0, 0))
        self.assertEqual((info.item_offset, info.item_length), (28, 2))
        self.assertEqual(info.command_table, [(0, 0), (0xFFFF, 0)])
        self.assertEqual(info.item_index, [(1, 0), (2, 27)])
        self.assertEqual(info.item(2), [])

    def test_only_messages_has_no_item_index(self):
        info = self.compiled("[ 0001,C_ECHO_RQ ]\n[ 0001,C_ECHO_RSP ]\n")
        self.assertEqual((info.item_offset, info.item_length), (0, 0))
        self.assertEqual(info.message_index, [(1, 0)])
        self.assertEqual(info.command_table, [(0x0030, 0), (0x8030, 8), (0, 0), (0xFFFF, 0)])

    def test_empty_source_gives_an_empty_file(self):
        info = self.compiled("")
        self.assertEqual((info.msg_offset, info.item_offset, info.cmd_offset), (0, 0, 28))
        self.assertEqual(info.command_table, [(0, 0), (0xFFFF, 0)])
        self.assertEqual(len(info.data), 40)

    def test_every_section_begins_with_its_own_marker(self):
        info = self.compiled("[ 0001,C_STORE_RQ ]\n[ 0001,C_STORE_RSP ]\n0008,0016@UI@1@@@;\n"
                             "[ 0002,C_STORE_RQ ]\n[ 0001,ITEM ]\n[ 0002,ITEM ]\n")
        self.assertEqual(sorted(info.sections), [0, 8, 35, 43, 51])
        self.assertEqual(info.message(1, 0x0001), [])
        self.assertEqual(info.message(1, 0x8001), [(0x00080016, 9500, "UI"), (0x00080016, 9999, "1")])
        self.assertEqual(info.message(2, 0x0001), [])

    def test_messages_and_items_found_by_index_arithmetic(self):
        # Many services with several commands each, and items after them: every
        # lookup by position lands on its own section.
        lines = []
        for service in range(1, 41):
            for command in ("C_STORE_RQ", "N_GET_RQ", "N_GET_RSP")[:1 + service % 3]:
                lines.append("[ %04d,%s ]" % (service, command))
                lines.append("0008,0016@UI@1@S%d %s@@;" % (service, command))
        for item in range(1, 31):
            lines.append("[ %04d,ITEM ]" % item)
            lines.append("0008,1150@UI@1@I%d@@;" % item)
        info = self.compiled("\n".join(lines) + "\n")
        self.assertEqual((info.msg_length, info.item_length), (40, 30))
        for service in range(1, 41):
            for command in ("C_STORE_RQ", "N_GET_RQ", "N_GET_RSP")[:1 + service % 3]:
                section = info.message(service, COMMANDS[command])
                self.assertIn((0x00080016, 9600, "S%d %s" % (service, command)), section)
        for item in range(1, 31):
            self.assertIn((0x00081150, 9600, "I%d" % item), info.item(item))
        self.assertEqual(len(info.commands_by_service()), 40)

    def test_first_item_may_be_numbered_below_the_last_message(self):
        info = self.compiled("[ 0001,C_STORE_RQ ]\n[ 0002,C_STORE_RQ ]\n[ 0003,C_STORE_RQ ]\n"
                             "[ 0001,ITEM ]\n")
        self.assertEqual(info.item_index, [(1, 24)])

    def test_number_text_is_decimal(self):
        source = "".join("[ %04d,C_ECHO_RQ ]\n" % n for n in range(1, 12)) + "[ 0012,C_ECHO_RQ ]\n"
        info = self.compiled(source)
        self.assertEqual(info.message_index[-1], (12, 11 * 12))

    def test_every_command_name_has_its_field_value(self):
        source = "".join("[ 0001,%s ]\n" % name for name in COMMANDS)
        info = self.compiled(source)
        self.assertEqual(info.commands_by_service(), [list(COMMANDS.values())])

    def test_command_list_holds_1498_entries(self):
        # 62 services of 23 commands with their separators, then 10 commands:
        # 62 x 24 + 10 = 1498 entries in the list.
        source = "".join("[ %04d,%s ]\n" % (service, name)
                         for service in range(1, 63) for name in COMMANDS)
        source += "".join("[ 0063,%s ]\n" % name for name in list(COMMANDS)[:10])
        info = self.compiled(source)
        self.assertEqual(len(info.command_table), 1498 + 2)
        extra = "[ 0063,%s ]\n" % list(COMMANDS)[10]
        self.refused(source + extra, "ERROR: Message Command list (1499) is too small to hold any "
                                     "more commands, exitting.\n")

    def test_line_ends_and_blank_lines_do_not_change_the_output(self):
        source = ("[ 0001,C_STORE_RQ ]\n0009,ACME,10@LO@1C(X)@ d @D@(A, B)(C);\n"
                  "0010,0010@PN@2@@@;\n[ 0001,ITEM ]\n0008,1150@UI@1@@@;\n")
        plain = compile_source(source)
        crlf = compile_source(source, newline="\r\n")
        spaced = compile_source(source.replace("\n", "\n\n  ") + "\t\n")
        no_last_newline = compile_source(source.rstrip("\n"))
        self.assertEqual(plain.returncode, 0, plain.stderr)
        for other in (crlf, spaced, no_last_newline):
            self.assertEqual(other.returncode, 0, other.stderr)
            self.assertEqual(other.output, plain.output)

    def test_console_output(self):
        run = compile_source("[ 0001, C_STORE_RQ ]\n[ 0001,ITEM ]\n")
        self.assertEqual(run.stdout,
                         "qv3info - Generate Tarn DICOM Binary Message Object Files\n"
                         "Version 5.11.0\n"
                         "Copyright (c) Tarn.  All rights reserved.\n\n"
                         "Generating info file:\n"
                         "Service #0001, Command = C_STORE_RQ.\n"
                         "Item #0001.\n")


class RecordTest(CompilerTestCase):
    """The records of one attribute line: tags, parameter ids and texts."""

    def records_of(self, *lines):
        info = self.compiled("[ 0001,ITEM ]\n" + "".join(line + "\n" for line in lines))
        return info.item(1)

    def test_attribute_lines(self):
        cases = [
            # line, records as (tag, parmid, text)
            ("0010,0010@PN@2@@@;", [(0x00100010, 9500, "PN"), (0x00100010, 9999, "2")]),
            ("0008,0060@CS@1C(A00080060_IS_MG)@MG@E@MG;",
             [(0x00080060, 9500, "CS"), (0x00080060, 9999, "1C"), (0x00080060, 2000, "A00080060_IS_MG"),
              (0x00080060, 9600, "MG"), (0x00080060, 1, "MG")]),
            ("0008,0060@CS@2C(x y)@@@;",
             [(0x00080060, 9500, "CS"), (0x00080060, 9999, "2C"), (0x00080060, 2000, "x y")]),
            # Defaults: leading blanks skipped, trailing blanks removed, "<null>" kept.
            ("0020,0013@IS@3@   12 34  @@;",
             [(0x00200013, 9500, "IS"), (0x00200013, 9999, "3"), (0x00200013, 9600, "12 34")]),
            ("0010,0010@PN@2@<null>@@;",
             [(0x00100010, 9500, "PN"), (0x00100010, 9999, "2"), (0x00100010, 9600, "<null>")]),
            ("7FE0,0010@OB@2@<null>@@;",
             [(0x7FE00010, 9500, "OB"), (0x7FE00010, 9999, "2"), (0x7FE00010, 9600, "<null>")]),
            # Value groups and plain lists.
            ("0008,0008@CS@1@@E@(A,B)(C,D)(E,F);",
             [(0x00080008, 9500, "CS"), (0x00080008, 9999, "1")] +
             [(0x00080008, p, v) for p, v in [(1, "A"), (1, "B"), (2, "C"), (2, "D"), (3, "E"), (3, "F")]]),
            ("0008,0008@CS@1@@D@(A,B)(C,D)(E,F);",
             [(0x00080008, 9500, "CS"), (0x00080008, 9999, "1")] +
             [(0x00080008, p, v) for p, v in [(1001, "A"), (1001, "B"), (1002, "C"), (1002, "D"),
                                             (1003, "E"), (1003, "F")]]),
            ("0008,0008@CS@1@@D@(X,Y)(Z);",
             [(0x00080008, 9500, "CS"), (0x00080008, 9999, "1"), (0x00080008, 1001, "X"),
              (0x00080008, 1001, "Y"), (0x00080008, 1002, "Z")]),
            # Text between groups is passed over.
            ("0008,0008@CS@1@@E@( A , B ) and (C);",
             [(0x00080008, 9500, "CS"), (0x00080008, 9999, "1"), (0x00080008, 1, "A"),
              (0x00080008, 1, "B"), (0x00080008, 2, "C")]),
            ("0010,0040@CS@2@@E@ M, F ,O >ignored;",
             [(0x00100040, 9500, "CS"), (0x00100040, 9999, "2"), (0x00100040, 1, "M"),
              (0x00100040, 1, "F"), (0x00100040, 1, "O")]),
            ("0010,0040@CS@2@@D@PAPER,CLEAR FILM,;",
             [(0x00100040, 9500, "CS"), (0x00100040, 9999, "2"), (0x00100040, 1001, "PAPER"),
              (0x00100040, 1001, "CLEAR FILM")]),
            ("0010,0040@CS@2@@E@;", [(0x00100040, 9500, "CS"), (0x00100040, 9999, "2")]),
            ("0010,0040@CS@2@@E@  >;", [(0x00100040, 9500, "CS"), (0x00100040, 9999, "2")]),
            # Only E and D carry values.
            ("0010,0040@CS@2@@X@A,B;", [(0x00100040, 9500, "CS"), (0x00100040, 9999, "2")]),
            ("0010,0040@CS@2@@@A,B;", [(0x00100040, 9500, "CS"), (0x00100040, 9999, "2")]),
            # Fields missing at the end count as empty.
            ("0010,0040@CS@3;", [(0x00100040, 9500, "CS"), (0x00100040, 9999, "3")]),
            ("0010,0040@CS@3@ab;", [(0x00100040, 9500, "CS"), (0x00100040, 9999, "3"),
                                    (0x00100040, 9600, "ab")]),
            ("0010,0040@CS@3@@E;", [(0x00100040, 9500, "CS"), (0x00100040, 9999, "3")]),
            # Sequences name their items as values.
            ("0008,1140@SQ@3@@E@REF_SOP;",
             [(0x00081140, 9500, "SQ"), (0x00081140, 9999, "3"), (0x00081140, 1, "REF_SOP")]),
            # VR texts that are no code are written as UN; one hexadecimal digit is enough.
            ("8,16@ob@3@@@;", [(0x00080016, 9500, "UN"), (0x00080016, 9999, "3")]),
            ("0008,0016@Q@3@@@;", [(0x00080016, 9500, "UN"), (0x00080016, 9999, "3")]),
            ("0008,0016@ UI@3@@@;", [(0x00080016, 9500, "UI"), (0x00080016, 9999, "3")]),
            # The type text is not checked here.
            ("0008,0016@UI@9@@@;", [(0x00080016, 9500, "UI"), (0x00080016, 9999, "9")]),
            # Private attribute: 9700 first, block 0x10 for the first creator.
            ("0009,ACME 1.0,10@LO@3@@@;",
             [(0x00091010, 9700, "ACME 1.0"), (0x00091010, 9500, "LO"), (0x00091010, 9999, "3")]),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual(self.records_of(line), expected)

    def test_flag_read_from_its_own_place_after_a_long_default(self):
        records = self.records_of("0008,0016@UI@3@12345678901234567890@D@A;",
                                  "0008,0018@UI@3@@E@B;")
        self.assertEqual(records[-1], (0x00080018, 1, "B"))
        self.assertEqual(records[2:4], [(0x00080016, 9600, "12345678901234567890"),
                                        (0x00080016, 1001, "A")])

    def test_largest_fields_are_accepted(self):
        condition, default, value, creator = "c" * 511, "d" * 127, "v" * 127, "C" * 64
        records = self.records_of("0008,0016@UI@1C(%s)@%s@E@%s;" % (condition, default, value),
                                  "0009,%s,10@LO@3@@@;" % creator,
                                  "0010,0010@PN@3@@@" + "x" * 4091 + ";")  # rest of 4095
        self.assertEqual(records[2:5], [(0x00080016, 2000, condition), (0x00080016, 9600, default),
                                        (0x00080016, 1, value)])
        self.assertEqual(records[5], (0x00091010, 9700, creator))

    def test_999_value_groups(self):
        records = self.records_of("0008,0008@CS@1@@D@" + "(v)" * 999 + ";")
        self.assertEqual([parmid for _, parmid, _ in records[2:]], list(range(1001, 2000)))

    def test_private_blocks(self):
        records = self.records_of(
            "0009,FIRST,10@LO@3@@@;",
            "0009,FIRST,20@LO@3@@@;",
            "0009,SECOND,10@LO@3@@@;",   # second creator of the group: block 0x11
            "0009,SECOND,11@LO@3@@@;",
            "0010,0010@PN@2@@@;",
            "0011,SECOND,10@LO@3@@@;",   # a new group starts its own blocks
            "0011,FIRST,10@LO@3@@@;")
        tags = [tag for tag, parmid, _ in records if parmid == 9700]
        creators = [text for _, parmid, text in records if parmid == 9700]
        self.assertEqual(tags, [0x00091010, 0x00091020, 0x00091110, 0x00091111, 0x00111010,
                                0x00111110])
        self.assertEqual(creators, ["FIRST", "FIRST", "SECOND", "SECOND", "SECOND", "FIRST"])

    def test_240_creators_fill_blocks_10_to_ff(self):
        lines = ["0009,C%03d,10@LO@3@@@;" % k for k in range(240)]
        records = self.records_of(*lines)
        tags = [tag for tag, parmid, _ in records if parmid == 9700]
        self.assertEqual(tags, [0x00090010 | (0x10 + k) << 8 for k in range(240)])
        self.refused("[ 0001,ITEM ]\n" + "".join(line + "\n" for line in lines) +
                     "0009,C240,10@LO@3@@@;\n",
                     "ERROR: Too many private block id's within a single private group (maximum is "
                     "240).\n" + LINE_ERROR % 242)

    def test_blocks_restart_in_each_section(self):
        info = self.compiled("[ 0001,ITEM ]\n0009,A,10@LO@3@@@;\n0009,B,10@LO@3@@@;\n"
                             "[ 0002,ITEM ]\n0009,B,10@LO@3@@@;\n0009,A,10@LO@3@@@;\n")
        self.assertEqual([(t, x) for t, p, x in info.item(2) if p == 9700],
                         [(0x00091010, "B"), (0x00091110, "A")])


class ErrorTest(CompilerTestCase):
    """Every refused input exits 1 with its message."""

    def test_refused_sources(self):
        header = "[ 0001,ITEM ]\n"
        cases = [
            # Header lines.
            ("two-digit number", "[ 12,C_STORE_RQ ]\n", LINE_ERROR % 1),
            ("number not decimal", "[ 00x1,C_STORE_RQ ]\n", LINE_ERROR % 1),
            ("no blank before ]", "[ 0001,C_STORE_RQ]\n", LINE_ERROR % 1),
            ("no name", "[ 0001, ]\n", LINE_ERROR % 1),
            ("text after ]", "[ 0001,ITEM ] x\n", LINE_ERROR % 1),
            ("attribute before any header", "0010,0010@PN@2@@@;\n", LINE_ERROR % 1),
            ("garbage in a section", header + "0010,0010@PN@2@@@;\n\nxyz\n", LINE_ERROR % 3),
            ("unknown command", "[ 0001,c_store_rq ]\n", "Dont know what this command is\n"),
            ("services-file alias", "[ 0001,C_CANCEL_FIND_RQ ]\n", "Dont know what this command is\n"),
            ("message after item", "[ 0001,C_STORE_RQ ]\n[ 0001,ITEM ]\n[ 0002,C_STORE_RQ ]\n",
             "File format error: Message [ 0002, C_STORE_RQ] contained after message.\n"),
            # Numbering.
            ("descending services", "[ 0001,C_STORE_RQ ]\n[ 0002,C_STORE_RQ ]\n[ 0001,C_FIND_RQ ]\n",
             "File format error: Messages/Items not in ascending order. (1 follows 2)\n"),
            ("descending items", "[ 0001,ITEM ]\n[ 0002,ITEM ]\n[ 0001,ITEM ]\n",
             "File format error: Messages/Items not in ascending order. (1 follows 2)\n"),
            ("gap in services", "[ 0001,C_STORE_RQ ]\n[ 0003,C_STORE_RQ ]\n",
             "File format error: Messages/Items numbered with a gap. (3 follows 1)\n"),
            ("first service 2", "[ 0002,C_STORE_RQ ]\n",
             "File format error: Messages/Items numbered with a gap. (2 follows 0)\n"),
            ("service 0", "[ 0000,C_STORE_RQ ]\n",
             "File format error: Service number 0000 is not allowed; numbers start at 1.\n"),
            ("item 0", "[ 0000,ITEM ]\n",
             "File format error: Item number 0000 is not allowed; numbers start at 1.\n"),
            ("repeated item", "[ 0001,ITEM ]\n[ 0002,ITEM ]\n[ 0002,ITEM ]\n",
             "File format error: Item number repeated. (2 follows 2)\n"),
            ("gap in items", "[ 0001,ITEM ]\n[ 0003,ITEM ]\n",
             "File format error: Messages/Items numbered with a gap. (3 follows 1)\n"),
            ("first item 2", "[ 0001,C_STORE_RQ ]\n[ 0002,ITEM ]\n",
             "File format error: Messages/Items numbered with a gap. (2 follows 0)\n"),
            ("repeated command", "[ 0001,C_STORE_RQ ]\n[ 0001,C_STORE_RSP ]\n[ 0001,C_STORE_RQ ]\n",
             "File format error: Message [ 0001, C_STORE_RQ] appears more than once.\n"),
            # Private attributes.
            ("empty creator", header + "0009,,10@LO@3@@@;\n",
             "ERROR: Invalid format for Private Attribute.\n" + LINE_ERROR % 2),
            ("creator of 65 characters", header + "0009,%s,10@LO@3@@@;\n" % ("C" * 65),
             "ERROR: Invalid format for Private Attribute.\n" + LINE_ERROR % 2),
            ("three-digit element byte", header + "0009,ACME,100@LO@3@@@;\n",
             "ERROR: Invalid format for Private Attribute.\n" + LINE_ERROR % 2),
            ("no element byte", header + "0009,ACME@LO@3@@@;\n",
             "ERROR: Invalid format for Private Attribute.\n" + LINE_ERROR % 2),
            ("private group going down", header + "0011,A,10@LO@3@@@;\n0009,A,10@LO@3@@@;\n",
             "ERROR: Private Group out of sequence at line number 3.\n\n"),
            ("creator not grouped", header + "0009,A,10@LO@3@@@;\n0009,B,10@LO@3@@@;\n"
             "0009,A,11@LO@3@@@;\n",
             "ERROR: Private Code \"A\" already used earlier in this Group; private codes must be "
             "grouped together.\n" + LINE_ERROR % 4),
            ("private tag going down", header + "0009,A,20@LO@3@@@;\n0009,A,10@LO@3@@@;\n",
             "ERROR: Private Tag out of sequence at line number 3.\n\n"),
            ("private tag repeated", header + "0009,A,20@LO@3@@@;\n0009,A,20@LO@3@@@;\n",
             "ERROR: Private Tag out of sequence at line number 3.\n\n"),
            ("private tag below an even tag", header + "0010,0010@PN@2@@@;\n0011,A,10@LO@3@@@;\n"
             "0013,B,10@LO@3@@@;\n0012,0010@LO@3@@@;\n",
             "ERROR: Tag out of sequence at line number 5.\n\n"),
            ("new creator below an even tag", header + "0010,0010@PN@2@@@;\n0009,A,10@LO@3@@@;\n",
             "ERROR: Private Tag out of sequence at line number 3.\n\n"),
            # Even attributes.
            ("tag going down", header + "0010,0020@LO@2@@@;\n0010,0010@PN@2@@@;\n",
             "ERROR: Tag out of sequence at line number 3.\n\n"),
            ("tag repeated", header + "0000,0000@UL@1@@@;\n0000,0000@UL@1@@@;\n",
             "ERROR: Tag out of sequence at line number 3.\n\n"),
            ("five-digit group", header + "00010,0010@PN@2@@@;\n", LINE_ERROR % 2),
            ("no element", header + "0010,@PN@2@@@;\n", LINE_ERROR % 2),
            ("five-digit element", header + "0010,00010@PN@2@@@;\n", LINE_ERROR % 2),
            ("no comma after the group", header + "0010 0010@PN@2@@@;\n", LINE_ERROR % 2),
            ("no VR", header + "0010,0010@@2@@@;\n", LINE_ERROR % 2),
            ("three-letter VR", header + "0010,0010@PNX@2@@@;\n", LINE_ERROR % 2),
            ("no semicolon", header + "0010,0010@PN@2@@@\n", LINE_ERROR % 2),
            ("text after the semicolon", header + "0010,0010@PN@2@@@;0010,0020@LO@2@@@;\n",
             LINE_ERROR % 2),
            ("empty rest", header + "0010,0010@PN@;\n", LINE_ERROR % 2),
            ("rest of 4096 characters", header + "0010,0010@PN@3@@@" + "x" * 4092 + ";\n",
             LINE_ERROR % 2),
            # Type and condition.
            ("no type", header + "0010,0010@PN@@@@;\n", LINE_ERROR % 2),
            ("1C without condition", header + "0010,0010@PN@1C@@@;\n", LINE_ERROR % 2),
            ("empty condition", header + "0010,0010@PN@1C()@@@;\n", LINE_ERROR % 2),
            ("condition not closed", header + "0010,0010@PN@1C(abc@@@;\n", LINE_ERROR % 2),
            ("condition of 512 characters", header + "0010,0010@PN@1C(%s)@@@;\n" % ("c" * 512),
             LINE_ERROR % 2),
            ("condition on a one-letter type", header + "0010,0010@PN@1(abc)@@@;\n", LINE_ERROR % 2),
            ("three-letter type", header + "0010,0010@PN@1CX(abc)@@@;\n", LINE_ERROR % 2),
            ("text after the condition", header + "0010,0010@PN@1C(abc)x@@@;\n", LINE_ERROR % 2),
            # Defaults.
            ("default of 128 characters", header + "0010,0010@PN@3@%s@@;\n" % ("d" * 128),
             LINE_ERROR % 2),
            # Values.
            ("empty group", header + "0008,0008@CS@1@@E@();\n", LINE_ERROR % 2),
            ("group not closed", header + "0008,0008@CS@1@@E@(A,B;\n", LINE_ERROR % 2),
            ("second group not closed", header + "0008,0008@CS@1@@E@(A)(B;\n", LINE_ERROR % 2),
            ("empty value in a group", header + "0008,0008@CS@1@@E@(A,,B);\n", LINE_ERROR % 2),
            ("blank value in a group", header + "0008,0008@CS@1@@D@(A, ,B);\n", LINE_ERROR % 2),
            ("comma ending a group", header + "0008,0008@CS@1@@E@(A,B,);\n", LINE_ERROR % 2),
            ("value of 128 characters", header + "0008,0008@CS@1@@E@(%s);\n" % ("v" * 128),
             LINE_ERROR % 2),
            ("empty value in a list", header + "0008,0008@CS@1@@E@A,,B;\n", LINE_ERROR % 2),
            ("blank value in a list", header + "0008,0008@CS@1@@E@A,  ,B>;\n", LINE_ERROR % 2),
            ("list beginning with a comma", header + "0008,0008@CS@1@@E@,A;\n", LINE_ERROR % 2),
            ("list value of 128 characters", header + "0008,0008@CS@1@@D@A,%s;\n" % ("v" * 128),
             LINE_ERROR % 2),
            ("flag followed by no @", header + "0008,0008@CS@1@@E(A);\n", LINE_ERROR % 2),
            ("1000 value groups", header + "0008,0008@CS@1@@E@" + "(v)" * 1000 + ";\n",
             "ERROR: Too many value groups (maximum is 999).\n" + LINE_ERROR % 2),
        ]
        # A default on a VR whose default the library cannot convert.
        for vr, written in [("OB", "OB"), ("OW", "OW"), ("OL", "OL"), ("OD", "OD"), ("OF", "OF"),
                            ("UN", "UN"), ("XY", "UN")]:
            cases.append(("default on " + vr, header + "7FE0,0010@%s@3@00@@;\n" % vr,
                          "ERROR: Default value not allowed for an attribute of VR %s.\n" % written
                          + LINE_ERROR % 2))
        for name, source, message in cases:
            with self.subTest(name):
                run = self.refused(source, message)
                # Nothing that was written stays behind, not even a temporary file.
                self.assertIsNone(run.output)
                self.assertEqual(run.files, ["info.pfl"])

    def test_line_counter_counts_header_and_attribute_lines(self):
        self.refused("[ 0001,C_STORE_RQ ]\n0010,0010@PN@2@@@;\n\n\n[ 0001,C_FIND_RQ ]\n"
                     "0010,0010@PN@2@@@;\n0010,0020@LO@2@@@x\n", LINE_ERROR % 5)

    def test_command_line(self):
        usage = ("Error: Invalid Number of Parameters\n\nUsage:\n        qv3info <info_file_name>\n"
                 "Where <info_file_name> is the name of a valid messages file\n"
                 "as produced by the Tarn message-information database.\n\n")
        with tempfile.TemporaryDirectory() as folder:
            for arguments in ([], ["a.pfl", "b.pfl"]):
                run = run_tool(arguments, folder)
                self.assertEqual((run.returncode, run.stderr), (1, usage))
                self.assertTrue(run.stdout.startswith("qv3info - Generate Tarn DICOM"))
            run = run_tool(["missing.pfl"], folder)
            self.assertEqual((run.returncode, run.stderr),
                             (1, "ERROR: No such file or directory\n"
                                 "qv3info: missing.pfl: No such file or directory\n"))
            self.assertIsNone(run.output)

    def test_output_that_cannot_be_created_or_written(self):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "info.pfl")
            with open(source, "w") as handle:
                handle.write("[ 0001,ITEM ]\n")
            os.mkdir(os.path.join(folder, "qvbase3.msg"))
            run = run_tool([source], folder)
            self.assertEqual((run.returncode, run.stderr),
                             (1, "ERROR: creating qvbase3.msg\n"
                                 "qv3info: qvbase3.msg: Is a directory\n"))
            os.rmdir(os.path.join(folder, "qvbase3.msg"))
            # A failed write, and a failed flush at the end, leave the earlier
            # file as it was and no temporary file beside it.
            earlier = b"earlier qvbase3.msg"
            with open(os.path.join(folder, "qvbase3.msg"), "wb") as handle:
                handle.write(earlier)
            for limit, message in [
                    (0, "ERROR: Writing tag signature: File too large\n"
                        "qv3info: qvbase3.msg: Writing tag signature: File too large\n"),
                    (40, "Error: Writing Message Delimiter Command: File too large\n"
                         "qv3info: qvbase3.msg: Writing Message Delimiter Command: File too "
                         "large\n")]:
                with self.subTest(limit=limit):
                    run = run_tool([source], folder, preexec_fn=limit_file_size(limit))
                    self.assertEqual((run.returncode, run.stderr), (1, message))
                    self.assertEqual(run.output, earlier)
                    self.assertEqual(run.files, ["info.pfl", "qvbase3.msg"])
            # Without a write permission on the folder (bites when not root).
            if os.geteuid() != 0:
                os.chmod(folder, 0o500)
                try:
                    run = run_tool([source], folder)
                finally:
                    os.chmod(folder, 0o700)
                self.assertEqual((run.returncode, run.stderr),
                                 (1, "ERROR: creating qvbase3.msg\n"
                                     "qv3info: qvbase3.msg: Permission denied\n"))
                self.assertEqual(run.output, earlier)

    def test_output_replaces_the_earlier_file_that_readers_keep(self):
        # A reader that has the earlier file open, as the library has it
        # mapped, goes on reading the earlier file whole: the new one is a
        # new file renamed over it, with the earlier file's permissions.
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "info.pfl")
            with open(source, "w") as handle:
                handle.write("[ 0001,ITEM ]\n")
            target = os.path.join(folder, "qvbase3.msg")
            earlier = b"earlier qvbase3.msg"
            with open(target, "wb") as handle:
                handle.write(earlier)
            os.chmod(target, 0o640)
            with open(target, "rb") as reader:
                run = run_tool([source], folder)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(reader.read(), earlier)
            self.assertEqual(run.output[:4], SIGNATURE[:4])
            self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
            self.assertEqual(run.files, ["info.pfl", "qvbase3.msg"])


class SampleTest(CompilerTestCase):
    """The sample source and services file that the library's tests use: the
    compiled file holds every line of the source, and the services file
    agrees with it."""

    HEADER = re.compile(r"^\[ (\d{4}), (\w+) \]$")
    EVEN = re.compile(r"^([0-9A-F]{4}),([0-9A-F]{4})@(\w\w)@(.*);$")
    ODD = re.compile(r"^([0-9A-F]{4}),([^,]+),([0-9A-F]{2})@(\w\w)@(.*);$")

    @classmethod
    def setUpClass(cls):
        with open(os.path.join(DATA_DIR, "qv3info_sample.pfl")) as handle:
            cls.source = handle.read()
        run = compile_source(cls.source)
        if run.returncode != 0:
            raise AssertionError(run.stderr)
        cls.info = run.parsed()

    def expected_sections(self):
        """[(number, name, [records])] from the source text, section by section."""
        sections = []
        creators = {}
        for line in self.source.splitlines():
            header = self.HEADER.match(line)
            if header:
                sections.append((int(header.group(1)), header.group(2), []))
                creators = {}
                continue
            even, odd = self.EVEN.match(line), self.ODD.match(line)
            self.assertTrue(even or odd, line)
            records = sections[-1][2]
            if even:
                group, element, vr, rest = even.groups()
                tag = int(group, 16) << 16 | int(element, 16)
            else:
                group, creator, byte, vr, rest = odd.groups()
                blocks = creators.setdefault(group, [])
                if creator not in blocks:
                    blocks.append(creator)
                tag = int(group, 16) << 16 | (0x10 + blocks.index(creator)) << 8 | int(byte, 16)
                records.append((tag, 9700, creator))
            records.append((tag, 9500, vr))
            kind, default, flag, values = rest.split("@", 3)
            condition = re.match(r"^(\w+)\((.*)\)$", kind)
            records.append((tag, 9999, condition.group(1) if condition else kind))
            if condition:
                records.append((tag, 2000, condition.group(2)))
            if default.strip():
                records.append((tag, 9600, default.strip()))
            base = {"E": 0, "D": 1000}.get(flag)
            if base is None:
                continue
            groups = re.findall(r"\(([^)]*)\)", values) if values.startswith("(") else [values.split(">")[0]]
            for number, group_text in enumerate(groups, start=1):
                for value in group_text.split(","):
                    if value.strip():
                        records.append((tag, base + number, value.strip()))
        return sections

    def test_every_section_holds_its_source_lines(self):
        sections = self.expected_sections()
        self.assertEqual(len(self.info.sections), len(sections))
        for number, name, records in sections:
            with self.subTest(number=number, name=name):
                found = self.info.item(number) if name == "ITEM" else self.info.message(number, COMMANDS[name])
                self.assertEqual(found, records)
                attributes(found)

    def test_sample_covers_the_template_paths(self):
        records = [record for section in self.info.sections.values() for record in section]
        parmids = {parmid for _, parmid, _ in records}
        self.assertTrue({9700, 9500, 9999, 2000, 9600, 1, 2, 1001, 1002, 1003} <= parmids)
        self.assertIn("<null>", {text for _, parmid, text in records if parmid == 9600})
        vrs = {text for _, parmid, text in records if parmid == 9500}
        self.assertTrue({"SQ", "OB", "OW", "US", "FD", "DS", "IS", "CS"} <= vrs)
        private_blocks = {tag >> 8 & 0xFF for tag, parmid, _ in records if parmid == 9700}
        self.assertEqual(private_blocks, {0x10, 0x11})
        empty = [offset for offset, section in self.info.sections.items() if not section]
        self.assertGreaterEqual(len(empty), 3)

    def read_services_file(self):
        """{service number: (name, type, {command field})} and {item name: number}."""
        services, items, section, current = {}, {}, None, None
        with open(os.path.join(DATA_DIR, "qv3info_sample.srv")) as handle:
            for raw in handle:
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                if line.startswith("["):
                    section = line[1:-1]
                    current = None
                    if section.isdigit():
                        current = services.setdefault(int(section), {"commands": set()})
                    continue
                key, value = [part.strip() for part in line.split("=", 1)]
                if section == "ITEM_TABLE" and key != "NUMBER_OF_ITEMS_SUPPORTED":
                    items[key] = int(value)
                elif current is not None and key.upper().startswith("COMMAND_"):
                    value = "C_CANCEL_RQ" if value.startswith("C_CANCEL_") else value
                    current["commands"].add(COMMANDS[value])
                elif current is not None and key in ("NAME", "TYPE"):
                    current[key] = value
        return services, items

    def test_services_file_agrees_with_the_compiled_file(self):
        services, items = self.read_services_file()
        compiled = self.info.commands_by_service()
        base = sorted(n for n, s in services.items() if s["TYPE"] == "BASE")
        self.assertEqual(base, list(range(1, len(compiled) + 1)))
        for number in base:
            with self.subTest(service=services[number]["NAME"]):
                self.assertEqual(services[number]["commands"], set(compiled[number - 1]))
        # Meta services follow the base services and have no sections.
        self.assertTrue(all(n > len(compiled) for n, s in services.items() if s["TYPE"] == "META"))
        self.assertEqual(sorted(items.values()), list(range(1, self.info.item_length + 1)))
        # Every sequence names items of the item table.
        sequences = set()
        for section in self.info.sections.values():
            for tag, values in attributes(section):
                if (9500, "SQ") in values:
                    sequences |= {text for parmid, text in values if 1 <= parmid <= 1999}
        self.assertTrue(sequences)
        self.assertTrue(sequences <= set(items), sequences - set(items))


if __name__ == "__main__":
    unittest.main()
