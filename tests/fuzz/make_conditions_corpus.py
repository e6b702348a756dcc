#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_conditions: item contents in explicit VR
little endian, made with pydicom, holding what the named conditions read:
Image Type, SOP classes, frame-type sequences with Frame Type, presence
pairs with zero-length values, overlay and curve groups, Frame Increment
Pointer, selector VRs and nested items.

  make_conditions_corpus.py OUTDIR
"""
import os
import sys

from pydicom.dataset import Dataset
from pydicom.filebase import DicomBytesIO
from pydicom.filewriter import write_dataset
from pydicom.sequence import Sequence


def encode(ds):
    out = DicomBytesIO()
    out.is_little_endian = True
    out.is_implicit_VR = False
    write_dataset(out, ds)
    return out.getvalue()


def item(**values):
    ds = Dataset()
    for keyword, value in values.items():
        setattr(ds, keyword, value)
    return ds


def enhanced():
    frame_type = item(FrameType=["ORIGINAL", "PRIMARY", "M_SE", "DIFFUSION_ANISO"],
                      VolumetricProperties="VOLUME")
    per_frame = item(MRImageFrameTypeSequence=Sequence([frame_type]),
                     CTImageFrameTypeSequence=Sequence([item(FrameType=["DERIVED"])]))
    return item(ImageType=["ORIGINAL", "PRIMARY", "STATIC", "TRANSMISSION"],
                SOPClassUID="1.2.840.10008.5.1.4.1.1.4.1", AcquisitionType="CONSTANT_ANGLE",
                PerFrameFunctionalGroupsSequence=Sequence([per_frame]),
                DimensionOrganizationType="TILED_FULL", TotalPixelMatrixFocalPlanes=3)


def presence():
    ds = item(ValueType="TCOORD", TemporalRangeType="POINT", ReferencedSamplePositions=[1, 2],
              ImageBoxLayoutType="TILED", ImageBoxTileHorizontalDimension=3,
              BodyPartExamined="LSPINE", PositionerType="CARM",
              CArmPositionerTabletopRelationship="YES")
    ds.add_new(0x00700010, "FL", None)
    ds.add_new(0x00700014, "FL", [1.0, 2.0])
    ds.add_new(0x300A00E1, "SH", None)
    ds.add_new(0x300A02E1, "CS", "DOUBLE_SIDED")
    return ds


def groups():
    ds = item(SelectorAttributeVR="US", PhotometricInterpretation="MONOCHROME2", BitsStored=12)
    ds.add_new(0x50020030, "SH", "CPS")
    ds.add_new(0x50020020, "CS", "BLDSMPL")
    ds.add_new(0x50020110, "US", [1, 2])
    ds.add_new(0x00280009, "AT", [0x00181065, 0x00181063])
    ds.add_new(0x00280034, "IS", [1, 2])
    return ds


def nested():
    inner = item(ImageType=["DERIVED", "SECONDARY"], SeriesType=["GATED", "REPROJECTION"])
    middle = item(ContentSequence=Sequence([inner]), ScanOptions=["SAT1", "CG"])
    return item(ContentSequence=Sequence([middle, item()]), SOPClassUID="1.2.840.10008.5.1.4.1.1.130")


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, ds in [("enhanced_frame_types", enhanced()), ("presence_pairs", presence()),
                     ("repeating_groups", groups()), ("nested_items", nested())]:
        with open(os.path.join(out, name), "wb") as f:
            f.write(encode(ds))


if __name__ == "__main__":
    main()
