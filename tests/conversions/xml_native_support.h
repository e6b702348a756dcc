// Helpers of the native DICOM XML tests: a fixture with an empty message,
// the document the writer gives (checked by xmllint), and reading a text
// into a new message.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "conversions/conversion_support.h"
#include "streams/stream_test_support.h"
#include "support/library_fixture.h"
#include "support/temp_folder.h"

namespace qv::test {

inline const std::string kNativeHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<NativeDicomModel "
    "xsi:schemaLocation=\"http://dicom.nema.org/PS3.19/models/NativeDICOM\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns=\"http://dicom.nema.org/PS3.19/models/NativeDICOM\">";
inline const std::string kNativeTail = "</NativeDicomModel>\n";

// Whether xmllint takes the text as a well-formed document; its complaint
// in *output otherwise.
inline bool xmllintAccepts(const TempFolder& folder, const std::string& text, std::string* output) {
  const std::string path = folder.write("written.xml", text);
  return runCommand("xmllint --noout " + path + " 2>&1", output) == 0;
}

// Every value of an attribute as text, joined with "\".
inline std::string allValues(int id, uint32_t tag) {
  std::string joined;
  char buffer[256];
  for (int n = 0;; ++n) {
    buffer[0] = '\0';
    const int status = n == 0 ? QV_Get_Value_To_String(id, tag, sizeof(buffer), buffer)
                              : QV_Get_Next_Value_To_String(id, tag, sizeof(buffer), buffer);
    if (status == QV_NO_MORE_VALUES) break;
    if (status != QV_NORMAL_COMPLETION && status != QV_NULL_VALUE) {
      return joined + "status " + std::to_string(status);
    }
    if (n > 0) joined += '\\';
    joined += buffer;
  }
  return joined;
}

class XmlNativeFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
  }
  void TearDown() override {
    QV_Free_Message(&id_);
    for (int& id : others_) QV_Free_Message(&id);
    LibraryFixture::TearDown();
  }
  // The document of message `id` (id_ by default); xmllint must accept it.
  std::string written(int options = 0, int expected = QV_NORMAL_COMPLETION, int id = -1) {
    Recorded recorded;
    EXPECT_EQ(QV_Message_To_XML_Native(id < 0 ? id_ : id, &recorded, options, recordOutput),
              expected);
    std::string complaint;
    if (expected == QV_NORMAL_COMPLETION) {
      EXPECT_TRUE(xmllintAccepts(folder_, recorded.text, &complaint)) << complaint << recorded.text;
    } else {
      EXPECT_TRUE(recorded.text.empty());
    }
    return recorded.text;
  }

  int id_ = -1;
  std::vector<int> others_;
  TempFolder folder_;
};

}  // namespace qv::test
