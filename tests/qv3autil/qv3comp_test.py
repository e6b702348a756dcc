#!/usr/bin/env python3
"""qv3comp run as a program in temporary folders: pairs of inputs edited
with dcmodify from pydicom's CT_small and rtplan, compared in the four modes
(Part 10 file or dcmconv stream on either side); pixel statistics on images
made with pydicom; the command line's edge cases.

Environment: QV3COMP (the program), TARN_INI (the built configuration).
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

QV3COMP = os.environ.get("QV3COMP", "qv3comp")
TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
SOURCES = {"ct": os.path.join(TEST_FILES, "CT_small.dcm"),
           "rtplan": os.path.join(TEST_FILES, "rtplan.dcm")}
LONG_TEXT = "a" * 500


def run(folder, *args):
    done = subprocess.run([QV3COMP, *args], cwd=folder, capture_output=True, text=True,
                          timeout=60)
    return done.returncode, done.stdout, done.stderr


def make_folder(test):
    folder = tempfile.mkdtemp(prefix="qv3comp-")
    test.addCleanup(shutil.rmtree, folder)
    return folder


def dcmodify(folder, name, *edits):
    subprocess.run(["dcmodify", "-nb", *edits, name], cwd=folder, check=True, timeout=60,
                    capture_output=True)


def info_lines(output, tag):
    """The info lines of an attribute at depth 0: "GGGG,EEEE <name> VR: ..."."""
    return re.findall(r"^ %s .*VR: .*$" % tag, output, re.M)


class ModesTest(unittest.TestCase):
    """Each pair of inputs in the four modes: Part 10 files as they are, and
    raw streams in explicit VR little endian."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="qv3comp-")
        # Every input passes dcmodify once more than its base, so that the
        # meta information dcmodify writes is the same on both sides.
        for kind, source in SOURCES.items():
            base = kind + "-base.dcm"
            shutil.copy(source, os.path.join(cls.folder, base))
            dcmodify(cls.folder, base, "-m", "(0010,0020)=QV3COMP")
            if kind == "ct":
                dcmodify(cls.folder, base, "-i", "(0020,4000)=" + LONG_TEXT)
        edits = {
            "ct-same": ("ct", ["-m", "(0010,0020)=QV3COMP"]),
            "ct-name": ("ct", ["-m", "(0010,0010)=X"]),
            "ct-middle": ("ct", ["-e", "(0008,0020)"]),
            "ct-text": ("ct", ["-m", "(0020,4000)=" + LONG_TEXT[:-1] + "b"]),
            "rtplan-same": ("rtplan", ["-m", "(0010,0020)=QV3COMP"]),
            "rtplan-end": ("rtplan", ["-e", "(300E,0002)"]),
            "rtplan-item": ("rtplan", ["-m", "(300A,00B0)[0].(300A,00B2)=OTHER"]),
            "rtplan-label": ("rtplan", ["-m", "(300A,0002)=CHANGED"]),
        }
        for name, (kind, edit) in edits.items():
            shutil.copy(os.path.join(cls.folder, kind + "-base.dcm"),
                        os.path.join(cls.folder, name + ".dcm"))
            dcmodify(cls.folder, name + ".dcm", *edit)
        for name in [kind + "-base" for kind in SOURCES] + list(edits):
            subprocess.run(["dcmconv", "-F", "+te", name + ".dcm", name + ".raw"], cwd=cls.folder,
                           check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    MODES = ((".dcm", ".dcm"), (".dcm", ".raw"), (".raw", ".dcm"), (".raw", ".raw"))

    def test_table(self):
        cases = [
            # name, first, second, exit status, attribute printed once, texts printed
            ("identical", "ct-base", "ct-same", 0, None, ["File comparison finished.\n\n"]),
            ("identical with items", "rtplan-base", "rtplan-same", 0, None, []),
            ("patient name", "ct-base", "ct-name", 1, "0010,0010",
             ["Value 1: |CompressedSamples^CT1|", "Value 1: |X|", "Files are different.\n"]),
            ("erased in the middle", "ct-base", "ct-middle", 1, "0008,0020", []),
            ("erased at the end", "rtplan-base", "rtplan-end", 1, "300E,0002",
             ["rtplan-base.", "Value 1: |UNAPPROVED|"]),
            ("added at the end", "rtplan-end", "rtplan-base", 1, "300E,0002", []),
            ("changed inside an item", "rtplan-base", "rtplan-item", 1, "300A,00B0",
             ["300A,00B2 Treatment Machine Name", "Value 1: |OTHER|"]),
            ("first past group 0FFF", "rtplan-base", "rtplan-label", 1, "300A,0002",
             ["Value 1: |Plan1|", "Value 1: |CHANGED|"]),
            ("long text", "ct-base", "ct-text", 1, "0020,4000",
             ["Value 1: |" + "a" * 60 + "...|"]),
        ]
        runs = [(case, ext1 + ext2, [case[1] + ext1, case[2] + ext2])
                for case in cases for ext1, ext2 in self.MODES]
        # The runs are independent: a few at a time.
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            results = list(pool.map(lambda r: run(self.folder, *r[2]), runs))
        for (case, mode, _), (code, out, _) in zip(runs, results):
            name, first, second, exit_status, once, texts = case
            with self.subTest(name, mode=mode):
                self.assertEqual(code, exit_status, out)
                if once:
                    self.assertEqual(len(info_lines(out, once)), 1, out)
                for text in texts:
                    self.assertIn(text, out)
                self.assertNotIn("ERROR", out)

    def test_source_title_alone_differs(self):
        for name, title in (("ct-here.dcm", "HERE"), ("ct-there.dcm", "ELSEWHERE")):
            ds = pydicom.dcmread(os.path.join(self.folder, "ct-base.dcm"))
            ds.file_meta.SourceApplicationEntityTitle = title
            ds.save_as(os.path.join(self.folder, name), write_like_original=True)
        # Present in one file only, it does not count either.
        for pair in (["ct-here.dcm", "ct-there.dcm"], ["ct-base.dcm", "ct-there.dcm"]):
            code, out, _ = run(self.folder, *pair)
            self.assertEqual(code, 0, out)
            self.assertEqual(len(info_lines(out, "0002,0016")), 1, out)
            self.assertIn("Value 1: |ELSEWHERE|", out)
            self.assertIn("File comparison finished.", out)
        self.assertIn("Value 1: |HERE|", run(self.folder, "ct-here.dcm", "ct-there.dcm")[1])


def write_image(path, pixels, bits_stored):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "1.2.826.0.1.3680043.8.498.1"
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.Modality = "OT"
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = pixels.shape
    ds.BitsAllocated = pixels.itemsize * 8
    ds.BitsStored = bits_stored
    ds.HighBit = max(bits_stored - 1, 0)
    ds.PixelRepresentation = 0
    ds.PixelData = pixels.tobytes()
    ds.save_as(path, write_like_original=False)


class PixelTest(unittest.TestCase):
    def setUp(self):
        self.folder = make_folder(self)
        rows = np.arange(8 * 16, dtype=np.uint16).reshape(8, 16) * 7 % 4096
        changed = rows.copy()
        changed[3, 5] += 5
        write_image(os.path.join(self.folder, "w1.dcm"), rows, 12)
        write_image(os.path.join(self.folder, "w2.dcm"), changed, 12)
        bytes1 = (np.arange(8 * 16, dtype=np.uint16).reshape(8, 16) % 200).astype(np.uint8)
        bytes2 = bytes1.copy()
        bytes2[0, 0] += 9
        bytes2[7, 15] += 3
        write_image(os.path.join(self.folder, "b1.dcm"), bytes1, 8)
        write_image(os.path.join(self.folder, "b2.dcm"), bytes2, 8)

    def test_statistics(self):
        code, out, _ = run(self.folder, "-o", "w1.dcm", "w2.dcm")
        self.assertEqual(code, 1, out)
        self.assertIn("Comparing actual pixel data\n", out)
        self.assertIn("\t12 bits stored\n\t16 bits allocated\n\t8 rows\n\t16 columns\n", out)
        self.assertIn("1 of 128 pixels varying, average pixel difference: 5\n", out)
        self.assertIn("Within bits stored, 1 of 128 pixels varying, average pixel difference: 5\n",
                      out)
        self.assertNotIn("above bits stored", out)

        code, out, _ = run(self.folder, "-o", "b1.dcm", "b2.dcm")
        self.assertEqual(code, 1, out)
        self.assertIn("2 of 128 pixels varying, average pixel difference: 6\n", out)
        self.assertNotIn("Within bits stored", out)
        self.assertNotIn("No variation", out)

        code, out, _ = run(self.folder, "w1.dcm", "w2.dcm")
        self.assertEqual(code, 0, out)
        self.assertNotIn("Comparing actual pixel data", out)

    def test_empty_binary_values(self):
        empty = os.path.join(TEST_FILES, "reportsi_with_empty_number_tags.dcm")
        code, out, _ = run(self.folder, "-o", empty, empty)
        self.assertEqual(code, 0, out)
        ds = pydicom.dcmread(os.path.join(self.folder, "w1.dcm"))
        ds.PixelData = b""
        ds.save_as(os.path.join(self.folder, "w0.dcm"), write_like_original=False)
        code, out, _ = run(self.folder, "-o", "w0.dcm", "w1.dcm")
        self.assertEqual(code, 1, out)
        self.assertIn("w0.dcm: Length: 0\n", out)
        self.assertIn("w1.dcm: Length: 256\n", out)

    def test_bits_stored_outside_the_word_gives_no_masked_pass(self):
        rows = np.full((4, 4), 0xF00F, dtype=np.uint16)
        changed = rows.copy()
        changed[0, 0] = 0x000F
        for bits_stored in (0, 17):
            write_image(os.path.join(self.folder, "m1.dcm"), rows, bits_stored)
            write_image(os.path.join(self.folder, "m2.dcm"), changed, bits_stored)
            code, out, _ = run(self.folder, "-o", "m1.dcm", "m2.dcm")
            self.assertEqual(code, 1, out)
            self.assertIn("1 of 16 pixels varying, average pixel difference: 61440\n", out)
            for text in ("Within bits stored", "No variation", "above bits stored"):
                self.assertNotIn(text, out)


class CommandLineTest(unittest.TestCase):
    def test_table(self):
        folder = make_folder(self)
        shutil.copy(SOURCES["ct"], os.path.join(folder, "ct.dcm"))
        open(os.path.join(folder, "exceptions.txt"), "w").close()
        usage = "Usage: qv3comp [-t1 <syntax> -t2 <syntax>]"
        cases = [
            ("no arguments", [], 1, [usage]),
            ("one file", ["ct.dcm"], 1, [usage]),
            ("missing file", ["ct.dcm", "none.dcm"], 1,
             ["ERROR: DICOM Input file none.dcm does not exist.\n"]),
            ("one file among options", ["-o", "ct.dcm"], 1,
             ["ERROR: number of files specified is incorrect\n", usage]),
            ("exception file missing", ["-e", "none.txt", "ct.dcm", "ct.dcm"], 1,
             ["\tException file none.txt does not exist.\n"]),
            ("exception file", ["-e", "exceptions.txt", "ct.dcm", "ct.dcm"], 0,
             ["\tException files NOT YET SUPPORTED - sorry.\n", "File comparison finished."]),
            ("bad syntax", ["-t1", "xx", "ct.dcm", "ct.dcm"], 0,
             ["Unknown specified Endian for file1\n"]),
            ("-m3", ["-m3", "ct.dcm", "ct.dcm"], 1, [usage]),
            ("-t2 last", ["ct.dcm", "ct.dcm", "-t2"], 1, [usage]),
            ("-m1 on a stream", ["-m1", "-m2", "empty.raw", "ct.dcm"], 1,
             ["Warning: empty.raw does not seem to be a media file\n",
              "Error comparing media and media files.\n"]),
            ("two empty streams", ["empty.raw", "empty.raw"], 1,
             ["Error comparing stream and stream files.\n"]),
            ("empty first stream", ["empty.raw", "ct.raw"], 1,
             [" empty.raw is an empty DICOM message.\n", " 0010,0010 Patient's Name",
              "Files are different.\n"]),
            ("empty second stream", ["ct.raw", "empty.raw"], 1,
             [" empty.raw is an empty DICOM message.\n", " 0010,0010 Patient's Name",
              "Files are different.\n"]),
        ]
        subprocess.run(["dcmconv", "-F", "+te", "ct.dcm", "ct.raw"], cwd=folder, check=True,
                       timeout=60)
        open(os.path.join(folder, "empty.raw"), "w").close()
        for name, args, exit_status, texts in cases:
            with self.subTest(name):
                code, out, _ = run(folder, *args)
                self.assertEqual(code, exit_status, out)
                for text in texts:
                    self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
