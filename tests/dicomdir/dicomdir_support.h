// Helpers of the DICOMDIR tests: reading and writing DICOMDIR files, the
// record tree through the navigation exports and below a handle in the form
// pydicom_fileset.py prints, file sets made by dcmmkdir from pydicom's test files, and the
// independent checkers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace qv::test {

inline const std::string kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
inline const std::string kPydicomDirs = kPydicomFiles + "/dicomdirtests";

inline Bytes readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A new, empty DICOMDIR object.
inline int newDicomdir() {
  int id = -1;
  EXPECT_EQ(QV_Create_Empty_File(&id, "DICOMDIR"), QV_NORMAL_COMPLETION);
  EXPECT_EQ(QV_Set_Service_Command(id, "DICOMDIR", 0x0001), QV_NORMAL_COMPLETION);
  return id;
}

// Reads DICOMDIR bytes into a new DICOMDIR object; the read's status.
inline int readDicomdir(int applicationId, const Bytes& bytes, int* id, std::size_t block = 0) {
  *id = newDicomdir();
  FileSource source;
  source.data = &bytes;
  source.block = block;
  return QV_Open_File(applicationId, *id, &source, sourceFile);
}

inline std::string text(int id, uint32_t tag) {
  char buffer[256] = {};
  if (QV_Get_Value_To_String(id, tag, sizeof(buffer), buffer) != QV_NORMAL_COMPLETION) return "";
  std::string value(buffer);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
  while (!value.empty() && value.front() == ' ') value.erase(value.begin());
  return value;
}

inline std::string recordKey(int record) {
  const std::string type = text(record, 0x00041430);
  if (type == "PATIENT") return text(record, 0x00100020);
  if (type == "STUDY") return text(record, 0x0020000D);
  if (type == "SERIES") return text(record, 0x0020000E);
  return text(record, 0x00041511);
}

// The record tree by the navigation exports, as pydicom_fileset.py prints
// it; records whose item name does not follow their type are marked.  The
// walk itself stops after `budget` records and 64 levels.
inline void treeOfEntity(int dir, int entity, int depth, std::string* out, int* budget) {
  int record = 0, isLast = 0;
  char* name = nullptr;
  int status = QV_Dir_First_Record(dir, entity, &record, &name, &isLast);
  while (status == QV_NORMAL_COMPLETION && record != 0 && (*budget)-- > 0 && depth < 64) {
    const std::string type = text(record, 0x00041430);
    std::string expected = "DIR_REC_" + type;
    for (char& c : expected) c = c == ' ' ? '_' : c;
    *out += std::to_string(depth) + " " + type + " " + recordKey(record) +
            (name != nullptr && expected == name ? "" : " <badname>") + "\n";
    int lower = 0, first = 0, lowerLast = 0;
    char* lowerName = nullptr;
    if (QV_Dir_Next_Entity(dir, record, &lower, &first, &lowerName, &lowerLast) ==
            QV_NORMAL_COMPLETION &&
        lower != 0) {
      treeOfEntity(dir, lower, depth + 1, out, budget);
    }
    if (isLast) break;
    status = QV_Dir_Next_Record(dir, entity, &record, &name, &isLast);
  }
  if (status != QV_NORMAL_COMPLETION) *out += "status " + std::to_string(status) + "\n";
}

inline std::string treeOf(int dir) {
  int root = 0, record = 0, isLast = 0;
  char* name = nullptr;
  const int status = QV_Dir_Root_Entity(dir, &root, &record, &name, &isLast);
  if (status != QV_NORMAL_COMPLETION) return "status " + std::to_string(status) + "\n";
  std::string out;
  int budget = 1000;
  treeOfEntity(dir, root, 0, &out, &budget);
  return out;
}

// The tree below a handle by QV_DDH_Traverse_Records, as pydicom_fileset.py
// prints it.
struct TreeWalk {
  std::string text;
  int answer = 0;
  std::vector<int> visited;
};

inline int depthOf(int record) {
  int depth = 0, parent = 0;
  while (QV_DDH_Get_Parent_Record(record, &parent) == QV_NORMAL_COMPLETION && parent != 0) {
    ++depth;
    record = parent;
  }
  return depth;
}

inline int collectTree(int record, void* user) {
  auto* walk = static_cast<TreeWalk*>(user);
  walk->visited.push_back(record);
  walk->text += std::to_string(depthOf(record)) + " " + text(record, 0x00041430) + " " +
                recordKey(record) + "\n";
  return walk->answer;
}

inline std::string handleTree(int handle) {
  TreeWalk walk;
  const int status = QV_DDH_Traverse_Records(handle, &walk, collectTree);
  EXPECT_EQ(status, QV_NORMAL_COMPLETION);
  return walk.text + (status != QV_NORMAL_COMPLETION ? "status " + std::to_string(status) : "");
}

// The trees pydicom's FileSet makes of the files, by path.
inline std::map<std::string, std::string> pydicomTrees(const std::vector<std::string>& paths) {
  std::string command = "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/dicomdir/pydicom_fileset.py";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::string output;
  runCommand(command, &output);
  std::map<std::string, std::string> trees;
  std::string current;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    at = end + 1;
    if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
      trees[current];
    } else if (!current.empty() && !line.empty()) {
      trees[current] += line + "\n";
    }
  }
  return trees;
}

// A tree as pydicom_fileset.py prints it, reduced to depth and record type.
inline std::string shapeOf(const std::string& tree) {
  std::istringstream lines(tree);
  std::string out, line;
  while (std::getline(lines, line)) {
    std::size_t depth = 0;
    std::string type;
    std::istringstream(line) >> depth >> type;
    out += std::to_string(depth) + " " + type + "\n";
  }
  return out;
}

// The same of what dcdirdmp prints: a record a line, indented by a tab a
// level, its referenced file on a line of its own ("->").
inline std::string dcdirdmpShape(const std::string& printed) {
  std::istringstream lines(printed);
  std::string out, line;
  while (std::getline(lines, line)) {
    const std::size_t depth = line.find_first_not_of('\t');
    if (depth == std::string::npos) continue;
    std::string type;
    std::istringstream(line.substr(depth)) >> type;
    if (type == "->" || type == "Error" || type == "Warning") continue;
    out += std::to_string(depth) + " " + type + "\n";
  }
  return out;
}

// A file set made by dcmmkdir over copies of pydicom's test images under
// 8-character names: DATA/IMG0000n and DICOMDIR, with dcmmkdir's options.
inline std::string makeFileSet(const TempFolder& folder, const std::string& name,
                               const std::string& options) {
  namespace fs = std::filesystem;
  const std::string root = folder.file(name);
  fs::create_directories(root + "/DATA");
  int n = 0;
  for (const char* file :
       {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "rtdose.dcm", "SC_rgb_small_odd.dcm",
        "waveform_ecg.dcm", "JPEG2000.dcm", "test-SR.dcm"}) {
    char target[32];
    std::snprintf(target, sizeof(target), "/DATA/IMG%05d", ++n);
    fs::copy_file(kPydicomFiles + "/" + file, root + target, fs::copy_options::overwrite_existing);
  }
  std::string output;
  const int status = runCommand(
      "cd '" + root + "' && dcmmkdir +r +I -Nxc -Nec -Nrc " + options + " DATA", &output);
  EXPECT_EQ(status, 0) << output;
  return root + "/DICOMDIR";
}

// dciodvfy's error lines for a file ("" when it has none).
inline std::string dciodvfyErrors(const std::string& path) {
  std::string output;
  runCommand("dciodvfy '" + path + "'", &output);
  std::string errors;
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(at, end - at);
    if (line.rfind("Error", 0) == 0) errors += line + "\n";
    at = end + 1;
  }
  return errors;
}

// What dcmdump shows of a DICOMDIR: the item offsets it reports
// ("offset=$N" comments) and every non-zero record link ("(0004,1400) up N").
struct DumpedLinks {
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> links;
};

inline DumpedLinks dcmdumpLinks(const std::string& path) {
  std::string output;
  runCommand("dcmdump '" + path + "'", &output);
  DumpedLinks dumped;
  for (std::size_t at = output.find("offset=$"); at != std::string::npos;
       at = output.find("offset=$", at + 1)) {
    dumped.offsets.push_back(static_cast<uint32_t>(std::stoul(output.substr(at + 8))));
  }
  for (const char* tag : {"(0004,1200) up ", "(0004,1202) up ", "(0004,1400) up ",
                          "(0004,1420) up ", "(0004,1504) up "}) {
    const std::string key = tag;
    for (std::size_t at = output.find(key); at != std::string::npos;
         at = output.find(key, at + 1)) {
      const uint32_t value = static_cast<uint32_t>(std::stoul(output.substr(at + key.size())));
      if (value != 0) dumped.links.push_back(value);
    }
  }
  return dumped;
}

// Writes a DICOMDIR object to a file; the write's status.
inline int writeDicomdirFile(int id, const std::string& path) {
  int status = 0;
  const Bytes bytes = writeFileBytes(id, 0, &status);
  if (status == QV_NORMAL_COMPLETION) writeBytes(path, bytes);
  return status;
}

}  // namespace qv::test

namespace qv::test {

// Explicit VR little endian DICOMDIR bytes made by hand, for links no
// writer makes.  A link is the index of a record (turned into its byte
// offset), kNoLink, or a raw value written as it is.
struct HandRecord {
  static constexpr int64_t kNoLink = -1;
  std::string type = "PATIENT";
  int64_t next = kNoLink;
  int64_t lower = kNoLink;
  bool rawNext = false;
  bool rawLower = false;
  Bytes leading;  // elements of the record before (0004,1400), encoded
  Bytes extra;    // elements after (0004,1430), encoded
};

inline HandRecord handRecord(const char* type, int64_t next, int64_t lower, bool rawNext = false,
                             bool rawLower = false) {
  HandRecord r;
  r.type = type;
  r.next = next;
  r.lower = lower;
  r.rawNext = rawNext;
  r.rawLower = rawLower;
  return r;
}

inline void putU16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}
inline void putU32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void putShort(Bytes* b, uint32_t tag, const char* vr, const Bytes& value) {
  putU16(b, static_cast<uint16_t>(tag >> 16));
  putU16(b, static_cast<uint16_t>(tag));
  b->push_back(static_cast<uint8_t>(vr[0]));
  b->push_back(static_cast<uint8_t>(vr[1]));
  putU16(b, static_cast<uint16_t>(value.size()));
  b->insert(b->end(), value.begin(), value.end());
}
inline Bytes textValue(std::string text) {
  if (text.size() % 2) text += ' ';
  return Bytes(text.begin(), text.end());
}
inline Bytes uidValue(std::string text) {
  if (text.size() % 2) text += '\0';
  return Bytes(text.begin(), text.end());
}
inline Bytes u32Value(uint32_t v) {
  Bytes b;
  putU32(&b, v);
  return b;
}

// The whole file; `rootFirst` and `rootLast` are record indexes (or raw
// values with rawRoot).
inline Bytes handDicomdir(const std::vector<HandRecord>& records, int64_t rootFirst,
                          int64_t rootLast, bool rawRoot = false) {
  Bytes meta;
  {
    Bytes version{0, 1};
    putU16(&meta, 0x0002);
    putU16(&meta, 0x0001);
    meta.insert(meta.end(), {'O', 'B', 0, 0});
    putU32(&meta, 2);
    meta.insert(meta.end(), version.begin(), version.end());
  }
  putShort(&meta, 0x00020002, "UI", uidValue("1.2.840.10008.1.3.10"));
  putShort(&meta, 0x00020003, "UI", uidValue("1.2.3.4"));
  putShort(&meta, 0x00020010, "UI", uidValue("1.2.840.10008.1.2.1"));
  Bytes file(128, 0);
  file.insert(file.end(), {'D', 'I', 'C', 'M'});
  putShort(&file, 0x00020000, "UL", u32Value(static_cast<uint32_t>(meta.size())));
  file.insert(file.end(), meta.begin(), meta.end());
  putShort(&file, 0x00041130, "CS", Bytes{});
  // Record bodies first, to know their sizes; links are patched afterwards.
  std::vector<Bytes> bodies;
  for (const HandRecord& r : records) {
    Bytes body = r.leading;
    putShort(&body, 0x00041400, "UL", u32Value(0));
    putShort(&body, 0x00041410, "US", Bytes{0xFF, 0xFF});
    putShort(&body, 0x00041420, "UL", u32Value(0));
    putShort(&body, 0x00041430, "CS", textValue(r.type));
    body.insert(body.end(), r.extra.begin(), r.extra.end());
    bodies.push_back(body);
  }
  const std::size_t rootAt = file.size();
  putShort(&file, 0x00041200, "UL", u32Value(0));
  putShort(&file, 0x00041202, "UL", u32Value(0));
  putShort(&file, 0x00041212, "US", Bytes{0, 0});
  file.insert(file.end(), {0x04, 0x00, 0x20, 0x12, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  std::vector<uint32_t> offsets;
  for (const Bytes& body : bodies) {
    offsets.push_back(static_cast<uint32_t>(file.size()));
    file.insert(file.end(), {0xFE, 0xFF, 0x00, 0xE0});
    putU32(&file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
  }
  file.insert(file.end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
  auto link = [&](int64_t value, bool raw) -> uint32_t {
    if (value == HandRecord::kNoLink) return 0;
    return raw ? static_cast<uint32_t>(value) : offsets.at(static_cast<std::size_t>(value));
  };
  auto patch = [&](std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  patch(rootAt + 8, link(rootFirst, rawRoot));
  patch(rootAt + 20, link(rootLast, rawRoot));
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::size_t body = offsets[i] + 8 + records[i].leading.size();
    patch(body + 8, link(records[i].next, records[i].rawNext));
    patch(body + 12 + 10 + 8, link(records[i].lower, records[i].rawLower));
  }
  return file;
}

}  // namespace qv::test
