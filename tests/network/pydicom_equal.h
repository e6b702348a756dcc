// Data sets compared value for value in pydicom: a source file against the
// file a peer (or the library) stored from what went over the network.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/tool_runner.h"

namespace qv::test {

inline constexpr const char* kPydicomFiles =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/";

// The first file of `folder` whose name holds `text`; empty when none.
inline std::string fileNamed(const std::string& folder, const std::string& text) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.path().filename().string().find(text) != std::string::npos)
      return entry.path().string();
  }
  return {};
}

// pydicom's verdict on each {source, stored} pair: true when every element
// of each source's data set is in the stored file with the same value (the
// pixels compared as pixels, since big endian files hold other bytes; the
// trailing padding element is not kept).  Pixel data of more than 16 bits
// in a big endian file is compared as OW words: each 16-bit word swapped, as
// dcmtk writes it too (pydicom would swap whole 32-bit pixels).  `report` gets pydicom's lines.
inline bool pydicomEqual(const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& pairs,
                         std::string* report) {
  static const char* const kScript =
      "import numpy,pydicom,sys\n"
      "bad=0\n"
      "for pair in sys.argv[1:]:\n"
      "  source,stored=pair.split('|')\n"
      "  a=pydicom.dcmread(source)\n"
      "  b=pydicom.dcmread(stored,force=True)\n"
      "  for e in a:\n"
      "    if e.tag.group<8 or e.tag==0xFFFCFFFC: continue\n"
      "    if e.tag==0x7FE00010:\n"
      "      if b.is_little_endian or b.BitsAllocated<=16:\n"
      "        same=(a.pixel_array==b.pixel_array).all()\n"
      "      else:\n"
      "        same=numpy.frombuffer(a.PixelData,'<u2').byteswap().tobytes()==b.PixelData\n"
      "      if not same: print(source,'pixels differ'); bad+=1\n"
      "      continue\n"
      "    if e.tag not in b or b[e.tag].value!=e.value:\n"
      "      print(source,e.tag,'differs'); bad+=1\n"
      "print('ok' if bad==0 and len(sys.argv)>1 else 'bad')\n";
  std::vector<std::string> arguments{"-c", kScript};
  for (const auto& [source, stored] : pairs) arguments.push_back(source + "|" + stored);
  *report = runTool(folder, "/usr/bin/python3", arguments).output;
  const std::string last = "ok\n";
  return report->size() >= last.size() &&
         report->compare(report->size() - last.size(), last.size(), last) == 0 &&
         (report->size() == last.size() || (*report)[report->size() - last.size() - 1] == '\n');
}

}  // namespace qv::test
