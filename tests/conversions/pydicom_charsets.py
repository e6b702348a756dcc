"""Prints, for each of pydicom's character-set files named on the command
line, the raw bytes of Patient's Name (0010,0010) and pydicom's decoding of
them: "name raw-hex utf16le-hex", one line per file."""
import os
import sys

import pydicom
from pydicom import charset

folder = sys.argv[1]
for name in sys.argv[2:]:
    ds = pydicom.dcmread(os.path.join(folder, name))
    declared = ds.get("SpecificCharacterSet", "ISO_IR 6")
    if isinstance(declared, str):
        declared = [declared]
    raw = ds.get_item(0x00100010).value
    text = charset.decode_bytes(raw, charset.convert_encodings(list(declared)), {0x5E, 0x3D})
    print(name, raw.hex(), text.encode("utf-16-le").hex())
