// The native DICOM XML writer: the model's shapes, the attribute's own VR,
// indentation, and values an XML document cannot hold.
#include <string>
#include <vector>

#include "conversions/xml_native_support.h"
#include "objects/message_object.h"

namespace {

using qv::test::kNativeHead;
using qv::test::kNativeTail;

// Tags are written as group in the high 16 bits and element in the low 16; the writer prints them
// as eight hex digits, so 0x00100010 appears as tag="00100010".
constexpr uint32_t kPatientName = 0x00100010;
constexpr uint32_t kPatientId = 0x00100020;

// The fixture supplies id_, an empty message, and written(), which takes options, the status
// expected from the conversion and, optionally, a message other than id_. Messages the tests open
// go into others_.
class XmlNativeWriter : public qv::test::XmlNativeFixture {};

// Only the components that hold text become elements: the trailing "^^^" in "Doe^John^^^" gives
// three empty components, and none of them appears in the expected document.
TEST_F(XmlNativeWriter, PersonNameByComponent) {
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "Doe^John^^^"), 1);
  // The whole document is compared, so kNativeHead and kNativeTail must wrap exactly this one
  // attribute, with no whitespace between elements when no indent option is given.
  EXPECT_EQ(written(), kNativeHead +
                           "<DicomAttribute tag=\"00100010\" vr=\"PN\" keyword=\"PatientName\">"
                           "<PersonName number=\"1\"><Alphabetic><FamilyName>Doe</FamilyName>"
                           "<GivenName>John</GivenName></Alphabetic></PersonName>"
                           "</DicomAttribute>" +
                           kNativeTail);
}

// The text before the first '=' is the alphabetic group and is empty here; the text after it is
// the ideographic group.
TEST_F(XmlNativeWriter, PersonNameGroupsByName) {
  // An empty alphabetic group is left out; the ideographic one keeps its name.
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientName, "=Yamada^Tarou"), 1);
  const std::string text = written();
  EXPECT_NE(text.find("<PersonName number=\"1\"><Ideographic><FamilyName>Yamada</FamilyName>"
                      "<GivenName>Tarou</GivenName></Ideographic></PersonName>"),
            std::string::npos)
      << text;
}

// The attribute's own VR, as its children follow it: an SS written as US
// would make a peer misread a negative value.
TEST_F(XmlNativeWriter, OwnVrAndIndentation) {
  // The value is set first and the VR is changed afterwards, so the vr="SS" checked below must
  // come from the VR the attribute holds now.
  ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00280106, -1024), QV_NORMAL_COMPLETION);
  ASSERT_EQ(QV_Set_Value_Representation(id_, 0x00280106, SS), QV_NORMAL_COMPLETION);
  const std::string flat = written();
  EXPECT_NE(
      flat.find("<DicomAttribute tag=\"00280106\" vr=\"SS\" keyword=\"SmallestImagePixelValue\">"
                "<Value number=\"1\">-1024</Value>"),
      std::string::npos)
      << flat;
  // With options 0 the document is flat: no newline is ever followed by a space.
  EXPECT_EQ(flat.find("\n "), std::string::npos);
  // Under the indent option each level adds four spaces: the attribute sits four spaces in and its
  // Value eight.
  const std::string indented = written(QV_CONVERT_XML_NATIVE_INDENT);
  EXPECT_NE(indented.find("\n    <DicomAttribute"), std::string::npos) << indented;
  EXPECT_NE(indented.find("\n        <Value number=\"1\">-1024</Value>"), std::string::npos)
      << indented;
}

TEST_F(XmlNativeWriter, ValuesItemsPrivateAndBinary) {
  // Every XML special character comes out escaped, and CR and LF come out as the character
  // references &#13; and &#10;.
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00204000, "a<b>&\"'\r\nc"), 1);
  // On an AT attribute the value is printed as eight hex digits (FFFEE000), not as a decimal
  // number.
  ASSERT_EQ(QV_Set_Value_From_ULongInt(id_, 0x00209165, 0xFFFEE000), 1);
  const unsigned char bytes[] = {1, 2, 3, 4};
  ASSERT_EQ(QV_Add_Standard_Attribute(id_, 0x00420011), 1);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x00420011, bytes, 4), 1);
  // The block "ACME" in group 0009 takes creator element 00090010, whose value is the code itself.
  // Element 0x01 of that block becomes 00091001: block number 0x10 as the high byte, 0x01 as the
  // low byte.
  ASSERT_EQ(QV_Add_Private_Block(id_, "ACME", 0x0009), 1);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "ACME", 0x0009, 0x01, LO), 1);
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x0009, 0x01, "p"), 1);
  int item = -1;
  ASSERT_EQ(QV_Open_Empty_Item(&item), 1);
  ASSERT_EQ(QV_Set_Value_From_String(item, 0x00081150, "1.2.3"), 1);
  ASSERT_EQ(QV_Set_Value_From_Int(id_, 0x00081140, item), 1);
  const std::string all = written(QV_CONVERT_BINARY_VALUES);
  for (const char* expected :
       {"<Value number=\"1\">a&lt;b&gt;&amp;&quot;&apos;&#13;&#10;c</Value>",
        "<DicomAttribute tag=\"00209165\" vr=\"AT\" keyword=\"DimensionIndexPointer\">"
        "<Value number=\"1\">FFFEE000</Value>",
        "<DicomAttribute tag=\"00090010\" vr=\"LO\" keyword=\"Private Creator Code\" "
        "privateCreator=\"ACME\"><Value number=\"1\">ACME</Value>",
        "<DicomAttribute tag=\"00091001\" vr=\"LO\" keyword=\"Private\" privateCreator=\"ACME\">"
        "<Value number=\"1\">p</Value>",
        "<DicomAttribute tag=\"00420011\" vr=\"OB\" keyword=\"EncapsulatedDocument\">"
        "<InlineBinary>AQIDBA==</InlineBinary>",
        "<Item number=\"1\"><DicomAttribute tag=\"00081150\" vr=\"UI\" "
        "keyword=\"ReferencedSOPClassUID\"><Value number=\"1\">1.2.3</Value>"}) {
    // Each expected fragment is printed with the whole document when it is missing.
    EXPECT_NE(all.find(expected), std::string::npos) << expected << "\n" << all;
  }
  // Binary values only when asked for; private attributes left out; items too.
  const std::string lean =
      written(QV_CONVERT_NO_PRIVATE_ATTRIBUTES | QV_CONVERT_SEQUENCES_WITHOUT_ITEMS);
  EXPECT_EQ(lean.find("InlineBinary"), std::string::npos) << lean;
  EXPECT_EQ(lean.find("00090010"), std::string::npos) << lean;
  EXPECT_EQ(lean.find("<Item"), std::string::npos) << lean;
  EXPECT_NE(lean.find("tag=\"00081140\""), std::string::npos) << lean;
}

// A value XML 1.0 cannot hold fails the conversion, naming the tag, instead
// of handing over an ill-formed document.
TEST_F(XmlNativeWriter, TextAnXmlDocumentCannotHoldFails) {
  // name labels the trace, and logged is the (gggg,eeee) form of the tag that the log must show.
  struct Case {
    const char* name;
    uint32_t tag;
    const char* value;
    const char* logged;
  };
  // The literal is split after \x0C because a hex escape would otherwise swallow the following 'b'
  // as one more hex digit. The lone byte 0xE9 is not UTF-8, and without Unicode conversion it
  // reaches the writer unchanged.
  for (const Case& c : {Case{"form feed", 0x00204000,
                             "a\x0C"
                             "b",
                             "(0020,4000)"},
                        Case{"Latin-1 without conversion", kPatientId, "Caf\xE9", "(0010,0020)"}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(QV_Set_Value_From_String(id_, c.tag, c.value), 1);
    qv::test::LogCapture log;
    written(0, QV_SYSTEM_ERROR);
    EXPECT_TRUE(log.contains(c.logged)) << log.all();
    // The value is reset so that the next case fails only on its own attribute; otherwise the
    // attribute from this case would still fail the conversion.
    ASSERT_EQ(QV_Set_Value_From_String(id_, c.tag, "ok"), 1);
  }
  // TAB, LF and CR stay, as character references.
  ASSERT_EQ(QV_Set_Value_From_String(id_, 0x00204000, "a\tb"), 1);
  ASSERT_EQ(QV_Set_Value_From_String(id_, kPatientId, "x"), 1);
  // TAB is kept, written as the character reference &#09;.
  EXPECT_NE(written().find("a&#09;b"), std::string::npos);
}

TEST_F(XmlNativeWriter, EmptyMessageGivesNothing) {
  // A message with no attributes gives the status QV_MESSAGE_EMPTY.
  written(0, QV_MESSAGE_EMPTY);
}

// Binary values go into the document as Base64 made straight from where
// they are held (memory chunks: when the document is handed over; a
// callback: as the attribute is written).  Every length class, in pieces
// that end short of a group of three, gives the same document both ways,
// one that gives the bytes back when read.
struct Pieces {
  // The pieces are handed out in order, one per call.
  std::vector<std::vector<unsigned char>> pieces;
  // next is the index of the piece to hand out on the next call; it returns to 0 whenever the
  // caller sets first.
  std::size_t next = 0;
};

// This supplier serves QV_Set_Value_From_Function. It is used only for cases of at least two
// pieces, so p->pieces[p->next] always exists, and last is set on the call that hands out the
// final piece.
int supplyPieces(int, uint32_t, int first, void* user, int* length, void** data, int* last) {
  auto* p = static_cast<Pieces*>(user);
  if (first) p->next = 0;
  auto& piece = p->pieces[p->next++];
  *length = static_cast<int>(piece.size());
  *data = piece.data();
  *last = p->next == p->pieces.size() ? 1 : 0;
  return 1;
}

// This callback is registered for the tag. A length request is answered with the sum of all
// pieces: for {2, 2, 4, 8} that is 16. Every request except a data request returns right after
// that, and a data request hands out pieces just as supplyPieces does.
int giveValue(int, uint32_t, void* user, int request, uint32_t* length, void** data, int first,
              int* last) {
  auto* p = static_cast<Pieces*>(user);
  std::size_t total = 0;
  for (const auto& piece : p->pieces) total += piece.size();
  if (request == QV_CALLBACK_GIVE_LENGTH) *length = static_cast<uint32_t>(total);
  if (request != QV_CALLBACK_GIVE_DATA) return 1;
  if (first) p->next = 0;
  auto& piece = p->pieces[p->next++];
  *length = static_cast<uint32_t>(piece.size());
  *data = piece.data();
  *last = p->next == p->pieces.size() ? 1 : 0;
  return 1;
}

TEST_F(XmlNativeWriter, BinaryValuesFromMemoryAndCallbackAlike) {
  constexpr uint32_t kDocument = 0x00420011;  // OB
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
  };
  // Lengths 1, 2 and 3 leave remainders of 1, 2 and 0 in the groups of three bytes that Base64
  // encodes. The running totals of {2, 2, 4, 8} are 2, 4, 8 and 16, so no piece ends on a group
  // boundary. The last case holds 200006 bytes in all.
  const Case cases[] = {
      {"Empty", {}},
      {"OneByte", {1}},
      {"TwoBytes", {2}},
      {"ThreeBytes", {3}},
      {"OddLength", {12345}},
      {"PiecesBreakingGroups", {2, 2, 4, 8}},
      // Larger than the encoder's slice and the output block.
      {"LargerThanASlice", {100000, 2, 100004}},
  };
  // The application carries the callback that gives the held message its value.
  int app = -1;
  ASSERT_EQ(QV_Register_Application(&app, "XMLBINARY"), QV_NORMAL_COMPLETION);
  // Text before and after the value, and a small value in an item.
  const unsigned char small[] = {0xFF, 0xFE, 0xFD, 0xFC, 0xFB};
  // The id is a reference into others_, so the fixture frees each built message. The reference is
  // used only before the next push_back, which could move the vector's storage.
  auto build = [&]() {
    others_.push_back(-1);
    int& id = others_.back();
    EXPECT_EQ(QV_Open_Empty_Message(&id), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Set_Value_From_String(id, kPatientId, "before"), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00880140, "1.2.3"), 1);
    EXPECT_EQ(QV_Add_Standard_Attribute(id, kDocument), 1);
    int item = -1;
    EXPECT_EQ(QV_Open_Empty_Item(&item), QV_NORMAL_COMPLETION);
    EXPECT_EQ(QV_Add_Standard_Attribute(item, kDocument), 1);
    EXPECT_EQ(QV_Set_Value_From_Buffer(item, kDocument, small, sizeof(small)), 1);
    EXPECT_EQ(QV_Set_Value_From_Int(id, 0x00081140, item), 1);
    return id;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pieces value;
    std::string bytes;
    for (const std::size_t size : c.pieces) {
      std::vector<unsigned char> piece(size);
      for (auto& byte : piece) {
        // Each byte is derived from its position in the whole value, so pieces differ and order
        // matters: position 0 gives 7>>3 = 0, and position 1 gives 138>>3 = 17.
        byte = static_cast<unsigned char>((bytes.size() * 131 + 7) >> 3);
        bytes += static_cast<char>(byte);
      }
      value.pieces.push_back(std::move(piece));
    }
    // Both messages are built the same way; inMemory then gets its value stored in memory and held
    // gets its value through the registered callback.
    const int inMemory = build();
    const int held = build();
    // The empty case sets no value, so the top-level attribute stays empty in both messages.
    if (!bytes.empty()) {
      // One piece from a buffer (an odd length too), more from a function.
      ASSERT_EQ(value.pieces.size() == 1
                    ? QV_Set_Value_From_Buffer(inMemory, kDocument, value.pieces[0].data(),
                                               static_cast<uint32_t>(bytes.size()))
                    : QV_Set_Value_From_Function(inMemory, kDocument, &value, supplyPieces),
                1);
      ASSERT_EQ(QV_Register_Callback_Function(app, kDocument, &value, giveValue), 1);
      ASSERT_EQ(QV_Set_Message_Callbacks(app, held), 1);
      // These checks confirm that the two messages really take the two storage paths the test
      // compares.
      ASSERT_EQ(QVI_FindAttribute(QVI_FindMsgObj(inMemory), kDocument)->storage, kStoredInMemory);
      ASSERT_EQ(QVI_FindAttribute(QVI_FindMsgObj(held), kDocument)->storage, kStoredByCallback);
    }
    const std::string text = written(QV_CONVERT_BINARY_VALUES, QV_NORMAL_COMPLETION, inMemory);
    // The document from the callback must match the one from memory byte for byte.
    EXPECT_EQ(written(QV_CONVERT_BINARY_VALUES, QV_NORMAL_COMPLETION, held), text);
    EXPECT_NE(text.find("<InlineBinary>//79/Ps=</InlineBinary>"), std::string::npos)
        << text.substr(0, 2000);
    // The item's small value always gives one InlineBinary, and the top-level attribute adds a
    // second one only when it holds bytes.
    EXPECT_EQ(text.find("<InlineBinary>") != text.rfind("<InlineBinary>"), !bytes.empty());
    // Attributes come out in tag order: the item's 00420011 sits inside 00081140 before "before"
    // (00100020), so rfind picks the top-level 00420011, which must fall between 00100020 and the
    // 00880140 value "1.2.3".
    EXPECT_LT(text.find("before"), text.rfind("00420011"));
    EXPECT_LT(text.rfind("00420011"), text.find("1.2.3"));

    int back = -1;
    ASSERT_EQ(QV_Open_Empty_Message(&back), QV_NORMAL_COMPLETION);
    others_.push_back(back);
    qv::test::TextSource source{text, 4096};
    ASSERT_EQ(QV_XML_Native_To_Message(back, &source, qv::test::readSource), 1);
    // The buffer is one byte longer than the value, so a read-back value that is too long would
    // show in length.
    std::vector<unsigned char> read(bytes.size() + 1);
    uint32_t length = 0;
    const int status = QV_Get_Value_To_Buffer(back, kDocument, read.size(), read.data(), &length);
    if (bytes.empty()) {
      // With no bytes written there is no value to read back, so the read gives a status other
      // than QV_NORMAL_COMPLETION.
      EXPECT_NE(status, QV_NORMAL_COMPLETION);
    } else {
      ASSERT_EQ(status, QV_NORMAL_COMPLETION);
      EXPECT_EQ(std::string(read.begin(), read.begin() + length), bytes);
    }
  }
  QV_Release_Application(&app);
}

// A value whose text is made only when the document is handed over: a
// failure after it still hands over nothing.
TEST_F(XmlNativeWriter, FailureAfterALargeValueGivesNothing) {
  // The pixel data is written only under QV_CONVERT_PIXEL_DATA, and group 7FE1 sorts after it, so
  // the failing form feed is reached only after the large value has been turned into text.
  std::vector<unsigned char> pixels(300000, 0x5A);
  ASSERT_EQ(QV_Set_Value_From_Buffer(id_, 0x7FE00010, pixels.data(),
                                     static_cast<uint32_t>(pixels.size())),
            1);
  ASSERT_EQ(QV_Add_Private_Block(id_, "ACME", 0x7FE1), 1);
  ASSERT_EQ(QV_Add_Private_Attribute(id_, "ACME", 0x7FE1, 0x01, LT), 1);
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x7FE1, 0x01,
                                      "a\x0C"
                                      "b"),
            1);
  written(QV_CONVERT_PIXEL_DATA, QV_SYSTEM_ERROR);
  // Once the private value is valid the same options succeed, and the binary value ends before the
  // private attribute 7FE11001 begins.
  ASSERT_EQ(QV_Set_pValue_From_String(id_, "ACME", 0x7FE1, 0x01, "ab"), 1);
  const std::string text = written(QV_CONVERT_PIXEL_DATA);
  EXPECT_LT(text.find("</InlineBinary>"), text.find("7FE11001"));
}

}  // namespace
