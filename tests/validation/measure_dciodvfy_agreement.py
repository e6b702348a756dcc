#!/usr/bin/env python3
"""Measures how far qv3valid agrees with dicom3tools' dciodvfy on a corpus
of objects from other makers, and on copies of them with one fault each.

Clean objects: pydicom's test files, objects made with dcmtk (img2dcm,
dump2dcm, pdf2dcm, xml2dsr) and GDCM (gdcmimg), and the images that
make_dciodvfy_files.py makes from pydicom's (palette color, enhanced CT and
MR, ultrasound multi-frame).  On each, an error of ours is false where no
error line of dciodvfy names the attribute (by keyword or name).

Faults: copies that each change one thing of a kind dciodvfy reports as an
error: a conditional attribute removed while its condition holds, Samples
per Pixel or Bits Allocated against the photometric interpretation, a second
item where one is allowed, a UID of bad structure, a SOP Class UID of
another class, an explicit VR other than the dictionary's, and a date range,
an Image Type value 2 outside its values, short Pixel Data or a frame
without Dimension Index Values.  A fault counts where dciodvfy's errors on
the copy are more than on its source; we find it where we report an error
for the changed attribute that we do not report on the source (another
status for it counts).

  measure_dciodvfy_agreement.py OUTDIR [--list]

Environment: QV3VALID (the program), TARN_INI (the built configuration),
SERVICES (the services file, default beside TARN_INI: quorra.srv).
Prints the shares and every miss; exits 0."""
import copy
import os
import re
import struct
import subprocess
import sys
import warnings

import pydicom
from pydicom.dataelem import DataElement
from pydicom.datadict import dictionary_description, keyword_for_tag
from pydicom.uid import ExplicitVRLittleEndian

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_dciodvfy_files as made  # noqa: E402

TEST_FILES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
RECORD = re.compile(r"^( *)\(([0-9A-F]{4}),([0-9A-F]{4})\)  (\d{4})    ([IWE])    (.+)$")
SOURCE = os.path.dirname(os.path.abspath(__file__))


def run(args, cwd=None):
    done = subprocess.run(args, cwd=cwd, capture_output=True, timeout=120)
    return done.returncode, (done.stdout + done.stderr).decode("latin-1")


def services():
    path = os.environ.get("SERVICES") or os.path.join(
        os.path.dirname(os.environ["TARN_INI"]), "quorra.srv")
    by_uid, name = {}, None
    for line in open(path, encoding="latin-1"):
        m = re.match(r"\s*(NAME|UID) = (\S+)", line)
        if m and m.group(1) == "NAME":
            name = m.group(2)
        elif m and name:
            by_uid.setdefault(m.group(2), name)
            name = None
    return by_uid


def dciodvfy_errors(path):
    """dciodvfy's error lines, and whether it judged the file against an IOD
    (it names the IOD on a line of its own, and does not stop on an
    assertion)."""
    _, out = run(["dciodvfy", path])
    lines = out.splitlines()
    judged = any(re.fullmatch(r"[A-Za-z0-9]+", line) for line in lines) and "Assertion" not in out
    return [line for line in lines if line.startswith("Error - ")], judged


def our_errors(path, service):
    """(depth, tag, text) of our error records."""
    _, out = run([os.environ.get("QV3VALID", "qv3valid"), path, "-s", service, "-c",
                  "C_STORE_RQ", "-e"])
    found = set()
    for m in map(RECORD.match, out.splitlines()):
        if m and m.group(5) == "E":
            found.add((len(m.group(1)) // 4, int(m.group(2) + m.group(3), 16), m.group(6)))
    return found, out


def names_of(tag):
    names = set()
    try:
        names.add(keyword_for_tag(tag))
        names.add("<" + dictionary_description(tag) + ">")
        names.add(dictionary_description(tag))
    except KeyError:
        pass
    return {n for n in names if n not in ("<>", "")}


def named_by(lines, tag):
    return any(name in line for line in lines for name in names_of(tag))


# ----------------------------------------------------------------- corpus
def write_bmp(path, width=17, height=9):
    row = bytes((x * 15 + y * 7) % 256 for x in range(width) for y in (0, 1, 2))
    pad = (4 - len(row) % 4) % 4
    pixels = b"".join(row + b"\0" * pad for _ in range(height))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0,
                       0)
    open(path, "wb").write(header + info + pixels)


def write_pgm(path, width=16, height=8):
    open(path, "wb").write(b"P5\n%d %d\n255\n" % (width, height) +
                           bytes((x * 13 + y) % 256 for y in range(height) for x in range(width)))


def write_pdf(path):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"]
    body, offsets = b"%PDF-1.4\n", []
    for n, obj in enumerate(objects, 1):
        offsets.append(len(body))
        body += b"%d 0 obj\n" % n + obj + b"\nendobj\n"
    xref = len(body)
    body += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    body += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    body += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    open(path, "wb").write(body)


PATIENT = ["-k", "PatientName=Doe^Jane", "-k", "PatientID=123", "-k", "PatientBirthDate=19700101",
           "-k", "PatientSex=F", "-k", "StudyDate=20240102", "-k", "StudyTime=101010"]


def make_corpus(out):
    """Clean files: {name: path}."""
    files = {}
    for name in sorted(os.listdir(TEST_FILES)):
        path = os.path.join(TEST_FILES, name)
        if not name.endswith(".dcm") or "truncated" in name:
            continue
        files["pydicom/" + name] = path
    work = os.path.join(out, "made")
    os.makedirs(work, exist_ok=True)
    write_bmp(os.path.join(work, "in.bmp"))
    write_pgm(os.path.join(work, "in.pgm"))
    write_pdf(os.path.join(work, "in.pdf"))
    steps = {
        "img2dcm_sc.dcm": ["img2dcm", "-i", "BMP", "in.bmp", "img2dcm_sc.dcm", *PATIENT],
        "img2dcm_vlp.dcm": ["img2dcm", "-vlp", "-i", "BMP", "in.bmp", "img2dcm_vlp.dcm", *PATIENT],
        "img2dcm_nsc.dcm": ["img2dcm", "-nsc", "-i", "BMP", "in.bmp", "img2dcm_nsc.dcm", *PATIENT],
        "pdf2dcm.dcm": ["pdf2dcm", "--patient-name", "Doe^Jane", "--patient-id", "123",
                        "--patient-birthdate", "19700101", "--patient-sex", "F", "--title",
                        "Report", "in.pdf", "pdf2dcm.dcm"],
        "gdcmimg_sc.dcm": ["gdcmimg", "in.pgm", "gdcmimg_sc.dcm"],
        "gdcmimg_ct.dcm": ["gdcmimg", "-C", "1.2.840.10008.5.1.4.1.1.2", "in.pgm",
                           "gdcmimg_ct.dcm"],
        "gdcmimg_mr.dcm": ["gdcmimg", "-C", "1.2.840.10008.5.1.4.1.1.4", "in.pgm",
                           "gdcmimg_mr.dcm"],
    }
    for name, args in steps.items():
        if run(args, cwd=work)[0] == 0:
            files["made/" + name] = os.path.join(work, name)
    for source in ("reportsi.dcm", "test-SR.dcm"):
        xml = os.path.join(work, source + ".xml")
        code, text = run(["dsr2xml", os.path.join(TEST_FILES, source)])
        if code == 0:
            open(xml, "w", encoding="latin-1").write(text)
            target = os.path.join(work, "xml2dsr_" + source)
            if run(["xml2dsr", xml, target])[0] == 0:
                files["made/xml2dsr_" + source] = target
    for source in ("CT_small.dcm", "rtplan.dcm", "waveform_ecg.dcm"):
        code, text = run(["dcmdump", "-q", "+E", "+L", os.path.join(TEST_FILES, source)])
        dump = os.path.join(work, source + ".dump")
        open(dump, "w", encoding="latin-1").write(text)
        target = os.path.join(work, "dump2dcm_" + source)
        if code == 0 and run(["dump2dcm", "+E", dump, target])[0] == 0:
            files["made/dump2dcm_" + source] = target
    warnings.simplefilter("ignore")
    for prefix, make in (("PAL", made.palette_image), ("ECT", made.enhanced_ct),
                         ("US", made.ultrasound_multiframe), ("EMR", made.enhanced_mr)):
        target = os.path.join(work, prefix + ".dcm")
        make().save_as(target)
        files["made/" + prefix + ".dcm"] = target
    return files


# ----------------------------------------------------------------- faults
def sop_class(ds):
    meta = getattr(ds, "file_meta", None)
    return str(getattr(meta, "MediaStorageSOPClassUID", "") or ds.get("SOPClassUID", ""))


def is_native(ds):
    return "PixelData" in ds and not ds.file_meta.TransferSyntaxUID.is_compressed


def has(*keywords):
    return lambda ds: all(k in ds for k in keywords)


def photometric_in(*values):
    return lambda ds: ds.get("PhotometricInterpretation", "") in values


def remove(keyword):
    return lambda ds: delattr(ds, keyword)


def assign(keyword, value):
    return lambda ds: setattr(ds, keyword, value)


def set_vr(tag, vr):
    def change(ds):
        value = ds[tag].value
        ds[tag] = DataElement(tag, vr, str(value) if vr == "LO" else value)
    return change


def single_item_sequences():
    text = open(os.path.join(SOURCE, "../../qv3alib/validation/sequence_limits.cpp")).read()
    return [int(t, 16) for t in re.findall(r"^\s+0x([0-9A-F]{8}),", text, re.M)]


SINGLE = single_item_sequences()


def first_single_item_sequence(ds):
    for element in ds:
        if element.VR == "SQ" and element.tag in SINGLE and len(element.value) == 1:
            return element.tag
    return None


def second_item(ds):
    tag = first_single_item_sequence(ds)
    ds[tag].value.append(copy.deepcopy(ds[tag].value[0]))


def uid_with(suffix):
    return lambda ds: setattr(ds, "SeriesInstanceUID", ds.SeriesInstanceUID + suffix)


def other_class(ds):
    ds.SOPClassUID = ("1.2.840.10008.5.1.4.1.1.4" if ds.SOPClassUID != "1.2.840.10008.5.1.4.1.1.4"
                      else "1.2.840.10008.5.1.4.1.1.2")


def half_pixels(ds):
    ds.PixelData = ds.PixelData[: len(ds.PixelData) // 4 * 2]


def no_dimension_index_values(ds):
    del ds.PerFrameFunctionalGroupsSequence[0].FrameContentSequence[0].DimensionIndexValues


def is_mr_spin_echo(ds):
    return (sop_class(ds) == "1.2.840.10008.5.1.4.1.1.4" and "RepetitionTime" in ds
            and "EP" not in list(ds.get("ScanningSequence", [])))


def inversion_recovery(ds):
    ds.ScanningSequence = ["SE", "IR"]
    if "InversionTime" in ds:
        del ds.InversionTime


def latin_name_without_charset(ds):
    if "SpecificCharacterSet" in ds:
        del ds.SpecificCharacterSet
    ds[0x00100010] = DataElement(0x00100010, "PN", b"M\xfcller^Hans")


# (kind, name, applies, change, tag)
FAULTS = [
    (1, "no_window_width", has("WindowCenter", "WindowWidth"), remove("WindowWidth"), 0x00281051),
    (1, "no_planar_configuration", lambda ds: ds.get("SamplesPerPixel") == 3 and
     "PlanarConfiguration" in ds, remove("PlanarConfiguration"), 0x00280006),
    (1, "no_repetition_time", is_mr_spin_echo, remove("RepetitionTime"), 0x00180080),
    (1, "inversion_recovery", is_mr_spin_echo, inversion_recovery, 0x00180082),
    (1, "no_specific_character_set", has("PatientName"), latin_name_without_charset, 0x00080005),
    (1, "no_red_palette_descriptor", has("RedPaletteColorLookupTableDescriptor"),
     remove("RedPaletteColorLookupTableDescriptor"), 0x00281101),
    (2, "one_sample", lambda ds: ds.get("PhotometricInterpretation", "") in ("RGB", "YBR_FULL")
     and is_native(ds), assign("SamplesPerPixel", 1), 0x00280002),
    (2, "three_samples", lambda ds: ds.get("PhotometricInterpretation", "") == "MONOCHROME2"
     and is_native(ds), assign("SamplesPerPixel", 3), 0x00280002),
    (2, "us_bits_16", lambda ds: sop_class(ds).startswith("1.2.840.10008.5.1.4.1.1.3.1") and
     photometric_in("RGB", "YBR_FULL")(ds), assign("BitsAllocated", 16), 0x00280100),
    (3, "second_item", lambda ds: first_single_item_sequence(ds) is not None, second_item, None),
    (4, "uid_leading_zero", has("SeriesInstanceUID"), uid_with(".07"), 0x0020000E),
    (4, "uid_trailing_dot", has("SeriesInstanceUID"), uid_with("."), 0x0020000E),
    (4, "uid_empty_component", has("SeriesInstanceUID"), uid_with("..5"), 0x0020000E),
    (5, "other_sop_class", has("SOPClassUID"), other_class, 0x00080016),
    (6, "columns_as_ss", has("Columns"), set_vr(0x00280011, "SS"), 0x00280011),
    (6, "patient_name_as_lo", has("PatientName"), set_vr(0x00100010, "LO"), 0x00100010),
    (7, "date_with_dash", has("StudyDate"), assign("StudyDate", "2004-01-01"), 0x00080020),
    (7, "image_type_value_2", lambda ds: len(list(ds.get("ImageType", []))) >= 2,
     lambda ds: setattr(ds, "ImageType", [ds.ImageType[0], "OTHER"] + list(ds.ImageType[2:])),
     0x00080008),
    (7, "short_pixel_data", lambda ds: is_native(ds) and ds.get("BitsAllocated", 0) >= 8,
     half_pixels, 0x7FE00010),
    (7, "no_dimension_index_values", lambda ds: "PerFrameFunctionalGroupsSequence" in ds and
     "DimensionIndexSequence" in ds and "FrameContentSequence" in
     ds.PerFrameFunctionalGroupsSequence[0], no_dimension_index_values, 0x00209157),
]


def readable(path):
    try:
        ds = pydicom.dcmread(path)
        ds.file_meta.TransferSyntaxUID  # noqa: B018
        return ds
    except Exception:  # noqa: BLE001 - files pydicom cannot read are not sources
        return None


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    warnings.simplefilter("ignore")
    by_uid = services()
    corpus = make_corpus(out)
    clean_rows, sources, unjudged = [], {}, []
    for name, path in corpus.items():
        ds = readable(path)
        if ds is None or sop_class(ds) not in by_uid:
            continue
        service = by_uid[sop_class(ds)]
        peer, judged = dciodvfy_errors(path)
        if not judged:
            unjudged.append(name)
            continue
        ours, _ = our_errors(path, service)
        false = sorted({tag for _, tag, _ in ours if not named_by(peer, tag)})
        clean_rows.append((name, service, len(peer), len(ours), false))
        sources[name] = (path, service, peer, ours)
    iods = {row[1] for row in clean_rows}
    print(f"clean objects: {len(clean_rows)} of {len(iods)} IODs: " + " ".join(sorted(iods)))
    print("  not judged by dciodvfy (no IOD found, or it stopped): " + " ".join(unjudged))
    no_peer_error = [r for r in clean_rows if r[2] == 0]
    print(f"  dciodvfy finds no error in {len(no_peer_error)}; we find an error in "
          f"{sum(1 for r in no_peer_error if r[3])} of them")
    for name, service, peer, ours, false in clean_rows:
        if false or (peer == 0 and ours):
            print(f"  {name} ({service}): our errors dciodvfy does not name: "
                  + " ".join(f"({t >> 16:04X},{t & 0xFFFF:04X})" for t in false))
    faults_dir = os.path.join(out, "faults")
    os.makedirs(faults_dir, exist_ok=True)
    counted, found, misses, by_kind = 0, 0, [], {}
    for name, (path, service, peer, ours) in sources.items():
        for kind, fault, applies, change, tag in FAULTS:
            ds = readable(path)
            try:
                if not applies(ds):
                    continue
                if tag is None:
                    tag = first_single_item_sequence(ds)
                change(ds)
                if kind == 6:
                    if ds.file_meta.TransferSyntaxUID.is_compressed:
                        continue
                    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
                    ds.is_implicit_VR, ds.is_little_endian = False, True
                target = os.path.join(faults_dir, name.replace("/", "_") + "_" + fault + ".dcm")
                ds.save_as(target)
            except Exception:  # noqa: BLE001 - a fault pydicom cannot write is not made
                continue
            new_peer = set(dciodvfy_errors(target)[0]) - set(peer)
            if not new_peer:
                continue
            counted += 1
            mine, _ = our_errors(target, service)
            hit = any(t == tag for _, t, _ in mine - ours)
            found += hit
            total, hits = by_kind.get(kind, (0, 0))
            by_kind[kind] = (total + 1, hits + hit)
            if not hit:
                misses.append((kind, name, fault, sorted(new_peer)[:2]))
    print(f"faults dciodvfy reports as errors: {counted}; we report {found} "
          f"({100.0 * found / max(counted, 1):.1f}%)")
    for kind in sorted(by_kind):
        print(f"  kind {kind}: {by_kind[kind][1]} of {by_kind[kind][0]}")
    for kind, name, fault, lines in misses:
        print(f"  miss: kind {kind} {name} {fault}: {' | '.join(lines)}")


if __name__ == "__main__":
    main()
