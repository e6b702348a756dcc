#!/usr/bin/env python3
"""qv3file run as a program in temporary folders: what it writes is read by
pydicom and dcmtk and checked by dciodvfy, its pixel data is compared with a
model of the patterns, and its command line, templates and default-value
file are driven through their edge cases.

Environment: QV3FILE (the program), QV3LIST, TARN_INI (the built
configuration), QV_DATA_DIR (the build's data folder, with default.pfl).
"""
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import pydicom

QV3FILE = os.environ.get("QV3FILE", "qv3file")
QV3LIST = os.environ.get("QV3LIST", "qv3list")
QV3INFO = os.environ.get("QV3INFO", "qv3info")
INFO_SOURCE = pathlib.Path(os.environ.get("QV_INFO_SOURCE", "info.pfl"))
DATA_DIR = pathlib.Path(os.environ.get("QV_DATA_DIR", "."))
STORAGE = ["STANDARD_CT", "STANDARD_MR", "STANDARD_SEC_CAPTURE"]
UID_PATTERN = re.compile(r"^(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))*$")


def run(folder, *args, stdin=""):
    done = subprocess.run([QV3FILE, *args], cwd=folder, input=stdin, capture_output=True,
                          text=True, timeout=120)
    return done.returncode, done.stdout + done.stderr


# ---------------------------------------------------------------- patterns
def is_band(row, height):
    return row < height // 8 or row >= height - height // 8


def model_gray16(width, height, signed=False):
    band_div, ramp_div = max(width // 10, 1), max(width - 1, 1)
    out = np.zeros((height, width), dtype=np.uint16)
    for r in range(height):
        for x in range(width):
            v = ((width - 1 - x) // band_div) * 409 if is_band(r, height) else (4095 // ramp_div) * x
            out[r, x] = (v - (1024 if signed else 0)) & 0xFFFF
    return out


def model_gray8_value(x, r, width, height, signed=False):
    band_div, ramp_div = max(width // 10, 1), max(width - 1, 1)
    v = ((width - 1 - x) // band_div) * 25 if is_band(r, height) else x * (256 // ramp_div)
    return (v - (32 if signed else 0)) & 0xFF


def model_gray8(width, height, signed=False):
    return np.array([[model_gray8_value(x, r, width, height, signed) for x in range(width)]
                     for r in range(height)], dtype=np.uint8)


def model_colour(width, height, signed=False):
    """Shape (height, width, 3): red, green, blue."""
    step = np.float32(256.0) / np.float32(max(width - 1, 1))
    out = np.zeros((height, width, 3), dtype=np.uint8)
    for r in range(height):
        for x in range(width):
            for plane, level in enumerate((x, min(r, x), r)):
                if is_band(r, height):
                    out[r, x, plane] = model_gray8_value(x, r, width, height, signed)
                else:
                    value = np.float32(step * np.float32(level)) - np.float32(32 if signed else 0)
                    out[r, x, plane] = int(value) & 0xFF
    return out


# ---------------------------------------------------------------- templates
def write_template(folder, service="STANDARD_SEC_CAPTURE"):
    code, out = run(folder, service, "C_STORE_RQ", "-g", "t.txt")
    assert code == 0, out
    return (pathlib.Path(folder) / "t.txt").read_text().split("\n")


def set_line(lines, tag, vr, value):
    """Replaces (or, at the top level, inserts) the line of a tag."""
    key = "[%s]" % tag
    for i, line in enumerate(lines):
        if line.startswith(key + " "):
            lines[i] = "%s [%s] [%s]" % (key, vr, value)
            return lines
    end = len(lines) - 1 - lines[::-1].index("[END]")
    lines.insert(end, "%s [%s] [%s]" % (key, vr, value))
    return sorted_top(lines)


def sorted_top(lines):
    return lines


def image_template(folder, columns, rows, bits, photometric="MONOCHROME2", samples=1,
                   planar=0):
    lines = write_template(folder)
    for tag, vr, value in (("0028,0002", "US", samples), ("0028,0004", "CS", photometric),
                           ("0028,0006", "US", planar), ("0028,0010", "US", rows),
                           ("0028,0011", "US", columns), ("0028,0100", "US", bits),
                           ("0028,0101", "US", bits), ("0028,0102", "US", bits - 1),
                           ("0028,0103", "US", 0)):
        lines = set_line(lines, tag, vr, value)
    if samples == 1:
        lines = [l for l in lines if not l.startswith("[0028,0006]")]
    (pathlib.Path(folder) / "t.txt").write_text("\n".join(lines))


def pixel_bytes(path):
    return pydicom.dcmread(path).PixelData


class StorageFilesTest(unittest.TestCase):
    """qv3file <service> C_STORE_RQ 3 -m for the storage pairs of default.pfl."""

    def test_files_read_validate_and_hold_the_generated_values(self):
        for service in STORAGE:
            with self.subTest(service=service), tempfile.TemporaryDirectory() as folder:
                code, out = run(folder, service, "C_STORE_RQ", "3", "-m")
                self.assertEqual(code, 0, out)
                uids = set()
                for n in (1, 2, 3):
                    path = os.path.join(folder, "file.%03d" % n)
                    test = subprocess.run(["dcmftest", path], capture_output=True, text=True)
                    self.assertIn("yes:", test.stdout)
                    self.check_dciodvfy(path)
                    ds = pydicom.dcmread(path)
                    self.assertEqual(int(ds.InstanceNumber), n)
                    if "ImagePositionPatient" in ds:
                        self.assertEqual([float(v) for v in ds.ImagePositionPatient], [0, 0, n])
                        self.assertEqual([float(v) for v in ds.ImageOrientationPatient],
                                         [1, 0, 0, 0, 1, 0])
                    if "GantryDetectorTilt" in ds:
                        self.assertEqual(float(ds.GantryDetectorTilt), -10 * (n - 1))
                    for element in ds.iterall():
                        if element.VR == "UI" and element.value:
                            for uid in (element.value if element.VM > 1 else [element.value]):
                                self.assertLessEqual(len(uid), 64, uid)
                                self.assertRegex(uid, UID_PATTERN)
                    uids.add(ds.SOPInstanceUID)
                    self.assertEqual(ds.file_meta.MediaStorageSOPInstanceUID, ds.SOPInstanceUID)
                    self.check_pixels(ds)
                self.assertEqual(len(uids), 3)

    def check_dciodvfy(self, path):
        done = subprocess.run(["dciodvfy", path], capture_output=True, text=True)
        text = done.stdout + done.stderr
        for line in text.splitlines():
            self.assertNotIn("Missing attribute Type", line, path)
            self.assertNotIn("enumerated value", line.lower(), path)
            if line.startswith("Error"):
                # dciodvfy's dictionary lacks (0018,1204) and (0018,1205).
                self.assertRegex(line, r"0x1204|0x1205", path)

    def check_pixels(self, ds):
        width, height = ds.Columns, ds.Rows
        signed = False  # the first message of a run, and unsigned data after it
        if ds.BitsAllocated == 16:
            expected = model_gray16(width, height, signed).astype("<u2").tobytes()
        else:
            expected = model_gray8(width, height, signed).tobytes()
        self.assertEqual(bytes(ds.PixelData), expected)


class RawStreamTest(unittest.TestCase):
    """Raw streams in the three syntaxes, read by dcmdump and probed by qv3list."""

    def test_streams_read_by_dcmdump_and_probed(self):
        names = {"il": ("-ti", "implicit little"), "el": ("-te", "explicit little"),
                 "eb": ("-tb", "explicit big")}
        other = {"il": "el", "el": "il", "eb": "il"}
        for service, command in (("STANDARD_CT", "C_STORE_RQ"),
                                 ("MODALITY_WORKLIST_FIND", "C_FIND_RQ")):
            for syntax, (dump_option, probe_text) in names.items():
                with self.subTest(service=service, syntax=syntax), \
                        tempfile.TemporaryDirectory() as folder:
                    code, out = run(folder, service, command, "1", "-t", syntax)
                    self.assertEqual(code, 0, out)
                    stream = os.path.join(folder, "message.001")
                    dump = subprocess.run(["dcmdump", "-f", dump_option, stream],
                                          capture_output=True, text=True)
                    self.assertEqual(dump.returncode, 0, dump.stderr)
                    self.assertNotIn("E:", dump.stderr)
                    self.assertIn("(0020,000d)", dump.stdout)
                    listing = subprocess.run([QV3LIST, "-t", other[syntax], stream],
                                             capture_output=True, text=True,
                                             env=os.environ)
                    self.assertIn("seems to be in %s endian syntax" % probe_text,
                                  listing.stdout)


class CommandLineTest(unittest.TestCase):
    def test_numbering_names_and_syntaxes(self):
        with tempfile.TemporaryDirectory() as folder:
            pathlib.Path(folder, "message.001").write_text("taken")
            code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "3")
            self.assertEqual(code, 0, out)
            for n in (2, 3, 4):
                self.assertTrue(os.path.exists(os.path.join(folder, "message.%03d" % n)))
            self.assertEqual(pathlib.Path(folder, "message.001").read_text(), "taken")
        rows = [  # arguments, file written, transfer syntax of a Part 10 file
            (["-f", "abcdefghij"], "abcdefgh.001", None),
            (["-m", "-f", "abcdefghij"], "abcdefgh.001", "1.2.840.10008.1.2.1"),
            (["-t", "xx", "-m"], "file.001", "1.2.840.10008.1.2"),
            (["-m", "-t", "xx"], "file.001", "1.2.840.10008.1.2.1"),
            (["-m", "-t", "ib"], "file.001", "1.2.840.10008.1.2.1"),
            (["-m", "-t", "eb"], "file.001", "1.2.840.10008.1.2.2"),
        ]
        for arguments, name, syntax in rows:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as folder:
                code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "1", *arguments)
                self.assertEqual(code, 0, out)
                self.assertTrue(os.path.exists(os.path.join(folder, name)), os.listdir(folder))
                if syntax:
                    ds = pydicom.dcmread(os.path.join(folder, name))
                    self.assertEqual(ds.file_meta.TransferSyntaxUID, syntax)

    def test_usage_and_bad_command_lines(self):
        rows = [([], 1, "Usage: qv3file"), (["-h"], 1, "Usage: qv3file"),
                (["/?"], 1, "Usage: qv3file"), (["STANDARD_CT", "C_STORE_RQ", "0"], 1,
                                                "Must select at least 1 image"),
                (["STANDARD_CT", "C_STORE_RQ", "1", "-f"], 1,
                 "Not enough arguments in command line"),
                (["STANDARD_CT", "C_STORE_RQ"], 1, "Number of images must be specified"),
                (["-c", "nothing.txt", "1"], 1, "File nothing.txt does not exist.")]
        for arguments, status, text in rows:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as folder:
                code, out = run(folder, *arguments)
                self.assertEqual(code, status, out)
                self.assertIn(text, out)

    def test_unwritable_outputs_name_the_system_reason(self):
        # Messages, files and the template, into a folder that does not
        # exist and onto a full disk: one line on standard error names the
        # output and the system's reason.
        rows = [(["-f", "no/msg"], "no/msg.001: No such file or directory"),
                (["-m", "-f", "no/file"], "no/file.001: No such file or directory"),
                (["-g", "nowhere/template.txt"], "nowhere/template.txt: No such file or directory"),
                (["-g", "/dev/full"], "/dev/full: No space left on device")]
        for arguments, line in rows:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as folder:
                done = subprocess.run([QV3FILE, "STANDARD_CT", "C_STORE_RQ", "1", *arguments],
                                      cwd=folder, capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stderr, "qv3file: %s\n" % line)
                self.assertLessEqual(set(os.listdir(folder)), {"tarn.log"})

    def test_a_write_that_fails_part_way_leaves_no_part_of_it(self):
        # The disk fills part-way through the output (a limit on the size of
        # the files written): a template that stood before keeps its
        # content, and nothing is left of the new output beside it.
        def limit():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

        rows = [(["-g", "t.txt"], "t.txt"), (["-m"], "file.001"), ([], "message.001")]
        for arguments, name in rows:
            with self.subTest(arguments=arguments), tempfile.TemporaryDirectory() as folder:
                earlier = ["t.txt"] if name == "t.txt" else []
                for kept in earlier:
                    pathlib.Path(folder, kept).write_text("[QV3FILE]\nearlier\n")
                done = subprocess.run([QV3FILE, "STANDARD_CT", "C_STORE_RQ", "1", *arguments],
                                      cwd=folder, capture_output=True, text=True, timeout=120,
                                      preexec_fn=limit)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertEqual(done.stderr, "qv3file: %s: File too large\n" % name)
                for kept in earlier:
                    self.assertEqual(pathlib.Path(folder, kept).read_text(), "[QV3FILE]\nearlier\n")
                self.assertLessEqual(set(os.listdir(folder)), {"tarn.log", *earlier})

    def test_pair_list_on_standard_input(self):
        rows = [  # input, exit status, file written
            ("\n133\n", 0, "message.001"), ("q\n", 1, None), ("", 1, None), ("999\n", 1, None)]
        for stdin, status, name in rows:
            with self.subTest(stdin=stdin), tempfile.TemporaryDirectory() as folder:
                code, out = run(folder, "-l", "1", stdin=stdin)
                self.assertEqual(code, status, out)
                self.assertIn("000:  BASIC_ANNOTATION_BOX             N_SET_RQ", out)
                if name:
                    self.assertIn("Creating message (STANDARD_CR,C_STORE_RQ)", out)
                    self.assertTrue(os.path.exists(os.path.join(folder, name)))
                else:
                    self.assertEqual(os.listdir(folder), [])
        with tempfile.TemporaryDirectory() as folder:
            code, out = run(folder, "-l")
            self.assertEqual(code, 1)
            self.assertIn("264:  COMPOSITE_INST_RET_NO_BULK_GET", out)
            self.assertNotIn("Press <cr>", out)


class GeneratedValuesTest(unittest.TestCase):
    def test_times_and_uid_counter(self):
        with tempfile.TemporaryDirectory() as folder:
            code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "2", "-m")
            self.assertEqual(code, 0, out)
            times = set()
            counters = []
            for n in (1, 2):
                ds = pydicom.dcmread(os.path.join(folder, "file.%03d" % n))
                times |= {e.value for e in ds.iterall() if e.VR == "TM" and e.value}
                counters.append([e.value for e in ds if e.VR == "UI" and
                                 e.value.startswith(ds.StudyInstanceUID + ".")])
            self.assertEqual(len(times), 1)
            self.assertRegex(times.pop(), r"^\d{6}\.\d{4}$")
            first = [int(uid.rsplit(".", 1)[1]) for uid in counters[0]]
            self.assertEqual(first, list(range(1, len(first) + 1)))
            second = [int(uid.rsplit(".", 1)[1]) for uid in counters[1]]
            self.assertEqual(second, list(range(len(first) + 1, 2 * len(first) + 1)))

    def test_pixel_representation_lags_one_message(self):
        with tempfile.TemporaryDirectory() as folder:
            text = (DATA_DIR / "default.pfl").read_text()
            text = text.replace("STANDARD_CT,C_STORE_RQ  [0]", "STANDARD_CT,C_STORE_RQ  [1]")
            pathlib.Path(folder, "default.pfl").write_text(text)
            code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "2", "-m")
            self.assertEqual(code, 0, out)
            first = pydicom.dcmread(os.path.join(folder, "file.001"))
            second = pydicom.dcmread(os.path.join(folder, "file.002"))
            self.assertEqual(first.PixelRepresentation, 1)
            raw = lambda ds, tag: int.from_bytes(ds[tag].value if isinstance(ds[tag].value, bytes)
                                                 else int(ds[tag].value).to_bytes(2, "little", signed=True),
                                                 "little", signed=True)
            self.assertEqual([raw(first, 0x00280106), raw(first, 0x00280107)], [0, 4095])
            self.assertEqual([raw(second, 0x00280106), raw(second, 0x00280107)], [-1024, 3071])
            self.assertEqual(bytes(second.PixelData),
                             model_gray16(512, 512, signed=True).astype("<u2").tobytes())


class PatternsTest(unittest.TestCase):
    """The generators through edited templates, narrow images included."""

    def test_generators_for_every_width(self):
        kinds = {
            "gray16": dict(bits=16), "gray8": dict(bits=8),
            "planar": dict(bits=8, photometric="RGB", samples=3, planar=1),
            "interleaved": dict(bits=8, photometric="RGB", samples=3, planar=0),
        }
        for kind, options in kinds.items():
            for columns, rows in ((512, 64), (300, 16), (9, 9), (5, 5), (1, 3)):
                with self.subTest(kind=kind, columns=columns), \
                        tempfile.TemporaryDirectory() as folder:
                    image_template(folder, columns, rows, **options)
                    code, out = run(folder, "-c", "t.txt", "1", "-m")
                    self.assertEqual(code, 0, out)
                    data = pixel_bytes(os.path.join(folder, "file.001"))
                    if kind == "gray16":
                        expected = model_gray16(columns, rows).astype("<u2").tobytes()
                    elif kind == "gray8":
                        expected = model_gray8(columns, rows).tobytes()
                    elif kind == "planar":
                        expected = model_colour(columns, rows).transpose(2, 0, 1).tobytes()
                    else:
                        expected = model_colour(columns, rows).tobytes()
                    expected += b"\0" * (len(expected) % 2)
                    self.assertEqual(bytes(data), expected)
                    if columns == 512 and kind == "gray16":
                        band = np.frombuffer(data, "<u2")[:columns]
                        self.assertEqual(list(band[:2]), [4090, 4090])
                        self.assertEqual(band[-1], 0)
                    if kind == "interleaved" and columns == 512:
                        self.assertEqual(model_colour(columns, rows)[rows // 2, -1, 0], 0)

    def test_bit_mask(self):
        rows = [  # mask columns, mask rows, image columns, image rows
            (512, 4, 512, 4), (600, 6, 512, 4), (12, 2, 12, 2), (3, 1, 5, 1)]
        for mask_columns, mask_rows, columns, image_rows in rows:
            with self.subTest(mask=(mask_columns, mask_rows)), \
                    tempfile.TemporaryDirectory() as folder:
                image_template(folder, columns, image_rows, bits=1)
                pathlib.Path(folder, "mask.raw").write_bytes(b"\1" * (mask_columns * mask_rows))
                stdin = "mask.raw\n%d\n%d\n" % (mask_rows, mask_columns)
                code, out = run(folder, "-c", "t.txt", "1", "-m", stdin=stdin)
                self.assertEqual(code, 0, out)
                data = bytes(pixel_bytes(os.path.join(folder, "file.001")))
                row_bytes = (columns + 7) // 8
                packed = min(mask_columns, columns)
                row = bytearray(row_bytes)
                for x in range(packed):
                    row[x // 8] |= 0x80 >> (x % 8)
                expected = b"".join(bytes(row) if r < mask_rows else bytes(row_bytes)
                                    for r in range(image_rows))
                expected += b"\0" * (len(expected) % 2)
                self.assertEqual(data, expected)


class TemplateTest(unittest.TestCase):
    def test_generate_then_read_gives_the_values_written(self):
        with tempfile.TemporaryDirectory() as folder:
            lines = write_template(folder, "STANDARD_CT")
            code, out = run(folder, "-c", "t.txt", "4", "-m")
            self.assertEqual(code, 0, out)
            self.assertEqual(out.count("all messages generated will be identical"), 1)
            files = [pathlib.Path(folder, "file.%03d" % n).read_bytes() for n in range(1, 5)]
            self.assertEqual(len(set(files)), 1)
            ds = pydicom.dcmread(os.path.join(folder, "file.001"))
            checked = 0
            for line in lines:
                m = re.match(r"^\[([0-9A-F]{4}),([0-9A-F]{4})\] \[(\w\w)\] \[(.*)\]$", line)
                if not m or m.group(3) in ("SQ", "OB", "OW", "UL") or not m.group(4):
                    continue
                tag = int(m.group(1) + m.group(2), 16)
                if tag >> 16 <= 2:
                    continue
                value = m.group(4)
                element = ds[tag]
                if value == "NULL":
                    self.assertIn(element.value, ("", None, []), hex(tag))
                else:
                    got = element.value
                    got = "\\".join(str(v) for v in got) if element.VM > 1 else str(got)
                    self.assertEqual(got.rstrip(" \0"), value, hex(tag))
                checked += 1
            self.assertGreater(checked, 30)

    def test_long_lines_and_letter_groups_do_not_end_a_level(self):
        with tempfile.TemporaryDirectory() as folder:
            lines = write_template(folder, "STANDARD_CT")
            comment = "x" * 5000
            end = len(lines) - 1 - lines[::-1].index("[END]")
            extra = ["[FFFA,FFFA] [SQ] []", "[0020,4000] [LT] [%s]" % comment]
            lines = lines[:3] + extra + lines[3:end] + lines[end:]
            lines = set_line(lines, "0008,0060", "CS", "CT")
            lines = [l if not l.startswith("[0028,0011]") else "[0028,0011] [US] [64]"
                     for l in lines]
            pathlib.Path(folder, "t.txt").write_text("\n".join(lines))
            code, out = run(folder, "-c", "t.txt", "1", "-m")
            self.assertEqual(code, 0, out)
            ds = pydicom.dcmread(os.path.join(folder, "file.001"))
            self.assertEqual(ds.ImageComments, comment)
            self.assertEqual(ds.Columns, 64)  # a line well after both


class DefaultFileTest(unittest.TestCase):
    def test_unsorted_file_of_many_tags_without_final_line_end(self):
        shipped = (DATA_DIR / "default.pfl").read_text()
        blocks = re.split(r"(?m)^(?=\[)", shipped)
        blocks = [b for b in blocks if b]
        filler = ["[0009,%04X] filler\n    VR LO\n    VM 1\n    ---\n    ALL,ALL  [F]\n" % e
                  for e in range(0x1000, 0x1000 + 1500 - len(blocks))]
        random.Random(7).shuffle(blocks)
        mixed = blocks + filler
        random.Random(8).shuffle(mixed)
        mixed.append("[zz,yy] not a tag\n    a\n    b\n    c\n")
        text = "".join(mixed)
        # The last block is one of the shipped ones, its last line without a line end.
        last = next(b for b in blocks if "STANDARD_CT,C_STORE_RQ  [" in b and "[00" in b)
        text = text.replace(last, "") + last.rstrip("\n")
        with tempfile.TemporaryDirectory() as reference, tempfile.TemporaryDirectory() as folder:
            pathlib.Path(folder, "default.pfl").write_text(text)
            code, out = run(reference, "STANDARD_CT", "C_STORE_RQ", "1", "-m")
            self.assertEqual(code, 0, out)
            code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "1", "-m")
            self.assertEqual(code, 0, out)
            self.assertIn("[zz,yy] not a tag", out)
            expected = pydicom.dcmread(os.path.join(reference, "file.001"))
            got = pydicom.dcmread(os.path.join(folder, "file.001"))
            for tag in re.findall(r"(?m)^\[([0-9A-F]{4},[0-9A-F]{4})\]", shipped):
                number = int(tag.replace(",", ""), 16)
                if number in expected and expected[number].VR not in ("UI", "DA", "TM", "SQ"):
                    self.assertIn(number, got, tag)
                    self.assertEqual(got[number].value, expected[number].value, tag)

    def test_all_lines_keep_the_lowest_multiplicity_and_the_first_match_wins(self):
        shipped = (DATA_DIR / "default.pfl").read_text()
        text = shipped.replace("    STANDARD_CT,C_STORE_RQ  [ORIGINAL\\PRIMARY\\AXIAL]\n",
                               "    ALL,ALL  [DERIVED\\SECONDARY\\AXIAL]\n"
                               "    STANDARD_CT,C_STORE_RQ  [ORIGINAL\\PRIMARY\\AXIAL]\n")
        text = text.replace("    STANDARD_CT,C_STORE_RQ  [120]\n",
                            "    ALL,ALL  [100\\110\\120]\n")
        self.assertNotEqual(text, shipped)
        with tempfile.TemporaryDirectory() as folder:
            pathlib.Path(folder, "default.pfl").write_text(text)
            code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "1", "-m")
            self.assertEqual(code, 0, out)
            ds = pydicom.dcmread(os.path.join(folder, "file.001"))
            self.assertEqual(list(ds.ImageType), ["DERIVED", "SECONDARY"])  # VM 2-n
            self.assertEqual(float(ds.KVP), 100)  # VM 1


class PruneTest(unittest.TestCase):
    """-v empties the conditional attributes whose condition does not hold, in
    Part 10 files only; everything else is written as without it."""

    # A Pixel Data Provider URL is given, but the condition of the URL (a
    # transfer syntax that refers to pixel data) does not hold in a file of
    # explicit VR little endian: the URL is emptied, and then the condition
    # of Pixel Data (no provider URL) holds, so the pixel data stay.  The
    # other conditions hold for what the file is filled with, or cannot be
    # told, and those attributes stay as filled.
    EXTRA = ("[0028,7FE0] Pixel Data Provider URL\n    VR UR\n    VM 1\n    ---\n"
             "    STANDARD_CT,C_STORE_RQ  [http://localhost/pixels]\n")
    PRUNED = (0x00287FE0,)

    @staticmethod
    def values(ds):
        out = {}
        for element in ds.iterall():
            if element.VR in ("UI", "DA", "TM", "DT", "SQ") or element.tag.element == 0:
                continue  # generated per run, items walked anyway, group lengths
            out[int(element.tag)] = element.value
        return out

    def test_conditional_attributes_emptied_in_files_only(self):
        with tempfile.TemporaryDirectory() as folder:
            defaults = (DATA_DIR / "default.pfl").read_text() + self.EXTRA
            pathlib.Path(folder, "default.pfl").write_text(defaults)
            files = {}
            for flags in ([], ["-v"]):
                code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "1", "-m", *flags)
                self.assertEqual(code, 0, out)
                name = os.path.join(folder, "pruned.dcm" if flags else "plain.dcm")
                os.replace(os.path.join(folder, "file.001"), name)
                files[bool(flags)] = pydicom.dcmread(name)
            plain, pruned = self.values(files[False]), self.values(files[True])
            self.assertEqual(len(files[False].PixelData), 512 * 512 * 2)
            for tag in self.PRUNED:
                self.assertIn(pruned.get(tag), (None, "", b""), hex(tag))
            for tag, value in plain.items():
                if tag not in self.PRUNED:
                    self.assertEqual(pruned.get(tag), value, hex(tag))
            # A raw stream is written as filled.
            code, out = run(folder, "STANDARD_CT", "C_STORE_RQ", "1", "-v", "-t", "el")
            self.assertEqual(code, 0, out)
            dump = subprocess.run(["dcmdump", "-f", "-te", os.path.join(folder, "message.001")],
                                  capture_output=True, text=True)
            self.assertIn("(7fe0,0010) OW", dump.stdout)


class ItemCycleTest(unittest.TestCase):
    """Item types that nest in a cycle below the enclosing item: B holds C,
    C holds B, under A.  The sequence leading into the cycle is left empty."""

    def test_cycle_below_the_enclosing_item_ends(self):
        def replace(text, number, body):
            return re.sub(r"(?ms)^\[ %s,ITEM \]\n.*?(?=^\[)" % number,
                          "[ %s,ITEM ]\n%s" % (number, body), text)
        with tempfile.TemporaryDirectory() as data, tempfile.TemporaryDirectory() as folder:
            for name in ("tarn.ini", "quorra.pro", "quorra.srv", "quorra.app", "qvbase3.dct"):
                shutil.copy(DATA_DIR / name, data)
            text = INFO_SOURCE.read_text()
            # A (HL7_HIERARCHIC_DESIGNATOR_MACRO) holds B (HL7_STRUCT_DOC_REF),
            # which holds C (ICON_IMAGE), which holds B again.
            text = replace(text, "0278", "0008,1115@SQ@3@@E@HL7_STRUCT_DOC_REF;\n"
                                         "0020,0013@IS@1@@@;\n")
            text = replace(text, "0279", "0008,1199@SQ@3@@E@ICON_IMAGE;\n0020,0013@IS@1@@@;\n")
            text = replace(text, "0280", "0008,1115@SQ@3@@E@HL7_STRUCT_DOC_REF;\n"
                                         "0020,0013@IS@1@@@;\n")
            pathlib.Path(data, "info.pfl").write_text(text)
            compiled = subprocess.run([QV3INFO, "info.pfl"], cwd=data, capture_output=True,
                                      text=True, timeout=120)
            self.assertEqual(compiled.returncode, 0, compiled.stdout + compiled.stderr)
            defaults = (DATA_DIR / "default.pfl").read_text()
            block = re.search(r"(?ms)^\[0008,0051\].*?(?=^\[)", defaults).group(0)
            defaults = defaults.replace(block, block.replace(
                "    STANDARD_CT,C_STORE_RQ  [NONE]\n", ""))
            pathlib.Path(folder, "default.pfl").write_text(defaults)
            env = dict(os.environ, TARN_INI=os.path.join(data, "tarn.ini"))
            done = subprocess.run([QV3FILE, "STANDARD_CT", "C_STORE_RQ", "1", "-m"], cwd=folder,
                                  capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            ds = pydicom.dcmread(os.path.join(folder, "file.001"))
            item = ds.IssuerOfAccessionNumberSequence[0]
            self.assertEqual(int(item.InstanceNumber), 1)
            self.assertNotIn(0x00081115, item)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
