// The files the interoperability tests of JSON and native XML run over:
// pydicom's test files of every kind (native, big endian, implicit VR,
// deflated, encapsulated, private and UN values, sequences, reports) and
// all of its character-set files.
#pragma once

#include <string>
#include <vector>

namespace qv::test {

inline const std::string kPydicomTestFiles =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
inline const std::string kPydicomCharsetFiles =
    "/usr/lib/python3/dist-packages/pydicom/data/charset_files/";

inline const std::vector<std::string>& interopTestFiles() {
  static const std::vector<std::string> files = {
      "CT_small.dcm",          "MR_small.dcm",      "MR_small_bigendian.dcm",
      "MR_small_implicit.dcm", "ExplVR_BigEnd.dcm", "image_dfl.dcm",
      "JPEG2000.dcm",          "MR_small_RLE.dcm",  "SC_rgb_small_odd.dcm",
      "priv_SQ.dcm",           "rtplan.dcm",        "rtdose_1frame.dcm",
      "test-SR.dcm",           "reportsi.dcm",      "waveform_ecg.dcm",
      "liver_1frame.dcm",      "UN_sequence.dcm"};
  return files;
}

inline const std::vector<std::string>& interopCharsetFiles() {
  static const std::vector<std::string> files = {"chrArab.dcm",
                                                 "chrFren.dcm",
                                                 "chrFrenMulti.dcm",
                                                 "chrGerm.dcm",
                                                 "chrGreek.dcm",
                                                 "chrH31.dcm",
                                                 "chrH32.dcm",
                                                 "chrHbrw.dcm",
                                                 "chrI2.dcm",
                                                 "chrJapMulti.dcm",
                                                 "chrJapMultiExplicitIR6.dcm",
                                                 "chrKoreanMulti.dcm",
                                                 "chrRuss.dcm",
                                                 "chrSQEncoding.dcm",
                                                 "chrSQEncoding1.dcm",
                                                 "chrX1.dcm",
                                                 "chrX2.dcm"};
  return files;
}

// Every file of both lists, by full path.
inline std::vector<std::string> interopFiles() {
  std::vector<std::string> paths;
  for (const std::string& name : interopTestFiles()) paths.push_back(kPydicomTestFiles + name);
  for (const std::string& name : interopCharsetFiles()) {
    paths.push_back(kPydicomCharsetFiles + name);
  }
  return paths;
}

// A file's name without folder and extension, for test names.
inline std::string interopName(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
  }
  return name;
}

}  // namespace qv::test
