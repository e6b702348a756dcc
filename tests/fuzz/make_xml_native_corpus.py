#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_xml_native: dcm2xml's native documents of
a few small pydicom files and hand-made documents (hexadecimal values,
person names by name, private blocks, a DTD with entities), each behind a
block-size byte."""
import os
import subprocess
import sys

out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "xml_native")
os.makedirs(out, exist_ok=True)
files = "/usr/lib/python3/dist-packages/pydicom/data/test_files/"

HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n<NativeDicomModel '
        'xmlns="http://dicom.nema.org/PS3.19/models/NativeDICOM">')
TAIL = "</NativeDicomModel>\n"


def seed(name, block, text):
    data = text.encode("utf-8") if isinstance(text, str) else text
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([block]) + data)


for name, block in (("priv_SQ.dcm", 0), ("nested_priv_SQ.dcm", 7), ("SC_rgb_small_odd.dcm", 0)):
    xml = subprocess.run(["dcm2xml", "-nat", "+Eb", "+U8", files + name], check=True,
                         capture_output=True).stdout
    seed("dcm2xml_" + name.split(".")[0], block, xml)

seed("values", 3, HEAD +
     '<DicomAttribute tag="00100010" vr="PN"><PersonName number="1"><Ideographic>'
     '<GivenName>I</GivenName></Ideographic><Alphabetic><FamilyName>A</FamilyName>'
     '</Alphabetic></PersonName></DicomAttribute>'
     '<DicomAttribute tag="00280011" vr="US"><Value number="1">7</Value></DicomAttribute>'
     '<DicomAttribute tag="00209165" vr="AT"><Value number="1">FFFEE000</Value></DicomAttribute>'
     '<DicomAttribute tag="00420011" vr="OB"><Value number="1">0A 1B 2C</Value></DicomAttribute>'
     '<DicomAttribute tag="00204000" vr="LT"><Value number="1">a&amp;lt;b&#13;</Value>'
     '</DicomAttribute>' + TAIL)
seed("private", 1, HEAD +
     '<DicomAttribute tag="00090010" vr="LO"><Value number="1">ACME</Value></DicomAttribute>'
     '<DicomAttribute tag="00090001" vr="UN" privateCreator="ACME"><InlineBinary>AQID'
     '</InlineBinary></DicomAttribute>'
     '<DicomAttribute tag="00091101" vr="SQ" privateCreator="ACME"><Item number="1">'
     '<DicomAttribute tag="00081150" vr="UI"><Value number="1">1.2</Value></DicomAttribute>'
     '</Item></DicomAttribute>' + TAIL)
seed("entities", 0, '<?xml version="1.0"?><!DOCTYPE d [<!ENTITY a "x&amp;y">'
     '<!ENTITY b "&a;&a;&a;">]><NativeDicomModel><DicomAttribute tag="00100020" vr="LO">'
     '<Value number="1">&b;</Value></DicomAttribute></NativeDicomModel>')
