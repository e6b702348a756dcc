#!/usr/bin/env python3
"""qv3valid run as a program in temporary folders: its reports on pydicom's
files, on qv3file's files and streams and on dcmconv's streams, checked
against each other and against dciodvfy, and its command line and prompt
driven through their edge cases.

Environment: QV3VALID, QV3FILE (the programs), TARN_INI (the built
configuration).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

QV3VALID = os.environ.get("QV3VALID", "qv3valid")
QV3FILE = os.environ.get("QV3FILE", "qv3file")
TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
CT_SMALL = os.path.join(TEST_FILES, "CT_small.dcm")
RTPLAN = os.path.join(TEST_FILES, "rtplan.dcm")
PAIR = ["-s", "STANDARD_CT", "-c", "C_STORE_RQ"]
RECORD = re.compile(r"^( *)\(([0-9A-F]{4}),([0-9A-F]{4})\)  (\d{4})    ([IWE])    (.+)$")
HEADER = re.compile(r"^( *)(\w+) \((SQ Item|Message|File), ID (\d+)\) in (\w+) \((SQ Item|Message|File), ID (\d+)\)$")
LETTERS = {"Unable to check condition": "I",
           "Warning: no function specified for Type 1C or Type 2C attribute": "I",
           "Invalid attribute for service": "W", "Value not one of defined terms": "W"}


def run(folder, *args, stdin=""):
    done = subprocess.run([QV3VALID, *args], cwd=folder, input=stdin, capture_output=True,
                          text=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def records(output):
    """(indent, group, element, value number, letter, text) of every record line."""
    return [m.groups() for m in map(RECORD.match, output.splitlines()) if m]


def make_folder(test):
    folder = tempfile.mkdtemp(prefix="qv3valid-")
    test.addCleanup(shutil.rmtree, folder)
    return folder


class ReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)

    def test_levels_on_ct_small_agree_with_dciodvfy(self):
        dciodvfy = subprocess.run(["dciodvfy", CT_SMALL], capture_output=True, text=True,
                                  timeout=60)
        peer_errors = [line for line in (dciodvfy.stdout + dciodvfy.stderr).splitlines()
                       if line.startswith("Error")]
        counts = {}
        for level, letters in (("-e", {"E"}), ("-w", {"E", "W"}), ("-i", {"E", "W", "I"})):
            code, out, _ = run(self.folder, CT_SMALL, *PAIR, level)
            found = records(out)
            counts[level] = len(found)
            self.assertEqual(code, 1 if found else 0, out)
            self.assertEqual(("Message validated, there are no errors!" in out), not found)
            for indent, _, _, number, letter, text in found:
                self.assertEqual(indent, "")
                self.assertIn(letter, letters, out)
                self.assertEqual(letter, LETTERS.get(text, "E"), text)
        # Neither finds an error in pydicom's CT, and there is nothing to
        # report at any level: every condition is evaluated, and Data Set
        # Trailing Padding belongs to every data set.  The default level
        # (errors and warnings) exits 0.
        self.assertEqual(peer_errors, [])
        self.assertEqual(counts, {"-e": 0, "-w": 0, "-i": 0})
        code, out, _ = run(self.folder, CT_SMALL, *PAIR)
        self.assertEqual(code, 0, out)

    def test_items_under_headers_indented_by_depth(self):
        code, out, _ = run(self.folder, RTPLAN, "-s", "standard_rt_plan", "-c", "c_store_rq", "-i")
        self.assertEqual(code, 1)
        self.assertIn("Service Supported: STANDARD_RT_PLAN\n", out)
        top_id = re.search(r"ID (\d+)\)\n", out).group(1)
        depth_of = {}
        current = None
        for line in out.splitlines():
            header = HEADER.match(line)
            if header:
                indent, parent_id = len(header.group(1)), header.group(7)
                if parent_id in depth_of or parent_id == top_id:
                    # Under a parent with records of its own: one step deeper.
                    self.assertEqual(indent, 4 * (depth_of.get(parent_id, 0) + 1), line)
                else:
                    # A parent with no records has no header: deeper than the file.
                    self.assertTrue(indent >= 8 and indent % 4 == 0, line)
                depth_of[header.group(4)] = indent // 4
                current = indent
                continue
            record = RECORD.match(line)
            if record:
                self.assertEqual(len(record.group(1)), current or 0, line)
        self.assertGreaterEqual(max(depth_of.values()), 2, out)
        # Every object's records stand together, the file's own first.
        self.assertEqual(len(set(depth_of)), len(depth_of))

    def test_qv3file_ct_validates_and_streams_give_the_file_records(self):
        subprocess.run([QV3FILE, "STANDARD_CT", "C_STORE_RQ", "1", "-m"], cwd=self.folder,
                       capture_output=True, timeout=60, check=True)
        code, out, _ = run(self.folder, "file.001", *PAIR, "-e")
        self.assertEqual(code, 0, out)
        _, file_out, _ = run(self.folder, CT_SMALL, *PAIR, "-i")
        # dcmconv leaves out the file's Data Set Trailing Padding (FFFC,FFFC).
        expected = [r for r in records(file_out) if r[1] not in ("0002", "FFFC")]
        for option in ("+ti", "+te", "+tb"):
            stream = os.path.join(self.folder, "ct" + option[1:] + ".raw")
            subprocess.run(["dcmconv", "-F", option, CT_SMALL, stream], check=True, timeout=60)
            code, out, _ = run(self.folder, stream, *PAIR, "-i")
            self.assertEqual(code, 1 if expected else 0)
            self.assertEqual(records(out), expected, option)
            self.assertNotIn("seems to be", out)

    def test_no_prompt_takes_the_pair_from_the_message(self):
        subprocess.run([QV3FILE, "STANDARD_CT", "C_STORE_RQ", "1"], cwd=self.folder,
                       capture_output=True, timeout=60, check=True)
        code, out, _ = run(self.folder, "message.001", "-q", "-e")
        self.assertEqual(code, 0, out)
        self.assertIn("Service Supported: STANDARD_CT\nCommand Supported: C_STORE_RQ\n", out)


class EdgeCaseTest(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)
        subprocess.run([QV3FILE, "STANDARD_CT", "C_STORE_RQ", "1", "-m"], cwd=self.folder,
                       capture_output=True, timeout=60, check=True)
        subprocess.run(["dcmconv", "-F", "+te", CT_SMALL, os.path.join(self.folder, "ct.raw")],
                       check=True, timeout=60)
        # A CT without its Study Instance UID and Rows, both Type 1.
        shutil.copy(CT_SMALL, os.path.join(self.folder, "broken.dcm"))
        subprocess.run(["dcmodify", "-nb", "-e", "(0020,000D)", "-e", "(0028,0010)", "broken.dcm"],
                       cwd=self.folder, check=True, timeout=60, capture_output=True)

    def listing_number(self, service, command):
        code, out, _ = run(self.folder, "file.001", stdin="\n" * 400)
        self.assertEqual(code, 1)
        self.assertIn("The listing is complete.", out)
        numbers = re.findall(r"^(\d{3}):  (.*)$", out, re.M)
        self.assertEqual([int(n) for n, _ in numbers], list(range(1, len(numbers) + 1)))
        wanted = service.ljust(36) + command
        return next(int(n) for n, line in numbers if line == wanted), len(numbers)

    def test_table(self):
        ct_number, total = self.listing_number("STANDARD_CT", "C_STORE_RQ")
        usage = "Usage: qv3valid <filenames]>"
        cases = [
            # name, arguments, input, exit status, texts printed, texts not printed
            ("no arguments", [], "", 1, [usage], []),
            ("-t last", ["file.001", "-t"], "", 1,
             ["    Error: Not enough arguments in command line.\n", usage], ["File being"]),
            ("bad -t: syntax detected", ["ct.raw", *PAIR, "-e", "-t", "xx"], "", 0,
             ["    Invalid transfer syntax selection, defaulting to implicit little endian.\n",
              "Message validated"], ["seems to be"]),
            ("-t differs from the stream", ["ct.raw", *PAIR, "-e", "-t", "el"], "", 0, [], ["seems"]),
            ("-t wrong for the stream", ["ct.raw", *PAIR, "-e", "-t", "eb"], "", 1,
             ["    Warning: ct.raw seems to be in explicit little  endian syntax\n"], []),
            ("unknown pair", ["file.001", "-s", "NO_SUCH", "-c", "C_STORE_RQ"], "", 1,
             ["    Error: Unknown service-command pair (NO_SUCH, C_STORE_RQ).\n"], ["File being"]),
            ("unknown command", ["file.001", "-s", "STANDARD_CT", "-c", "C_STIR_RQ"], "", 1,
             ["    Error: Unknown service-command pair (STANDARD_CT, C_STIR_RQ).\n"], []),
            ("lower-case names", ["file.001", "-s", "standard_ct", "-c", "c_store_rq", "-e"], "", 0,
             ["Service Supported: STANDARD_CT\nCommand Supported: C_STORE_RQ\n"], []),
            ("second file has records", ["file.001", "broken.dcm", *PAIR, "-e"], "", 1,
             ["File being validated: file.001", "File being validated: broken.dcm",
              "Message validated",
              "(0020,000D)  0000    E    Required attribute not in message\n"
              "(0028,0010)  0000    E    Required attribute not in message\n"], []),
            ("missing file", ["nothing.dcm"], "", 1,
             ["    Input file: nothing.dcm not found\n",
              "    Error: No valid file specified in command line.\n"], []),
            ("prompt: a number", ["file.001", "-e"], "%d\n" % ct_number, 0,
             ["Validating (STANDARD_CT, C_STORE_RQ) message.", "Message validated"], []),
            ("prompt: one beyond the list", ["file.001"], "%d\nq\n" % (total + 1), 1,
             ["    Incorrect service/command number entered (%d)\n" % (total + 1)], ["File being"]),
            ("prompt: end of input", ["file.001"], "", 1,
             ["Press <cr> to continue, <q><cr> to quit"], ["File being"]),
        ]
        for name, args, stdin, exit_status, present, absent in cases:
            with self.subTest(name):
                code, out, _ = run(self.folder, *args, stdin=stdin)
                self.assertEqual(code, exit_status, out[-2000:])
                for text in present:
                    self.assertIn(text, out)
                for text in absent:
                    self.assertNotIn(text, out)

    def test_missing_type_1_attributes_as_dciodvfy_finds_them(self):
        peer = subprocess.run(["dciodvfy", "broken.dcm"], cwd=self.folder, capture_output=True,
                              text=True, timeout=60)
        peer_missing = re.findall(r"Missing attribute Type 1 Required Element=<(\w+)>",
                                  peer.stdout + peer.stderr)
        self.assertEqual(sorted(peer_missing), ["Rows", "StudyInstanceUID"])
        code, out, _ = run(self.folder, "broken.dcm", *PAIR, "-e")
        self.assertEqual(code, 1)
        self.assertEqual([(g, e, t) for _, g, e, _, _, t in records(out)],
                         [("0020", "000D", "Required attribute not in message"),
                          ("0028", "0010", "Required attribute not in message")])

    def test_every_file_past_the_forty_ninth_is_validated(self):
        names = ["f%02d.dcm" % i for i in range(55)]
        for name in names:
            shutil.copy(os.path.join(self.folder, "file.001"), os.path.join(self.folder, name))
        code, out, _ = run(self.folder, *names, *PAIR, "-e")
        self.assertEqual(code, 0)
        self.assertEqual(out.count("Message validated, there are no errors!"), 55)
        self.assertIn("File being validated: f54.dcm", out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
