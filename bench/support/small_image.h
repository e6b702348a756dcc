// A small CT image (128x128, 16 bits, generated) for the network
// benchmarks: as a C-STORE-RQ message of the library, and as the same image
// in a Part 10 file written by pydicom for dcmtk's storescu.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qv3msg.h"
#include "support/peer_process.h"

namespace qv::bench {

// Sets both the pixel count and Rows/Columns here, while the pydicom script below writes 128
// itself, so the two images stay alike only while both say 128.
inline constexpr int kImageSide = 128;
inline constexpr const char* kClassUid = "1.2.840.10008.5.1.4.1.1.2";
inline constexpr const char* kInstanceUid = "1.2.826.0.1.3680043.2.1125.26.99";

// The small image as a C-STORE-RQ.
inline int smallImage() {
  // Static, so pixels.data() stays valid after the function returns; every call refills it with
  // i*7 cut to 16 bits (i = 16383 gives 114681, stored as 49145), as the script's astype('<u2')
  // does.
  static std::vector<uint16_t> pixels(kImageSide * kImageSide);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
  int id = -1;
  QV_Open_Empty_Message(&id);
  QV_Set_Service_Command(id, "STANDARD_CT", 0x0001);
  const std::pair<uint32_t, const char*> texts[] = {{0x00080016, kClassUid},
                                                    {0x00080018, kInstanceUid},
                                                    {0x00001000, kInstanceUid},
                                                    {0x00100010, "BENCH^SMALL"},
                                                    {0x00280004, "MONOCHROME2"}};
  // Group 0000 is the command group: 0x00001000 is only given a value, while every data-set tag is
  // added first.
  for (const auto& [tag, value] : texts) {
    if (tag >> 16 != 0) QV_Add_Standard_Attribute(id, tag);
    QV_Set_Value_From_String(id, tag, value);
  }
  const std::pair<uint32_t, int> numbers[] = {
      {0x00280002, 1},  {0x00280010, kImageSide}, {0x00280011, kImageSide}, {0x00280100, 16},
      {0x00280101, 16}, {0x00280102, 15},         {0x00280103, 0}};
  for (const auto& [tag, value] : numbers) {
    QV_Add_Standard_Attribute(id, tag);
    QV_Set_Value_From_Int(id, tag, value);
  }
  QV_Add_Standard_Attribute(id, 0x7FE00010);
  // 128*128 samples of two bytes each make 32768 bytes.
  QV_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(),
                           static_cast<uint32_t>(pixels.size() * sizeof(uint16_t)));
  // Each call opens a new message.
  return id;
}

// The same image as a file for storescu, written by pydicom.
inline const std::string& smallImageFile() {
  // Built once per program, so the script runs at most once and later calls return the same path.
  static const std::string path = [] {
    const std::string file = "/tmp/qv_bench_dimse_small.dcm";
    // Writes an implicit VR little endian Part 10 file with the same UIDs, attributes and pixel
    // values as the message.
    const std::string script =
        std::string(
            "import numpy,pydicom,sys\n"
            "from pydicom.dataset import Dataset,FileMetaDataset\n"
            "m=FileMetaDataset(); m.MediaStorageSOPClassUID='") +
        kClassUid + "'; m.MediaStorageSOPInstanceUID='" + kInstanceUid +
        "'\n"
        "m.TransferSyntaxUID='1.2.840.10008.1.2'\n"
        "d=Dataset(); d.file_meta=m; d.SOPClassUID=m.MediaStorageSOPClassUID\n"
        "d.SOPInstanceUID=m.MediaStorageSOPInstanceUID\n"
        "d.PatientName='BENCH^SMALL'; d.SamplesPerPixel=1; d.PhotometricInterpretation="
        "'MONOCHROME2'\n"
        "d.Rows=d.Columns=128; d.BitsAllocated=d.BitsStored=16; d.HighBit=15; "
        "d.PixelRepresentation=0\n"
        "d.PixelData=(numpy.arange(128*128,dtype=numpy.uint32)*7).astype('<u2').tobytes()\n"
        "d.is_little_endian=True; d.is_implicit_VR=True\n"
        "d.save_as(sys.argv[1],write_like_original=False)\n";
    qv::test::PeerProcess python;
    // The script's output goes to the .out file.
    python.start({"/usr/bin/python3", "-c", script, file}, "/tmp/qv_bench_dimse_python.out");
    python.wait(60);
    return file;
  }();
  return path;
}

}  // namespace qv::bench
