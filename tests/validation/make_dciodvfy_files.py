#!/usr/bin/env python3
"""Writes the files of the dciodvfy agreement test: pydicom's CT_small,
MR_small and SC_rgb_small_odd as they are, a palette color image made from
SC_rgb_small_odd, and copies that each change one thing: an attribute
removed or emptied, a wrong enumerated value or defined term, two values for
Modality, a date with "-", or an attribute that a condition requires removed
(Window Width while Window Center stays, Planar Configuration of a
three-sample image, the palette descriptors of a palette color image,
Modality of a CT or MR image), or a species given to a human patient (the
patient becomes an animal, for which more attributes are required).

  make_dciodvfy_files.py OUTDIR

Each file is OUTDIR/<source>_<change>.dcm; the unchanged ones are
<source>_unchanged.dcm."""
import copy
import os
import sys
import warnings

import pydicom
from pydicom.dataelem import DataElement
from pydicom.dataset import Dataset
from pydicom.data import get_testdata_file

SOURCES = {"CT": "CT_small.dcm", "MR": "MR_small.dcm", "SC": "SC_rgb_small_odd.dcm",
           "BTSR": "reportsi.dcm", "CSR": "test-SR.dcm"}
# The sources every change that names no source is made on.
IMAGES = ("CT", "MR", "SC")


def remove(*keywords):
    def change(ds):
        for keyword in keywords:
            delattr(ds, keyword)
    return change


def empty(keyword):
    def change(ds):
        ds[keyword].value = None
    return change


def assign(keyword, value):
    return lambda ds: setattr(ds, keyword, value)


def both(*changes):
    def change(ds):
        for one in changes:
            one(ds)
    return change


def remove_if_there(keyword):
    def change(ds):
        if keyword in ds:
            delattr(ds, keyword)
    return change


CHANGES = {
    "unchanged": lambda ds: None,
    "no_rows": remove("Rows"),
    "empty_rows": empty("Rows"),
    "no_patient_id": remove("PatientID"),
    "photometric_interpretation": assign("PhotometricInterpretation", "MONOCHROME3"),
    "patient_sex": assign("PatientSex", "X"),
    "defined_term": {"CT": assign("VOILUTFunction", "XX"), "MR": assign("SequenceVariant", "XX"),
                     "SC": assign("ConversionType", "XX")},
    "two_modalities": assign("Modality", ["CT", "MR"]),
    "study_date_with_dash": assign("StudyDate", "2004-01-01"),
    # Conditions that hold; a change named for some sources only.
    "no_window_width": {"MR": remove("WindowWidth")},
    "no_planar_configuration": {"SC": remove("PlanarConfiguration")},
    "no_modality": {"CT": remove("Modality"), "MR": remove("Modality")},
    "no_palette_descriptors": {"PAL": remove("RedPaletteColorLookupTableDescriptor",
                                             "GreenPaletteColorLookupTableDescriptor",
                                             "BluePaletteColorLookupTableDescriptor")},
    "animal": {"CT": assign("PatientSpeciesDescription", "Canis lupus familiaris")},
    # Conditions on any value of a multi-valued attribute: MR_small is a spin
    # echo (SE), so it needs Repetition Time; an inversion recovery (IR
    # among the values) needs Inversion Time; an echo planar one (EP) that
    # is not segmented k-space needs no Repetition Time.
    "no_repetition_time": {"MR": remove("RepetitionTime")},
    "inversion_recovery": {"MR": both(assign("ScanningSequence", ["SE", "IR"]),
                                      remove_if_there("InversionTime"))},
    "echo_planar_no_repetition_time": {"MR": both(assign("ScanningSequence", "EP"),
                                                  remove("RepetitionTime"))},
    # A name outside the default repertoire, and no Specific Character Set.
    "latin_name_without_charset": {"CT": both(remove("SpecificCharacterSet"), lambda ds: ds.__setitem__(
        0x00100010, DataElement(0x00100010, "PN", b"M\xfcller^Hans")))},
    # A second item where the tables allow one: the root's and a CODE
    # item's concept, the units of a measurement, the shared functional
    # groups of an enhanced image.
    "two_concept_names": {"BTSR": lambda ds: twice(ds.ConceptNameCodeSequence)},
    "two_concept_codes": {"BTSR": lambda ds: twice(ds.ContentSequence[0].ConceptCodeSequence)},
    "two_units": {"CSR": lambda ds: twice(
        first_with(ds, "MeasuredValueSequence").MeasuredValueSequence[0]
        .MeasurementUnitsCodeSequence)},
    "two_shared_groups": {"ECT": lambda ds: twice(ds.SharedFunctionalGroupsSequence)},
    # Samples per Pixel against Photometric Interpretation, and the pixel
    # rules of ultrasound: 8 bits for RGB and YBR pixels.
    "one_sample": {"SC": assign("SamplesPerPixel", 1)},
    "three_samples": {"CT": assign("SamplesPerPixel", 3), "PAL": assign("SamplesPerPixel", 3)},
    "ybr_one_sample": {"US": both(assign("PhotometricInterpretation", "YBR_FULL"),
                                  assign("SamplesPerPixel", 1), remove("PlanarConfiguration"))},
    "bits_16": {"US": assign("BitsAllocated", 16)},
    # A frame of an enhanced image whose dimension index values are gone,
    # while the root object has its Dimension Index Sequence.
    "no_dimension_index_values": {"EMR": lambda ds: delattr(
        ds.PerFrameFunctionalGroupsSequence[0].FrameContentSequence[0], "DimensionIndexValues")},
}


def twice(sequence):
    sequence.append(copy.deepcopy(sequence[0]))


def first_with(ds, keyword):
    """The first content item of the tree that holds `keyword`."""
    for item in ds.ContentSequence:
        if keyword in item:
            return item
        if "ContentSequence" in item:
            found = first_with(item, keyword)
            if found is not None:
                return found
    return None


def enhanced_ct():
    """CT_small as a one-frame enhanced CT image: its pixel description and
    position moved into the functional groups."""
    ds = pydicom.dcmread(get_testdata_file(SOURCES["CT"]))
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2.1"
    ds.NumberOfFrames = 1
    shared = Dataset()
    measures = Dataset()
    measures.PixelSpacing = ds.PixelSpacing
    measures.SliceThickness = ds.SliceThickness
    shared.PixelMeasuresSequence = [measures]
    orientation = Dataset()
    orientation.ImageOrientationPatient = ds.ImageOrientationPatient
    shared.PlaneOrientationSequence = [orientation]
    ds.SharedFunctionalGroupsSequence = [shared]
    frame = Dataset()
    position = Dataset()
    position.ImagePositionPatient = ds.ImagePositionPatient
    frame.PlanePositionSequence = [position]
    ds.PerFrameFunctionalGroupsSequence = [frame]
    return ds


def enhanced_mr():
    """MR_small as a one-frame enhanced MR image, one dimension (In-Stack
    Position Number) indexing its frame: the attributes the classic image
    keeps per image are moved into the functional groups or dropped, and
    the enhanced modules' own are not all there (dciodvfy and we find those
    missing alike; the rows look at one attribute)."""
    ds = pydicom.dcmread(get_testdata_file(SOURCES["MR"]))
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.4.1"
    for element in list(ds):
        if element.tag.group in (0x0018, 0x0020, 0x0028) and element.keyword not in KEPT_IN_EMR:
            del ds[element.tag]
    ds.ImageType = ["ORIGINAL", "PRIMARY", "M", "NONE"]
    ds.InstanceNumber = 1
    ds.ContentDate, ds.ContentTime = ds.StudyDate, "120000"
    ds.AcquisitionDateTime = ds.StudyDate + "120000"
    ds.AcquisitionDuration = 1.0
    ds.NumberOfFrames = 1
    dimensions = Dataset()
    dimensions.DimensionOrganizationUID = "1.2.826.0.1.3680043.8.498.1"
    ds.DimensionOrganizationSequence = [dimensions]
    index = Dataset()
    index.DimensionOrganizationUID = dimensions.DimensionOrganizationUID
    index.DimensionIndexPointer = 0x00209057
    index.FunctionalGroupPointer = 0x00209111
    ds.DimensionIndexSequence = [index]
    shared = Dataset()
    measures = Dataset()
    measures.PixelSpacing, measures.SliceThickness = [1, 1], 5
    shared.PixelMeasuresSequence = [measures]
    orientation = Dataset()
    orientation.ImageOrientationPatient = [1, 0, 0, 0, 1, 0]
    shared.PlaneOrientationSequence = [orientation]
    ds.SharedFunctionalGroupsSequence = [shared]
    content = Dataset()
    content.StackID, content.InStackPositionNumber, content.DimensionIndexValues = "1", 1, [1]
    position = Dataset()
    position.ImagePositionPatient = [0, 0, 0]
    frame = Dataset()
    frame.FrameContentSequence = [content]
    frame.PlanePositionSequence = [position]
    ds.PerFrameFunctionalGroupsSequence = [frame]
    return ds


# What the enhanced MR keeps of MR_small's groups 0018, 0020 and 0028.
KEPT_IN_EMR = {"StudyInstanceUID", "SeriesInstanceUID", "StudyID", "SeriesNumber",
               "FrameOfReferenceUID", "PositionReferenceIndicator", "SamplesPerPixel",
               "PhotometricInterpretation", "Rows", "Columns", "BitsAllocated", "BitsStored",
               "HighBit", "PixelRepresentation"}


def ultrasound_multiframe():
    """SC_rgb_small_odd as a one-frame ultrasound multi-frame image."""
    ds = pydicom.dcmread(get_testdata_file(SOURCES["SC"]))
    ds.SOPClassUID = ds.file_meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.3.1"
    ds.Modality = "US"
    ds.NumberOfFrames = 1
    ds.FrameIncrementPointer = 0x00181063
    ds.FrameTime = 33.0
    ds.ImageType = ["ORIGINAL", "PRIMARY", "ABDOMINAL"]
    return ds


def palette_image():
    """SC_rgb_small_odd as an 8-bit palette color image with ramps for LUTs."""
    ds = pydicom.dcmread(get_testdata_file(SOURCES["SC"]))
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "PALETTE COLOR"
    del ds.PlanarConfiguration
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    pixels = ds.Rows * ds.Columns
    ds.PixelData = bytes(range(pixels)) + (b"\0" if pixels % 2 else b"")
    ramp = b"".join((i * 257).to_bytes(2, "little") for i in range(256))
    for n in range(3):
        ds.add_new(0x00281101 + n, "US", [256, 0, 16])
        ds.add_new(0x00281201 + n, "OW", ramp)
    return ds


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    warnings.simplefilter("ignore")
    made = {"PAL": palette_image, "ECT": enhanced_ct, "US": ultrasound_multiframe,
            "EMR": enhanced_mr}
    for prefix in list(SOURCES) + list(made):
        for change_name, change in CHANGES.items():
            if isinstance(change, dict) and prefix not in change:
                continue
            if (prefix not in IMAGES and not isinstance(change, dict)
                    and change_name != "unchanged"):
                continue
            ds = made[prefix]() if prefix in made else pydicom.dcmread(
                get_testdata_file(SOURCES[prefix]))
            (change[prefix] if isinstance(change, dict) else change)(ds)
            ds.save_as(os.path.join(out, f"{prefix}_{change_name}.dcm"))


if __name__ == "__main__":
    main()
