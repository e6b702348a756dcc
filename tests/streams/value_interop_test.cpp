// Every value as the peers read it.  pydicom's test files, and re-encodings
// of some of them made here by dcmconv, gdcmconv and dcmcrle, are read
// through the public getters and compared element by element, nested ones
// included, with pydicom's reading of the same bytes: VR (ambiguous ones
// resolved), multiplicity and value (binary values by hash, pixel data
// whole).  Each file in a native syntax is then written in each native
// syntax: pydicom reads the same data set back and dciodvfy finds nothing
// to report that it did not find in the source; encapsulated files are
// refused for the native syntaxes.  The few differences allowed are listed
// below, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qv3msg.h"
#include "streams/file_test_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace {

using qv::test::Bytes;
namespace fs = std::filesystem;

constexpr const char* kPydicomData = "/usr/lib/python3/dist-packages/pydicom/data";
constexpr const char* kElements =
    "/usr/bin/python3 " QV_TEST_SOURCE_DIR "/streams/pydicom_elements.py ";

// ---- the corpus, made once per run into a temporary folder -------------------

// pydicom's files that re-encodings are made of, and how.
const char* const kReencoded[] = {
    "test_files/CT_small.dcm", "test_files/MR_small.dcm",         "test_files/rtdose.dcm",
    "test_files/rtplan.dcm",   "test_files/waveform_ecg.dcm",     "test_files/UN_sequence.dcm",
    "test_files/priv_SQ.dcm",  "test_files/SC_rgb_small_odd.dcm", "palettes/hotiron.dcm",
};
struct Reencoding {
  const char* suffix;
  const char* command;  // %s: source, %o: output
};
const Reencoding kReencodings[] = {
    {"dcmconv_ti", "dcmconv +ti %s %o"},         {"dcmconv_te", "dcmconv +te %s %o"},
    {"dcmconv_tb", "dcmconv +tb %s %o"},         {"dcmconv_td", "dcmconv +td %s %o"},
    {"dcmconv_e", "dcmconv -e %s %o"},           {"dcmconv_g", "dcmconv +g %s %o"},
    {"dcmconv_p", "dcmconv +p 512 64 %s %o"},    {"gdcmconv_i", "gdcmconv --implicit %s %o"},
    {"gdcmconv_e", "gdcmconv --explicit %s %o"}, {"dcmcrle", "dcmcrle %s %o"},
};

struct Source {
  std::string path;
  std::string name;  // relative to the corpus folder
  // pydicom's own file (not a re-encoding, not one of the many images of
  // the DICOMDIR tests): written in every native syntax and verified.
  bool original;
  bool reencoding;
};

class Corpus {
 public:
  Corpus() { make(); }
  const std::vector<Source>& sources() const { return sources_; }
  const qv::test::TempFolder& folder() const { return folder_; }
  const std::string& failure() const { return failure_; }

 private:
  void make() {
    // pydicom's files, every one, under names without folders.
    for (const char* sub : {"test_files", "charset_files", "palettes"}) {
      for (const auto& entry :
           fs::recursive_directory_iterator(std::string(kPydicomData) + "/" + sub)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), kPydicomData).string();
        const std::string extension = entry.path().extension().string();
        // The files of the DICOMDIR tests have no extension; their notes are no DICOM.
        const bool underDirectory = relative.find("dicomdirtests") != std::string::npos;
        if (extension != ".dcm" && !underDirectory) continue;
        if (entry.path().filename().string().rfind("README", 0) == 0) continue;
        add(entry.path().string(), relative);
      }
    }
    // Re-encodings, made once into the folder, two at a time; a tool that
    // refuses a file makes no re-encoding of it.
    std::ofstream commands(folder_.file("reencode.sh"));
    std::vector<std::string> made;
    for (const char* source : kReencoded) {
      for (const Reencoding& r : kReencodings) {
        std::string name = fs::path(source).stem().string() + "." + r.suffix + ".dcm";
        std::string command = r.command;
        command.replace(command.find("%s"), 2,
                        "'" + std::string(kPydicomData) + "/" + source + "'");
        command.replace(command.find("%o"), 2, "'" + folder_.file(name) + "'");
        commands << command << " >/dev/null 2>&1\n";
        made.push_back(name);
      }
    }
    commands.close();
    qv::test::runCommand("xargs -P 2 -d '\\n' -n 1 sh -c < '" + folder_.file("reencode.sh") + "'");
    for (const std::string& name : made) {
      if (fs::exists(folder_.file(name)))
        sources_.push_back({folder_.file(name), name, false, true});
    }
    // pydicom's reading of every file.
    std::ofstream list(folder_.file("read.list"));
    for (const Source& s : sources_) list << s.path << "\n";
    list.close();
    std::string output;
    if (qv::test::runCommand(std::string(kElements) + "read '" + folder_.file("read.list") + "'",
                             &output) != 0) {
      failure_ = output;
    }
  }
  void add(const std::string& original, const std::string& relative) {
    std::string name = relative;
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string copy = folder_.file(name);
    fs::copy_file(original, copy, fs::copy_options::overwrite_existing);
    const bool directoryImage = name.find("dicomdirtests") != std::string::npos &&
                                name.find("DICOMDIR") == std::string::npos;
    sources_.push_back({copy, name, !directoryImage, false});
  }
  qv::test::TempFolder folder_;
  std::vector<Source> sources_;
  std::string failure_;
};

// ---- the differences allowed ------------------------------------------------

struct Allowed {
  const char* file;  // a file name, or "*"
  const char* path;  // the start of an element path, or "*"
  const char* what;  // a word of the difference line, or "*"
  const char* reason;
};
const Allowed kAllowedReads[] = {
    {"priv_SQ.dcmconv_g.dcm", "3F030000", "UN",
     "pydicom 2.3.1 gives the group length of a private group in implicit VR no VR (UN); it "
     "is a UL"},
};
const Allowed kAllowedWrites[] = {
    {"DICOMDIR", "-", "unreadable",
     "a DICOMDIR read as a plain file object (not through the DICOMDIR functions, which turn "
     "its record offsets into record links) keeps the offsets as numbers: written in another "
     "syntax they no longer point at the records, and pydicom refuses the directory"},
};
const Allowed kAllowedVerifications[] = {
    {"palettes_", "*", "Pixel Representation",
     "a Color Palette has no Pixel Representation: without the VRs of an explicit syntax "
     "dciodvfy cannot choose US or SS for its descriptors"},
    {"palettes_", "*", "read failed", "the same: dciodvfy stops reading there"},
};

bool matches(const Allowed& a, const std::string& file, const std::string& line) {
  auto wild = [](const char* pattern, const std::string& text, bool prefix) {
    if (std::strcmp(pattern, "*") == 0) return true;
    return prefix ? text.rfind(pattern, 0) == 0 : text.find(pattern) != std::string::npos;
  };
  return wild(a.file, file, false) && wild(a.path, line, true) && wild(a.what, line, false);
}

template <std::size_t N>
bool allowed(const Allowed (&list)[N], const std::string& file, const std::string& line) {
  for (const Allowed& a : list) {
    if (matches(a, file, line)) return true;
  }
  return false;
}

// Files the library refuses although pydicom reads them, with the status.
struct Refused {
  const char* name;
  int status;
  const char* reason;
};
const Refused kRefused[] = {
    {"test_files_SC_rgb_jpeg.dcm", QV_UNEXPECTED_END_OF_DATA,
     "data set in implicit VR where (0002,0010) says explicit (dcmdump refuses it too)"},
    {"test_files_no_meta_group_length.dcm", QV_UNEXPECTED_END_OF_DATA,
     "no (0002,0000): the implicit VR data set is read in the meta group's syntax"},
    {"test_files_rtplan_truncated.dcm", QV_UNEXPECTED_END_OF_DATA, "cut short"},
    {"test_files_MR_truncated.dcm", QV_UNEXPECTED_END_OF_DATA, "cut short"},
    {"test_files_meta_missing_tsyntax.dcm", QV_OUT_OF_ORDER_TAG, "group 0001 after group 0002"},
    {"test_files_nested_priv_SQ.dcm", QV_OUT_OF_ORDER_TAG, "group 0001 after group 0002"},
    {"test_files_no_meta.dcm", QV_UNEXPECTED_END_OF_DATA,
     "pydicom 2.3.1 takes this explicit VR data set for implicit VR and reads one garbled element "
     "that runs past the end; read so, the data end inside it"},
    {"test_files_dicomdirtests_DICOMDIR-nooffset", QV_INVALID_VALUE_FOR_VR,
     "its last directory record claims 24 bytes more than the file holds (the peers read to the "
     "end of the file)"},
};

// ---- our reading as canonical lines -----------------------------------------

const char* const kVRNames[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT", "PN", "SH",
                                "ST", "TM", "UC", "UR", "UT", "UI", "SS", "US", "AT", "SL", "UL",
                                "FL", "FD", "UN", "OB", "OW", "OL", "OD", "OF", "SQ"};

// Up to 32 bytes in hexadecimal, longer values by CRC-32, Adler-32 and length.
std::string shown(const Bytes& data) {
  if (data.size() <= 32) return qv::test::canonical::hex(data.data(), data.size());
  const auto n = static_cast<uInt>(data.size());
  char text[48];
  std::snprintf(text, sizeof(text), "#%08lx%08lx:%zu", crc32(0, data.data(), n),
                adler32(1, data.data(), n), data.size());
  return text;
}

int collectPiece(int, uint32_t, void* user, uint32_t length, void* data, int, int) {
  auto* bytes = static_cast<Bytes*>(user);
  const auto* p = static_cast<const uint8_t*>(data);
  if (length > 0) bytes->insert(bytes->end(), p, p + length);
  return 1;
}

bool isTextVR(int vr) {
  return vr >= AE && vr <= UI;
}

// The value bytes of one attribute as the canonical form has them.
Bytes valueBytes(int id, uint32_t tag, int vr, int count) {
  Bytes out;
  if (isTextVR(vr)) {
    const bool single = vr == LT || vr == ST || vr == UT || vr == UR;
    for (int n = 1; n <= (single ? 1 : count); ++n) {
      uint32_t length = 0;
      QV_Get_Value_Length(id, tag, n, &length);
      std::vector<char> text(length + 2, '\0');
      const int status = n == 1 ? QV_Get_Value_To_String(id, tag, text.size(), text.data())
                                : QV_Get_Next_Value_To_String(id, tag, text.size(), text.data());
      if (status != QV_NORMAL_COMPLETION) text[0] = '\0';
      std::string value(text.data());
      while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.pop_back();
      if (n > 1) out.push_back('\\');
      out.insert(out.end(), value.begin(), value.end());
    }
    return out;
  }
  if (vr >= SS && vr <= FD) {
    QV_Get_Value_To_Function(id, tag, &out, collectPiece);
    if (vr == AT) {  // held as one 32-bit number: group, then element
      Bytes swapped;
      for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
        swapped.insert(swapped.end(), {out[i + 2], out[i + 3], out[i], out[i + 1]});
      }
      out = swapped;
    }
    return out;
  }
  uint32_t length = 0;
  if (QV_Get_Value_Length(id, tag, 1, &length) != QV_NORMAL_COMPLETION) return out;
  out.resize(length);
  uint32_t got = 0;
  if (QV_Get_Value_To_Buffer(id, tag, out.size(), out.data(), &got) != QV_NORMAL_COMPLETION) {
    return Bytes{};
  }
  out.resize(got);
  // Encapsulated pixel data is held with its sequence delimiter.
  static const uint8_t kDelimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
  if (tag == 0x7FE00010 && out.size() >= 8 && std::equal(out.end() - 8, out.end(), kDelimiter)) {
    out.resize(out.size() - 8);
  }
  return out;
}

void elementLines(int id, const std::string& prefix, std::vector<std::string>* out) {
  std::vector<std::pair<uint32_t, int>> attributes;
  uint32_t tag = 0;
  int vr = 0, count = 0;
  for (int s = QV_Get_First_Attribute(id, &tag, &vr, &count); s == QV_NORMAL_COMPLETION;
       s = QV_Get_Next_Attribute(id, &tag, &vr, &count)) {
    attributes.emplace_back(tag, vr);
  }
  for (const auto& [t, v] : attributes) {
    int values = 0;
    const int counted = QV_Get_Value_Count(id, t, &values);
    if (counted == QV_EMPTY_VALUE && v != SQ) continue;  // never given a value
    char path[16];
    std::snprintf(path, sizeof(path), "%08X", t);
    const std::string at = prefix + path;
    if (v == SQ) {
      std::vector<int> items;
      for (int i = 0; i < values; ++i) {
        int item = -1;
        if ((i == 0 ? QV_Get_Value_To_Int(id, t, &item) : QV_Get_Next_Value_To_Int(id, t, &item)) ==
            QV_NORMAL_COMPLETION) {
          items.push_back(item);
        }
      }
      out->push_back(at + " SQ " + std::to_string(items.size()));
      for (std::size_t i = 0; i < items.size(); ++i) {
        elementLines(items[i], at + "[" + std::to_string(i) + "].", out);
      }
      continue;
    }
    const std::string vrName = v >= 0 && v <= SQ ? kVRNames[v] : "??";
    out->push_back(at + " " + vrName + " " +
                   std::to_string(counted == QV_NORMAL_COMPLETION ? values : 0) + " " +
                   shown(valueBytes(id, t, v, values)));
  }
}

// ---- the test ----------------------------------------------------------------

class ValueInterop : public qv::test::LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Register_Application(&app_, "VALUEINTEROP"), QV_NORMAL_COMPLETION);
    ASSERT_EQ(corpus_.failure(), "");
  }
  void TearDown() override {
    QV_Release_Application(&app_);
    LibraryFixture::TearDown();
  }
  static std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // pydicom's header line of a source: "# syntax UID PART10", or
  // "unreadable: ...".
  static std::string headerOf(const Source& s) {
    std::istringstream lines(readText(s.path + ".pyd"));
    std::string header;
    std::getline(lines, header);
    return header;
  }
  // Reads a source as pydicom found it: a Part 10 file whole, or a bare
  // data set in the syntax pydicom read it in.  The status; *id the object.
  int readSource(const Source& s, const std::string& header, int* id) {
    std::istringstream words(header);
    std::string hash, keyword, uid;
    int part10 = 1;
    words >> hash >> keyword >> uid >> part10;
    const Bytes bytes = qv::test::readFile(s.path);
    if (part10) return qv::test::openFileBytes(app_, bytes, id);
    int syntax = 0;
    if (QV_Get_Enum_From_Transfer_Syntax(uid.data(), &syntax) != QV_NORMAL_COMPLETION) return -1;
    return qv::test::decode(bytes, syntax, id);
  }
  static void report(const char* what, const std::vector<std::string>& problems) {
    std::string shown;
    for (std::size_t i = 0; i < problems.size() && i < 40; ++i) shown += problems[i] + "\n";
    EXPECT_TRUE(problems.empty()) << what << ": " << problems.size() << " differences\n" << shown;
  }
  void checkReads();
  void checkWrites();

  Corpus corpus_;
  int app_ = -1;
};

// Every element, nested ones included, as pydicom reads it.
void ValueInterop::checkReads() {
  int compared = 0;
  std::vector<std::string> problems;
  for (const Source& s : corpus_.sources()) {
    std::istringstream lines(readText(s.path + ".pyd"));
    std::string header;
    std::getline(lines, header);
    int id = -1;
    if (header.rfind("unreadable", 0) == 0) {
      qv::test::openFileBytes(app_, qv::test::readFile(s.path), &id);  // any status, no harm
      QV_Free_File(&id);
      continue;
    }
    const int status = readSource(s, header, &id);
    const Refused* refused = nullptr;
    for (const Refused& r : kRefused) {
      if (s.name == r.name) refused = &r;
    }
    if (refused != nullptr || status != QV_NORMAL_COMPLETION) {
      if (refused == nullptr || status != refused->status) {
        problems.push_back(s.name + ": status " + std::to_string(status));
      }
      QV_Free_Message(&id);
      continue;
    }
    std::vector<std::string> ours;
    elementLines(id, "", &ours);
    QV_Free_Message(&id);
    std::map<std::string, std::string> ourLines, theirLines;
    auto pathOf = [](const std::string& line) { return line.substr(0, line.find(' ')); };
    for (const std::string& line : ours) ourLines[pathOf(line)] = line;
    for (std::string line; std::getline(lines, line);) theirLines[pathOf(line)] = line;
    for (const auto& [path, line] : theirLines) {
      const auto found = ourLines.find(path);
      const std::string mine = found == ourLines.end() ? "<missing>" : found->second;
      if (mine != line && !allowed(kAllowedReads, s.name, line)) {
        problems.push_back(s.name + ":\n  pydicom " + line.substr(0, 150) + "\n  ours    " +
                           mine.substr(0, 150));
      }
    }
    for (const auto& [path, line] : ourLines) {
      if (theirLines.count(path) == 0 && !allowed(kAllowedReads, s.name, line)) {
        problems.push_back(s.name + ": ours only " + line.substr(0, 150));
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 250);
  const auto reencodings = std::count_if(corpus_.sources().begin(), corpus_.sources().end(),
                                         [](const Source& s) { return s.reencoding; });
  EXPECT_GE(reencodings, 80) << "the peers made too few re-encodings";
  report("reading", problems);
}

// pydicom's own Part 10 files written in each native syntax read back in
// pydicom as their sources read, and dciodvfy reports nothing for them in
// implicit VR and explicit VR big endian that it did not report for the
// source (it reads no deflated data set; explicit VR little endian differs
// from big endian only in byte order).  The re-encodings and the many
// images of the DICOMDIR tests, which hold nothing the other files do not,
// are each written in one native syntax, taken in turn, and left to
// pydicom: so the run stays short.  Encapsulated pixel data is refused.
void ValueInterop::checkWrites() {
  struct Target {
    int syntax;
    const char* suffix;
  };
  const Target targets[] = {{IMPLICIT_LITTLE_ENDIAN, "ile"},
                            {EXPLICIT_LITTLE_ENDIAN, "ele"},
                            {EXPLICIT_BIG_ENDIAN, "ebe"},
                            {DEFLATED_EXPLICIT_LITTLE_ENDIAN, "dle"}};
  const qv::test::TempFolder& folder = corpus_.folder();
  fs::create_directories(folder.file("written"));
  std::vector<std::string> problems;
  std::ofstream pairs(folder.file("compare.list"));
  std::vector<std::pair<std::string, std::string>> verified;  // source path, written path
  int written = 0, refused = 0, sourceNumber = 0;
  for (const Source& s : corpus_.sources()) {
    const std::string header = headerOf(s);
    if (header.rfind("# syntax ", 0) != 0 || header.back() != '1') continue;  // Part 10 only
    int id = -1;
    if (readSource(s, header, &id) != QV_NORMAL_COMPLETION) {
      QV_Free_File(&id);
      continue;
    }
    char uid[65] = {};
    QV_Get_Value_To_String(id, 0x00020010, sizeof(uid), uid);
    int sourceSyntax = 0;
    QV_Get_Enum_From_Transfer_Syntax(uid, &sourceSyntax);
    int pixelValues = 0;
    const bool encapsulated =
        sourceSyntax >= RLE &&
        QV_Get_Value_Count(id, 0x7FE00010, &pixelValues) == QV_NORMAL_COMPLETION;
    const bool verify = s.original && sourceSyntax != DEFLATED_EXPLICIT_LITTLE_ENDIAN;
    ++sourceNumber;
    for (const Target& t : targets) {
      if (!s.original && &t != &targets[sourceNumber % 4]) continue;
      char target[65] = {};
      ASSERT_EQ(QV_Get_Transfer_Syntax_From_Enum(t.syntax, target, sizeof(target)),
                QV_NORMAL_COMPLETION);
      ASSERT_EQ(QV_Set_Value_From_String(id, 0x00020010, target), QV_NORMAL_COMPLETION);
      int status = 0;
      const Bytes bytes = qv::test::writeFileBytes(id, 0, &status);
      if (encapsulated) {
        if (status != QV_DECOMPRESSOR_REQUIRED) {
          problems.push_back(s.name + " (encapsulated) written as " + t.suffix + ": status " +
                             std::to_string(status));
        }
        ++refused;
        continue;
      }
      if (status != QV_NORMAL_COMPLETION) {
        problems.push_back(s.name + " written as " + t.suffix + ": status " +
                           std::to_string(status));
        continue;
      }
      const std::string out = folder.file("written/" + s.name + "." + t.suffix + ".dcm");
      qv::test::writeFile(out, bytes);
      pairs << s.path << "\t" << out << "\n";
      if (verify && (t.syntax == IMPLICIT_LITTLE_ENDIAN || t.syntax == EXPLICIT_BIG_ENDIAN)) {
        verified.emplace_back(s.path, out);
      }
      ++written;
    }
    QV_Free_File(&id);
  }
  pairs.close();
  EXPECT_GT(written, 350);
  EXPECT_GT(refused, 80);

  // pydicom: the data set of each written file against its source's.
  std::string output;
  ASSERT_EQ(qv::test::runCommand(
                std::string(kElements) + "compare '" + folder.file("compare.list") + "'", &output),
            0)
      << output;
  std::istringstream differences(output);
  for (std::string line; std::getline(differences, line);) {
    const std::string file = fs::path(line.substr(0, line.find(' '))).filename().string();
    const std::string rest = line.substr(line.find(' ') + 1);
    if (!allowed(kAllowedWrites, file, rest)) problems.push_back(file + ": " + rest.substr(0, 200));
  }

  // dciodvfy, two at a time.
  std::set<std::string> listed;
  std::ofstream verifyList(folder.file("verify.list"));
  for (const auto& [source, out] : verified) {
    for (const std::string& file : {source, out}) {
      if (listed.insert(file).second) verifyList << file << "\n";
    }
  }
  verifyList.close();
  qv::test::runCommand("xargs -P 2 -n 1 sh -c 'dciodvfy \"$0\" >\"$0.vfy\" 2>&1' < '" +
                       folder.file("verify.list") + "'");
  auto reported = [&](const std::string& file) {
    std::set<std::string> found;
    std::istringstream text(readText(file + ".vfy"));
    for (std::string line; std::getline(text, line);) {
      if (line.rfind("Error", 0) == 0 || line.rfind("Warning", 0) == 0) found.insert(line);
    }
    return found;
  };
  for (const auto& [source, out] : verified) {
    const std::set<std::string> before = reported(source);
    const std::string file = fs::path(out).filename().string();
    for (const std::string& line : reported(out)) {
      if (before.count(line) == 0 && !allowed(kAllowedVerifications, file, line)) {
        problems.push_back(file + ": dciodvfy " + line.substr(0, 200));
      }
    }
  }
  EXPECT_GT(verified.size(), 100u);
  report("writing", problems);
}

TEST_F(ValueInterop, EveryValueAsPydicomHasIt) {
  checkReads();
  checkWrites();
}

}  // namespace
