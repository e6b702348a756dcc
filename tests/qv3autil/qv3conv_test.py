#!/usr/bin/env python3
"""qv3conv run as a program in temporary folders on pydicom's files: what it
writes is read by pydicom and dcmtk's dcmdump and compared with the input
value for value; its command line, messages and exit statuses.

Environment: QV3CONV (the program), TARN_INI (the built configuration).
"""
import json
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

import pydicom
from pydicom.filereader import read_dataset

QV3CONV = os.environ.get("QV3CONV", "qv3conv")
TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
CT_SMALL = os.path.join(TEST_FILES, "CT_small.dcm")
MR_SMALL = os.path.join(TEST_FILES, "MR_small.dcm")
PRIV_SQ = os.path.join(TEST_FILES, "priv_SQ.dcm")
RLE_FILE = os.path.join(TEST_FILES, "SC_rgb_rle_2frame.dcm")
BANNER = "QV3Conv: DICOM Message File Conversion Utility, Version "
FINISHED = "File conversion finished.\n\n"
SYNTAXES = {"il": (True, True), "el": (False, True), "eb": (False, False), "ib": (True, False)}
UIDS = {"il": "1.2.840.10008.1.2", "el": "1.2.840.10008.1.2.1", "eb": "1.2.840.10008.1.2.2"}
DCMDUMP_SYNTAX = {"il": "-ti", "el": "-te", "eb": "-tb"}


def run(folder, *args, file_size_limit=None, pass_fds=()):
    """The exit status, standard output and standard error; with a limit on
    the size of the files the program writes, a write beyond it fails as
    on a full disk (EFBIG)."""
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

    done = subprocess.run([QV3CONV, *args], cwd=folder, capture_output=True, text=True, timeout=60,
                          preexec_fn=limit if file_size_limit else None, pass_fds=pass_fds)
    return done.returncode, done.stdout, done.stderr


def make_folder(test):
    folder = tempfile.mkdtemp(prefix="qv3conv-")
    test.addCleanup(shutil.rmtree, folder)
    return folder


def elements(dataset, little=True):
    """(tag, value) of every element outside groups 0000 and 0002, items
    included, in order; OW values little endian."""
    out = []
    for element in dataset:
        if element.tag.group in (0x0000, 0x0002):
            continue
        if element.VR == "SQ":
            out.append((element.tag, [elements(item, little) for item in element.value]))
        else:
            value = element.value
            if isinstance(value, bytes) and element.tag != 0x7FE00010 and element.VR not in (
                    "OB", "OW", "UN", "OF", "OD", "OL"):
                value = value.rstrip(b" \0")
            if isinstance(value, bytes) and element.VR == "OW" and not little:
                swapped = bytearray(value)
                swapped[0::2], swapped[1::2] = value[1::2], value[0::2]
                value = bytes(swapped)
            out.append((element.tag, str(value) if not isinstance(value, bytes) else value))
    return out


def read_raw(path, syntax):
    implicit, little = SYNTAXES[syntax]
    with open(path, "rb") as f:
        dataset = read_dataset(f, implicit, little)
    dataset.is_little_endian = little
    return dataset


def contents(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def first_difference(ours, theirs):
    for a, b in zip(ours, theirs):
        if a != b:
            return "ours %r\ntheirs %r" % (str(a)[:300], str(b)[:300])
    return "lengths %d and %d" % (len(ours), len(theirs))


def peer_output(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError(" ".join(command) + "\n" + done.stdout + done.stderr)
    return done.stdout


def dcm2json_values(path, *args):
    """dcm2json's model of a data set, groups 0000 and 0002 left out (a raw
    stream of a message holds a command group length)."""
    model = json.loads(peer_output(["dcm2json", *args, path]))
    return {tag: value for tag, value in model.items() if tag[:4] not in ("0000", "0002")}


def dcm2xml_values(path, *args):
    """dcm2xml's elements of the data set, items included, binary values
    written: (tag, vr, vm, length, text) in order, groups 0000 and 0002 left
    out; the lengths of sequences and items, which follow their encoding,
    are not compared."""
    root = ElementTree.fromstring(peer_output(["dcm2xml", "+Wb", *args, path]))
    data_set = root.find("data-set") if root.tag == "file-format" else root

    def walk(node):
        out = []
        for child in node:
            if (child.get("tag") or "")[:4] in ("0000", "0002"):
                continue
            if child.tag == "element":
                out.append((child.get("tag"), child.get("vr"), child.get("vm"),
                            child.get("len"), child.text or ""))
            elif child.tag == "sequence":
                out.append((child.get("tag"), child.get("vr"), child.get("card"),
                            [walk(item) for item in child]))
        return out

    return walk(data_set)


class ConversionTest(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)

    def path(self, name):
        return os.path.join(self.folder, name)

    def expect_same(self, written, source):
        ours = elements(written, getattr(written, "is_little_endian", True) is not False)
        theirs = elements(pydicom.dcmread(source), True)
        self.assertTrue(ours == theirs, first_difference(ours, theirs))

    def dcmdump(self, *args):
        done = subprocess.run(["dcmdump", *args], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("E: ", done.stdout + done.stderr)

    def test_part10_to_raw_and_media_in_every_native_syntax(self):
        rows = [(CT_SMALL, syntax) for syntax in SYNTAXES] + [(MR_SMALL, "eb"), (PRIV_SQ, "ib")]
        for source, syntax in rows:
            with self.subTest(source=source, syntax=syntax):
                if True:
                    raw = self.path(syntax + ".raw")
                    media = self.path(syntax + ".dcm")
                    code, out, _ = run(self.folder, source, raw, "-t", syntax, "-f")
                    self.assertEqual((code, out.endswith(FINISHED)), (0, True), out)
                    self.expect_same(read_raw(raw, syntax), source)
                    if syntax in DCMDUMP_SYNTAX:
                        self.dcmdump("-f", DCMDUMP_SYNTAX[syntax], raw)
                    if syntax == "ib":
                        continue  # no Part 10 file holds implicit big endian
                    # (priv_SQ, without a SOP class, cannot make a Part 10 file)
                    # The raw stream back to a Part 10 file, told its syntax.
                    code, out, _ = run(self.folder, raw, media, "-s", syntax, "-m", "-t", syntax,
                                       "-f")
                    self.assertEqual(code, 0, out)
                    self.dcmdump("+fo", media)
                    written = pydicom.dcmread(media)
                    self.expect_same(written, source)
                    self.assertEqual(written.file_meta.TransferSyntaxUID, UIDS[syntax])

    def test_written_files_read_by_dcm2json_and_dcm2xml_as_the_input(self):
        # Part 10 files in each syntax, and raw data sets told their syntax.
        rows = [(CT_SMALL, "el", True), (CT_SMALL, "eb", True), (MR_SMALL, "eb", True),
                (MR_SMALL, "il", False), (PRIV_SQ, "eb", False)]
        expected = {}
        for source, syntax, media in rows:
            with self.subTest(source=source, syntax=syntax, media=media):
                if source not in expected:
                    expected[source] = (dcm2json_values(source), dcm2xml_values(source))
                out_path = self.path(syntax + (".dcm" if media else ".raw"))
                args = ["-t", syntax, "-f"] + (["-m"] if media else [])
                code, out, _ = run(self.folder, source, out_path, *args)
                self.assertEqual(code, 0, out)
                read_as = [] if media else ["-f", DCMDUMP_SYNTAX[syntax]]
                self.assertEqual(dcm2json_values(out_path, *read_as), expected[source][0])
                self.assertEqual(dcm2xml_values(out_path, *read_as), expected[source][1])

    def test_media_to_media_and_the_probe_of_raw_inputs(self):
        media = self.path("eb.dcm")
        code, out, _ = run(self.folder, CT_SMALL, media, "-m", "-t", "eb")
        self.assertEqual(code, 0, out)
        self.dcmdump("+fo", media)
        self.expect_same(pydicom.dcmread(media), CT_SMALL)
        # A raw stream without "-s": its syntax comes from the probe.
        raw = self.path("el.raw")
        self.assertEqual(run(self.folder, media, raw, "-t", "el")[0], 0)
        code, out, _ = run(self.folder, raw, self.path("back.dcm"), "-m", "-t", "el")
        self.assertEqual(code, 0, out)
        self.expect_same(pydicom.dcmread(self.path("back.dcm")), CT_SMALL)

    def test_already_in_that_format_and_force_on_one_path(self):
        code, out, _ = run(self.folder, CT_SMALL, self.path("x.dcm"), "-m", "-t", "el", "-f")
        self.assertEqual(code, 0, out)
        before = open(self.path("x.dcm"), "rb").read()
        code, out, _ = run(self.folder, self.path("x.dcm"), self.path("y.dcm"), "-m", "-t", "el")
        self.assertEqual(code, 0)
        self.assertIn("Media to Media: File is already in that format\n", out)
        self.assertFalse(os.path.exists(self.path("y.dcm")))
        # "-f" with one path: the input is read whole before it is rewritten.
        code, out, _ = run(self.folder, self.path("x.dcm"), self.path("x.dcm"), "-m", "-t", "eb",
                           "-f")
        self.assertEqual(code, 0, out)
        self.expect_same(pydicom.dcmread(self.path("x.dcm")), CT_SMALL)
        self.assertNotEqual(open(self.path("x.dcm"), "rb").read(), before)
        raw = self.path("il.raw")
        self.assertEqual(run(self.folder, CT_SMALL, raw)[0], 0)
        code, out, _ = run(self.folder, raw, self.path("other.raw"))
        self.assertEqual(code, 0)
        self.assertIn("Stream to Stream: File is already in that format\n", out)
        code, out, _ = run(self.folder, raw, raw, "-f", "-t", "eb")
        self.assertEqual(code, 0, out)
        self.expect_same(read_raw(raw, "eb"), CT_SMALL)

    def test_tag_changes_split_values(self):
        rows = [("A^B\\C^D", ["A^B", "C^D"]), ("X Y\\Z", ["X Y", "Z"]), ("W\\X Y", ["W", "X", "Y"])]
        for text, values in rows:
            with self.subTest(text=text):
                media = self.path("tag.dcm")
                code, out, err = run(self.folder, CT_SMALL, media, "-m", "-t", "el", "-f", "-tag",
                                     "00100010", text)
                self.assertEqual(code, 0, out)
                name = pydicom.dcmread(media).data_element("PatientName").value
                self.assertEqual([str(v) for v in name] if len(values) > 1 else [str(name)],
                                 values)
                self.assertIn("\n Changing TAG: 00100010\n Changing VALUE: %s\n" % values[0], err)
        code, out, _ = run(self.folder, CT_SMALL, self.path("bad.dcm"), "-m", "-tag", "0x0010001G",
                           "v")
        self.assertEqual(code, 1)
        self.assertIn("Unable to change tag: 0x0010001G to \"v\"", out)

    def test_xml_output_reads_back(self):
        xml = self.path("ct.xml")
        code, out, _ = run(self.folder, PRIV_SQ, xml, "-x")
        self.assertEqual(code, 0, out)
        lint = subprocess.run(["xmllint", "--noout", xml], capture_output=True, text=True)
        self.assertEqual(lint.returncode, 0, lint.stderr)
        text = open(xml, encoding="utf-8").read()
        self.assertTrue(text.startswith('<?xml version="1.0" encoding="utf-8"?>\n<DcmFile>\n'))
        # "-x" on a raw stream: the stream rules apply.
        raw = self.path("in.raw")
        self.assertEqual(run(self.folder, CT_SMALL, raw)[0], 0)
        code, out, _ = run(self.folder, raw, self.path("out.raw"), "-x", "-t", "el")
        self.assertEqual(code, 0, out)
        self.expect_same(read_raw(self.path("out.raw"), "el"), CT_SMALL)

    def test_implicit_big_endian_stream_reads_back(self):
        # No UID names implicit big endian, yet its raw stream is read back
        # by the syntax word, into any other syntax.
        for source in (CT_SMALL, MR_SMALL):
            with self.subTest(source=source):
                raw = self.path("ib.raw")
                code, out, _ = run(self.folder, source, raw, "-t", "ib", "-f")
                self.assertEqual(code, 0, out)
                media = self.path("back.dcm")
                code, out, _ = run(self.folder, raw, media, "-s", "ib", "-m", "-t", "el", "-f")
                self.assertEqual(code, 0, out)
                self.expect_same(pydicom.dcmread(media), source)
                back = self.path("back.raw")
                code, out, _ = run(self.folder, raw, back, "-s", "ib", "-t", "il", "-f")
                self.assertEqual(code, 0, out)
                self.expect_same(read_raw(back, "il"), source)

    def test_deflated_input_holds_native_pixel_data(self):
        deflated = os.path.join(TEST_FILES, "image_dfl.dcm")
        source = pydicom.dcmread(deflated)
        code, out, _ = run(self.folder, deflated, self.path("pixels"), "-p")
        self.assertEqual(code, 0, out)
        self.assertIn("Extracting raw pixel data to: %s\n" % self.path("pixels"), out)
        self.assertEqual(contents(self.path("pixels")), source.PixelData)
        rle = self.path("rle.dcm")
        code, out, _ = run(self.folder, deflated, rle, "-m", "-t", "rle")
        self.assertEqual(code, 0, out)
        self.assertEqual(pydicom.dcmread(rle).file_meta.TransferSyntaxUID, "1.2.840.10008.1.2.5")
        back = self.dcmdrle(rle, self.path("back.dcm"))
        self.assertEqual(pydicom.dcmread(back).PixelData, source.PixelData)

    def dcmdrle(self, source, target):
        done = subprocess.run(["dcmdrle", source, target], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return target

    def rle_file(self, name, frames):
        """CT_small's image repeated `frames` times, compressed by dcmcrle."""
        native = pydicom.dcmread(CT_SMALL)
        if frames > 1:
            native.NumberOfFrames = frames
            native.PixelData = native.PixelData * frames
        native.save_as(self.path(name + ".native.dcm"), write_like_original=False)
        done = subprocess.run(["dcmcrle", self.path(name + ".native.dcm"), self.path(name)],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return self.path(name)

    def test_rle_both_ways_through_a_duplicate(self):
        # Native to RLE: dcmdrle and pydicom decode our fragments to the source pixels.
        for source in (CT_SMALL, MR_SMALL):
            with self.subTest(source=source):
                rle = self.path("rle.dcm")
                code, out, _ = run(self.folder, source, rle, "-m", "-t", "rle", "-f")
                self.assertEqual(code, 0, out)
                written = pydicom.dcmread(rle)
                self.assertEqual(written.file_meta.TransferSyntaxUID, "1.2.840.10008.1.2.5")
                self.assertEqual(written.pixel_array.tobytes(),
                                 pydicom.dcmread(source).pixel_array.tobytes())
                plain = self.dcmdrle(rle, self.path("plain.dcm"))
                self.assertEqual(pydicom.dcmread(plain).PixelData,
                                 pydicom.dcmread(source).PixelData)
        # RLE to native, a file of two frames: every frame whole.
        native = self.path("rgb_el.dcm")
        code, out, _ = run(self.folder, RLE_FILE, native, "-m", "-t", "el")
        self.assertEqual(code, 0, out)
        self.assertEqual(pydicom.dcmread(native).pixel_array.tobytes(),
                         pydicom.dcmread(RLE_FILE).pixel_array.tobytes())
        # RLE input made by dcmcrle, back to native: element for element what
        # dcmdrle makes of it.
        for frames in (1, 3):
            with self.subTest(frames=frames):
                rle = self.rle_file("dcmcrle.dcm", frames)
                code, out, _ = run(self.folder, rle, self.path("ours.dcm"), "-m", "-t", "el", "-f")
                self.assertEqual(code, 0, out)
                self.expect_same(pydicom.dcmread(self.path("ours.dcm")),
                                 self.dcmdrle(rle, self.path("theirs.dcm")))

    def test_native_pixel_data(self):
        for source in (CT_SMALL, MR_SMALL):
            with self.subTest(source=source):
                out_path = self.path("pixels")
                code, out, _ = run(self.folder, source, out_path, "-p", "-f")
                self.assertEqual(code, 0, out)
                self.assertIn("Extracting raw pixel data to: %s\n" % out_path, out)
                self.assertEqual(open(out_path, "rb").read(), pydicom.dcmread(source).PixelData)

    def test_encapsulated_frames_one_file_each(self):
        out_path = self.path("frame")
        code, out, _ = run(self.folder, RLE_FILE, out_path, "-p")
        self.assertEqual(code, 0, out)
        self.assertIn("Extracting encapsulated pixel data to: %s\n" % out_path, out)
        from pydicom.encaps import generate_pixel_data_frame
        dataset = pydicom.dcmread(RLE_FILE)
        frames = list(generate_pixel_data_frame(dataset.PixelData, int(dataset.NumberOfFrames)))
        self.assertEqual(len(frames), 2)
        for number, frame in enumerate(frames, 1):
            self.assertEqual(open("%s_%d" % (out_path, number), "rb").read(), frame)

    def test_edge_cases(self):
        """A row per case: the arguments, a line of the output (exit 0) and a
        check of what was written."""
        il_media = self.path("il.dcm")
        self.assertEqual(run(self.folder, CT_SMALL, il_media, "-m", "-t", "il")[0], 0)
        tiny = self.path("tiny.raw")
        with open(tiny, "wb") as f:
            f.write(b"ab")
        three = self.rle_file("three.dcm", 3)
        one = self.rle_file("one.dcm", 1)
        source = pydicom.dcmread(CT_SMALL)

        def frames_written(name, count):
            from pydicom.encaps import generate_pixel_data_frame
            dataset = pydicom.dcmread(three if count > 1 else one)
            frames = list(generate_pixel_data_frame(dataset.PixelData, count))
            names = ["%s_%d" % (name, n) for n in range(1, count + 1)] if count > 1 else [name]
            self.assertEqual([contents(self.path(n)) for n in names], frames)
            self.assertFalse(os.path.exists(self.path(name + ("_%d" % (count + 1)))))

        def tag_ignored_in_xml():
            text = contents(self.path("tag.xml"), "r")
            self.assertIn(">%s</Attribute>" % source.PatientName, text)
            self.assertNotIn("X^Y", text)

        rows = [
            # Part 10 input without options: an implicit little endian stream,
            # even from a file already in that syntax.
            ([il_media, "il.raw"], FINISHED,
             lambda: self.expect_same(read_raw(self.path("il.raw"), "il"), CT_SMALL)),
            # A raw input whose probe fails is taken as implicit little endian.
            ([tiny, "tiny.out"],
             "cannot determine transfer syntax of %s, defaulting to implicit little endian\n"
             "Stream to Stream: File is already in that format\n" % tiny,
             lambda: self.assertFalse(os.path.exists(self.path("tiny.out")))),
            # "-tag" with "-x" or "-p" is ignored.
            ([CT_SMALL, "tag.xml", "-x", "-tag", "00100010", "X^Y"], FINISHED,
             tag_ignored_in_xml),
            ([CT_SMALL, "pixels", "-p", "-tag", "00100010", "X^Y"],
             "Extracting raw pixel data to: pixels\n",
             lambda: self.assertEqual(contents(self.path("pixels")), source.PixelData)),
            # "-p" on encapsulated frames: out_1 ... out_n, a single frame: out.
            ([three, "frame", "-p"], "Extracting encapsulated pixel data to: frame\n",
             lambda: frames_written("frame", 3)),
            ([one, "single", "-p"], "Extracting encapsulated pixel data to: single\n",
             lambda: frames_written("single", 1)),
        ]
        for args, line, check in rows:
            with self.subTest(args=args):
                code, out, _ = run(self.folder, *args)
                self.assertEqual(code, 0, out)
                self.assertIn(line, out)
                check()


class CommandLineTest(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)

    def test_failures_print_their_line_and_exit_1(self):
        existing = os.path.join(self.folder, "exists")
        open(existing, "wb").close()
        rows = [
            ([], "Usage: qv3conv input_file output_file"),
            ([CT_SMALL], "Usage: qv3conv input_file output_file"),
            ([CT_SMALL, "-m", "-x"], "ERROR: number of files specified is incorrect\n"),
            (["missing.dcm", "out"], "ERROR: Input file missing.dcm does not exist.\n"),
            ([CT_SMALL, existing], "ERROR: Output file %s already exists.\n" % existing),
            ([CT_SMALL, "out", "-t", "xx"], "Unknown transfer syntax specified for output file\n"),
            ([CT_SMALL, "out", "-s", "zz"], "Unknown transfer syntax specified for input_file\n"),
            ([CT_SMALL, "out", "-t"], "\t-t          = Specify transfer syntax"),
            ([CT_SMALL, "out", "-tag", "00100010"], "\t-tag        = Change value"),
            ([CT_SMALL, "out", "-h"], "Example: qv3conv ct1.img file.001 -t eb -m\n\n"),
            ([CT_SMALL, "out", "-q"], "\t-x          = Specify format of 'output_file' to be XML"),
            # No UID names implicit big endian: no Part 10 file can hold it.
            ([CT_SMALL, "out", "-m", "-t", "ib"],
             "ERROR: Implicit big endian has no transfer syntax UID, so no DICOM-3 file can be "
             "written in it; write a raw stream (without -m) or choose another syntax.\n"),
        ]
        for args, line in rows:
            with self.subTest(args=args):
                code, out, _ = run(self.folder, *args)
                self.assertEqual(code, 1, out)
                self.assertTrue(out.startswith(BANNER), out)
                self.assertIn(line, out)
                self.assertTrue(out.endswith("\n\n"), out)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "out")))

    def test_unwritable_outputs_name_the_system_reason(self):
        # Every way of writing, into a folder that does not exist, one that
        # nobody may write in (not root either: /sys) and onto a full disk:
        # one line on standard error names the output and the system's
        # reason, and a device output stays a device.
        nowhere = os.path.join(self.folder, "nowhere", "out")
        outputs = [(nowhere, [], "No such file or directory"),
                   ("/sys/out", [], "(Permission denied|Read-only file system)"),
                   ("/dev/full", ["-f"], "No space left on device")]
        for options in ([], ["-m"], ["-t", "rle", "-m"], ["-x"], ["-p"], ["-t", "eb"]):
            for path, extra, reason in outputs:
                with self.subTest(options=options, path=path):
                    code, out, err = run(self.folder, CT_SMALL, path, *options, *extra)
                    self.assertEqual(code, 1, out + err)
                    self.assertRegex(err, "^qv3conv: %s: %s\n$" % (re.escape(path), reason))
                    self.assertTrue(stat.S_ISCHR(os.stat("/dev/full").st_mode))
        self.assertLessEqual(set(os.listdir(self.folder)), {"tarn.log"})

    def test_a_failed_run_leaves_earlier_outputs_as_they_were(self):
        """A row per failure that comes once writing has begun or before it:
        the input, the options, the outputs that stood before, the line on
        standard error.  Every output keeps its content, and nothing is left
        beside it."""
        truncated = os.path.join(self.folder, "truncated.dcm")
        with open(truncated, "wb") as f:
            f.write(contents(CT_SMALL)[:30000])  # ends inside the pixel data
        three = pydicom.dcmread(RLE_FILE)
        three.NumberOfFrames = 3  # two frames are there
        short = os.path.join(self.folder, "short.dcm")
        three.save_as(short)
        too_large = "^qv3conv: out: File too large\n$"
        rows = [
            # A write that fails part-way, as on a full disk: in each mode.
            (CT_SMALL, ["-p", "-f"], ["out"], too_large),
            (CT_SMALL, ["-m", "-f"], ["out"], too_large),
            (CT_SMALL, ["-x", "-f"], ["out"], too_large),
            (CT_SMALL, ["-t", "eb", "-f"], ["out"], too_large),
            # The pixel data of the input cannot be read.
            (truncated, ["-p", "-f"], ["out"],
             "^qv3conv: %s: Unexpected end of stream data\n$" % re.escape(truncated)),
            # Frames: the third is missing after two were written.
            (short, ["-p"], ["out_1", "out_2", "out_3"],
             "^qv3conv: %s: Attribute has no more values\n$" % re.escape(short)),
        ]
        for source, options, outputs, line in rows:
            with self.subTest(source=source, options=options):
                folder = make_folder(self)
                for name in outputs:
                    with open(os.path.join(folder, name), "w") as f:
                        f.write("earlier " + name)
                code, out, err = run(folder, source, "out", *options, file_size_limit=16384)
                self.assertEqual(code, 1, out + err)
                self.assertRegex(err, line)
                for name in outputs:
                    path = os.path.join(folder, name)
                    self.assertEqual(contents(path) if os.path.exists(path) else None,
                                     b"earlier " + name.encode(), name)
                self.assertLessEqual(set(os.listdir(folder)), set(outputs) | {"tarn.log"})

    def test_outputs_named_by_an_open_descriptor_are_written_through_it(self):
        # /dev/fd/N names a descriptor the caller holds: written directly,
        # never replaced, in every mode.
        pixels = pydicom.dcmread(CT_SMALL).PixelData
        for options, check in ((["-p"], lambda data: self.assertEqual(data, pixels)),
                               (["-m"], lambda data: self.assertEqual(data[128:132], b"DICM")),
                               (["-x"], lambda data: self.assertIn(b"<DcmFile>", data)),
                               (["-t", "eb"], lambda data: self.assertGreater(len(data), 0))):
            with self.subTest(options=options), tempfile.TemporaryFile() as held:
                descriptor = held.fileno()
                code, out, err = run(self.folder, CT_SMALL, "/dev/fd/%d" % descriptor, "-f",
                                     *options, pass_fds=(descriptor,))
                self.assertEqual(code, 0, out + err)
                held.seek(0)
                check(held.read())
        self.assertLessEqual(set(os.listdir(self.folder)), {"tarn.log"})

    def test_group_0001_after_the_meta_information_is_refused(self):
        # nested_priv_SQ.dcm: its data set starts with group 0001, below the
        # meta information's tags (out-of-order tags are refused by default).
        out_path = os.path.join(self.folder, "nested.dcm")
        code, out, _ = run(self.folder, os.path.join(TEST_FILES, "nested_priv_SQ.dcm"), out_path,
                           "-m")
        self.assertEqual(code, 1, out)
        self.assertIn("Unable to read input_file from media (A tag was encoded in the stream not "
                      "in ascending order)\n", out)
        self.assertFalse(os.path.exists(out_path))

    def test_usage_text_and_option_letters(self):
        _, out, _ = run(self.folder, CT_SMALL, "out", "-help")
        self.assertIn("\t              <newvalue> = the value for the tag in quotes \"\"\n"
                      "\t              allow multi values separated as \"xxx\\xxx\" \n", out)
        # "-mx" is "-m"; a path of more than 255 characters is taken whole.
        long_name = os.path.join(self.folder, "n" * 250, "o" * 40 + ".dcm")
        os.makedirs(os.path.dirname(long_name))
        code, out, _ = run(self.folder, CT_SMALL, long_name, "-mx", "-t", "EB")
        self.assertEqual(code, 0, out)
        self.assertEqual(pydicom.dcmread(long_name).file_meta.TransferSyntaxUID,
                         "1.2.840.10008.1.2.2")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
