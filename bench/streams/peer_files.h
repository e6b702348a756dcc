// The files the peer benchmarks read, written once per process under /tmp
// (removed at exit), all in explicit VR little endian: a multi-frame image
// of 640 frames of 512x512 16-bit samples (336 MB), files with one sequence
// of 50,000 items of two UIDs (one per reading thread, their UIDs apart),
// and 1,000 small CT images of 64x64 samples.  Also the benchmarks' one
// registered application and the process CPU clock.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench_data.h"
#include "qv3msg.h"
#include "support/part_ten_writer.h"

namespace qv::bench {

// Little endian explicit VR bytes (the tests' element writer), with the
// values of the bench files.
struct FileBytes : qv::test::Writer {
  void us(uint32_t t, uint16_t value) {
    shortHeader(t, "US", 2);
    u16(value);
  }
  // 16-bit samples of a 12-bit ramp.
  void pixels(uint32_t sampleCount) {
    longHeader(0x7FE00010, "OW", sampleCount * 2);
    const std::size_t at = bytes.size();
    bytes.resize(at + std::size_t{sampleCount} * 2);
    for (uint32_t i = 0; i < sampleCount; ++i) {
      const uint16_t sample = static_cast<uint16_t>(i & 0x0FFF);
      std::memcpy(&bytes[at + std::size_t{i} * 2], &sample, 2);
    }
  }
};

// Preamble, prefix and group 0002, then the SOP Class and Instance UIDs.
inline FileBytes fileStart(const char* sopClass, const std::string& sopInstance) {
  FileBytes meta;
  const uint8_t version[2] = {0, 1};
  meta.longHeader(0x00020001, "OB", 2);
  meta.bytes.insert(meta.bytes.end(), version, version + 2);
  meta.text(0x00020002, "UI", sopClass);
  meta.text(0x00020003, "UI", sopInstance);
  meta.text(0x00020010, "UI", "1.2.840.10008.1.2.1");
  meta.text(0x00020012, "UI", "1.2.826.0.1.3680043.2.1125.99");
  FileBytes file;
  file.bytes.assign(128, 0);
  file.bytes.insert(file.bytes.end(), {'D', 'I', 'C', 'M'});
  file.shortHeader(0x00020000, "UL", 4);
  file.u32(static_cast<uint32_t>(meta.bytes.size()));
  file.bytes.insert(file.bytes.end(), meta.bytes.begin(), meta.bytes.end());
  file.text(0x00080016, "UI", sopClass);
  file.text(0x00080018, "UI", sopInstance);
  return file;
}

constexpr const char* kMultiFrameClass = "1.2.840.10008.5.1.4.1.1.2.1";
constexpr const char* kImageClass = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kInstanceRoot = "1.2.826.0.1.3680043.2.1125.";

// The image attributes of `frames` frames of rows x columns (the pixels
// follow with FileBytes::pixels).
inline void addImageAttributes(FileBytes& file, uint16_t rows, uint16_t columns, int frames) {
  file.us(0x00280002, 1);
  file.text(0x00280004, "CS", "MONOCHROME2");
  if (frames > 1) file.text(0x00280008, "IS", std::to_string(frames));
  file.us(0x00280010, rows);
  file.us(0x00280011, columns);
  file.us(0x00280100, 16);
  file.us(0x00280101, 12);
  file.us(0x00280102, 11);
  file.us(0x00280103, 0);
}

inline std::vector<uint8_t> multiFrameBytes() {
  FileBytes file = fileStart(kMultiFrameClass, std::string(kInstanceRoot) + "1.1");
  file.text(0x00080060, "CS", "CT");
  file.text(0x00100010, "PN", "Bench^Read");
  addImageAttributes(file, 512, 512, 640);
  file.pixels(512u * 512u * 640u);
  return file.bytes;
}

constexpr int kManyItems = 50000;

// The 50,000-item file; files of different `variant` have different UIDs.
inline std::vector<uint8_t> manyItemsBytes(int variant) {
  const std::string root = kInstanceRoot + std::to_string(variant + 2) + ".";
  FileBytes file = fileStart(kMultiFrameClass, root + "1");
  file.text(0x00080060, "CS", "CT");
  file.longHeader(0x00081140, "SQ", 0xFFFFFFFF);
  for (int i = 0; i < kManyItems; ++i) {
    FileBytes item;
    item.text(0x00081150, "UI", kImageClass);
    item.text(0x00081155, "UI", root + std::to_string(i));
    file.tag(0xFFFEE000);
    file.u32(static_cast<uint32_t>(item.bytes.size()));
    file.bytes.insert(file.bytes.end(), item.bytes.begin(), item.bytes.end());
  }
  file.tag(0xFFFEE0DD);
  file.u32(0);
  file.text(0x00100010, "PN", "Bench^Read");
  return file.bytes;
}

constexpr int kSmallFiles = 1000;

// A CT image of 64x64 samples with the usual patient, study, series and
// image attributes (about 9 KB); `index` makes its UIDs and numbers.
inline std::vector<uint8_t> smallFileBytes(int index) {
  const std::string number = std::to_string(index);
  FileBytes file = fileStart(kImageClass, std::string(kInstanceRoot) + "3." + number);
  file.text(0x00080020, "DA", "20260101");
  file.text(0x00080030, "TM", "101010.123");
  file.text(0x00080050, "SH", "ACC" + number);
  file.text(0x00080060, "CS", "CT");
  file.text(0x00080070, "LO", "Bench Manufacturer");
  file.text(0x00080090, "PN", "Referring^Doctor");
  file.text(0x0008103E, "LO", "Bench series of small images");
  file.text(0x00100010, "PN", "Bench^Small^Files");
  file.text(0x00100020, "LO", "PID" + number);
  file.text(0x00100030, "DA", "19700101");
  file.text(0x00100040, "CS", "O");
  file.text(0x00180050, "DS", "1.25");
  file.text(0x00180060, "DS", "120");
  file.text(0x0020000D, "UI", std::string(kInstanceRoot) + "4.1");
  file.text(0x0020000E, "UI", std::string(kInstanceRoot) + "5.1");
  file.text(0x00200010, "SH", "1");
  file.text(0x00200011, "IS", "1");
  file.text(0x00200013, "IS", number);
  file.text(0x00200032, "DS", "-125\\-125\\" + number);
  file.text(0x00200037, "DS", "1\\0\\0\\0\\1\\0");
  file.text(0x00201041, "DS", number);
  addImageAttributes(file, 64, 64, 1);
  file.text(0x00281050, "DS", "40");
  file.text(0x00281051, "DS", "400");
  file.text(0x00281052, "DS", "-1024");
  file.text(0x00281053, "DS", "1");
  file.pixels(64u * 64u);
  return file.bytes;
}

inline std::string writeTemp(const std::vector<uint8_t>& bytes, const char* pattern) {
  std::string name = pattern;
  const int fd = mkstemp(name.data());
  if (fd < 0) return {};
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  close(fd);
  return ok ? name : std::string();
}

// Files written by this process, removed at exit.
inline std::vector<std::string>& tempFiles() {
  static std::vector<std::string> files;
  static const bool registered = [] {
    std::atexit([] {
      for (const std::string& f : tempFiles()) std::remove(f.c_str());
    });
    return true;
  }();
  (void)registered;
  return files;
}

inline std::string keptTemp(const std::vector<uint8_t>& bytes, const char* pattern) {
  std::string path = writeTemp(bytes, pattern);
  if (!path.empty()) tempFiles().push_back(path);
  return path;
}

inline const std::string& multiFramePath() {
  static const std::string path = keptTemp(multiFrameBytes(), "/tmp/qv_read_mf_XXXXXX");
  return path;
}

// The path of the 50,000-item file of `variant` (0 to 7).
inline const std::string& manyItemsPath(int variant = 0) {
  static std::string paths[8];
  std::string& path = paths[variant & 7];
  if (path.empty()) path = keptTemp(manyItemsBytes(variant & 7), "/tmp/qv_read_items_XXXXXX");
  return path;
}

inline const std::vector<std::string>& smallFilePaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> made;
    for (int i = 0; i < kSmallFiles; ++i) {
      made.push_back(keptTemp(smallFileBytes(i), "/tmp/qv_read_small_XXXXXX"));
    }
    return made;
  }();
  return paths;
}

inline double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The benchmarks' one registered application, in a started library.
inline int benchApplication() {
  static const int application = [] {
    library();
    int id = -1;
    QV_Register_Application(&id, "QVREADBENCH");
    return id;
  }();
  return application;
}

}  // namespace qv::bench
