#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_xml_toolkit: qv3conv's XML of a few small
pydicom files (qv3conv from the build folder given as the first argument)
and hand-made documents (values to unescape, Base64 and hexadecimal values,
private blocks, nested items, a VR carried over), each behind a block-size
byte."""
import os
import subprocess
import sys
import tempfile

build = sys.argv[1] if len(sys.argv) > 1 else "build"
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "xml_toolkit")
os.makedirs(out, exist_ok=True)
files = "/usr/lib/python3/dist-packages/pydicom/data/test_files/"

HEAD = '<?xml version="1.0" encoding="utf-8"?>\n<DcmMessage>\n<DataSet>\n'
TAIL = "</DataSet>\n</DcmMessage>\n"


def seed(name, block, text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([block]) + data)


with tempfile.TemporaryDirectory() as folder:
    for name, block in (("priv_SQ.dcm", 0), ("rtplan.dcm", 7), ("SC_rgb_small_odd.dcm", 0)):
        target = os.path.join(folder, name + ".xml")
        subprocess.run([os.path.join(build, "qv3autil/qv3conv/qv3conv"), files + name, target, "-x"],
                       check=True, capture_output=True)
        with open(target, "rb") as f:
            seed("qv3conv_" + name.split(".")[0], block, f.read())

seed("values", 3, HEAD +
     '<Attribute Tag="00100010" VR="PN" Name="Patient&apos;s Name" Length="3">A^B</Attribute>\n'
     '<Attribute Tag="00080008" VR="CS" Length="3">A\\B</Attribute>\n'
     '<Attribute Tag="00280009" VR="AT" Length="7">1048592</Attribute>\n'
     '<Attribute Tag="00420011" VR="OB" Length="3">0A 1B 2C</Attribute>\n'
     '<Attribute Tag="00420012" VR="OB" Encoding="Base64" Length="3">Chss\r\n</Attribute>\n'
     '<Attribute Tag="00204000" VR="LT" Length="9">a&amp;b&#13;</Attribute>\n'
     '<Attribute Tag="00100020" Length="0"></Attribute>\n' + TAIL)
seed("private", 1, HEAD +
     '<Attribute Tag="00090010" VR="LO" Name="Private Creator Code" PCode="A&quot;B">A&quot;B'
     '</Attribute>\n'
     '<Attribute Tag="00091001" VR="DS" Name="Private" PCode="A&quot;B">1.5\\2</Attribute>\n'
     '<Attribute Tag="00091002" PCode="A&quot;B">3</Attribute>\n' + TAIL)
seed("items", 2, HEAD +
     '<Attribute Tag="00081140" VR="SQ" Length="2">\n<Item>\n'
     '<Attribute Tag="00081150" VR="UI" Length="3">1.2</Attribute>\n'
     '<Attribute Tag="00081199" VR="SQ" Length="0">\n</Attribute>\n</Item>\n<Item>\n</Item>\n'
     '</Attribute>\n' + TAIL)
