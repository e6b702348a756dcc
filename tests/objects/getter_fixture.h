// A started library with one open message and helpers that lay values into
// its attributes through the value store, as the setters and the stream
// decoder do, for the tests of the getters and the value callbacks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config.h"
#include "objects/attribute_list.h"
#include "objects/message_object.h"
#include "objects/value_store.h"
#include "qv3msg.h"
#include "support/library_fixture.h"

namespace qv::test {

class GetterFixture : public LibraryFixture {
 protected:
  void SetUp() override {
    LibraryFixture::SetUp();
    ASSERT_EQ(QV_Open_Empty_Message(&id_), QV_NORMAL_COMPLETION);
    object_ = QVI_FindMsgObj(id_);
  }
  void TearDown() override {
    if (id_ != -1 && QVI_FindMsgObj(id_) != nullptr) QV_Free_Message(&id_);
    LibraryFixture::TearDown();
  }

  static void setBool(core::BoolSetting setting, bool on) {
    core::activeConfig()->A5[static_cast<int>(setting)] = on ? 1 : 0;
  }
  static void setInt(core::IntSetting setting, int value) {
    core::activeConfig()->A3[static_cast<int>(setting)] = value;
  }

  // Sends error and warning lines to the log callback and collects their
  // texts from now on (the registration ends with the library).
  static void captureLog() {
    logged().clear();
    core::activeConfig()->A4[static_cast<int>(core::LogClass::ERROR_MESSAGE)] = QV_LOG_TO_MEMORY;
    core::activeConfig()->A4[static_cast<int>(core::LogClass::WARNING_MESSAGE)] = QV_LOG_TO_MEMORY;
    QV_Register_Enhanced_MemoryLog_Function(collectLine);
  }
  static std::vector<std::string>& logged() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void collectLine(const EnhancedLogRecord* record) {
    logged().emplace_back(std::string(record->levelText) + " " + record->message);
  }

  // An attribute of any VR under any tag (the dictionary is not asked).
  TagObj* attribute(uint32_t tag, int vr) {
    TagObj* node = QVI_FindAttribute(object_, tag);
    if (node != nullptr) return node;
    EXPECT_EQ(QVI_newTag(object_, tag, vr, 1, 255, &node), QV_NORMAL_COMPLETION);
    return node;
  }

  // Appends raw bytes as one value (text VRs, UN..OF, UR, UT), or joined to
  // the packed run (SS..FD), as the value store lays them.
  void append(uint32_t tag, int vr, const void* bytes, uint64_t length) {
    TagObj* node = attribute(tag, vr);
    const int status = isPackedBinaryVR(vr)
                           ? QVI_AppendPackedValue(object_, node, bytes, length, 0, 100, 0, nullptr)
                           : QVI_AppendValue(object_, node, bytes, length, 0, 100, 0, nullptr);
    ASSERT_EQ(status, QV_NORMAL_COMPLETION);
  }
  void appendText(uint32_t tag, int vr, const std::string& text) {
    append(tag, vr, text.data(), text.size());
  }
  template <class T>
  void appendNumber(uint32_t tag, int vr, T value) {
    append(tag, vr, &value, sizeof(value));
  }
  void appendNull(uint32_t tag, int vr) {
    TagObj* node = attribute(tag, vr);
    ValueChunk* chunk = QVI_NewValueChunk(0);
    ASSERT_NE(chunk, nullptr);
    QVI_AppendChunk(node, chunk);
    node->count += 1;
  }
  // An item in a sequence attribute; returns the item's identifier.
  int appendItem(uint32_t tag) {
    int item = -1;
    EXPECT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
    TagObj* node = attribute(tag, SQ);
    EXPECT_EQ(QVI_AppendValue(object_, node, QVI_FindMsgObj(item), 1, 0, 100, 0, nullptr),
              QV_NORMAL_COMPLETION);
    return item;
  }

  std::string firstString(uint32_t tag, std::size_t size = 256, int* status = nullptr) {
    std::vector<char> buffer(size + 1, '#');
    const int s = QV_Get_Value_To_String(id_, tag, size, buffer.data());
    if (status != nullptr) *status = s;
    return std::string(buffer.data());
  }

  int id_ = -1;
  MsgObj* object_ = nullptr;
};

// A library started with QV3_MALLOC set: every block comes straight from
// the heap at its exact size, so AddressSanitizer sees a read past the end
// of a value.
class ExactSizeGetterFixture : public GetterFixture {
 protected:
  void SetUp() override {
    setenv("QV3_MALLOC", "1", 1);
    GetterFixture::SetUp();
  }
  void TearDown() override {
    GetterFixture::TearDown();
    unsetenv("QV3_MALLOC");
  }
};

}  // namespace qv::test
