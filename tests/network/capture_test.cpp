// Capture files: the built-in writer driven through its table (packet
// layout, sequence numbers, size limits, numbered files), the hiding of
// user-identity fields, and one association to storescp captured and read
// back by tshark.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/capture.h"
#include "network/capture_file.h"
#include "network/capture_mask.h"
#include "network/requester_fixture.h"
#include "network/storescp_open_modes.h"
#include "support/peer_process.h"
#include "support/temp_folder.h"
#include "support/tls/openssl_adapter.h"
#include "support/tool_runner.h"

namespace {

namespace cap = qv::test::capture;
using qv::test::PeerProcess;

// The port is stored in network order. If inet_pton cannot parse the address, the zeroed address
// is left in place.
sockaddr_in ipv4(const char* address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}
const sockaddr* as(const sockaddr_in& a) {
  return reinterpret_cast<const sockaddr*>(&a);
}

// Before each test, points the capture file at a temporary folder. Each test then calls install
// and drives the returned callback table directly, acting as the library would.
class CaptureWriter : public qv::test::ShippedLibrary {
 protected:
  void SetUp() override {
    ShippedLibrary::SetUp();
    name_ = folder_.file("net.cap");
    ASSERT_EQ(QV_Set_String_Config_Value(CAPTURE_FILE, name_.c_str()), 1);
  }
  void TearDown() override {
    // Closes any file the writer still holds and clears the installed callbacks, so the next test
    // starts with no writer.
    if (table_ != nullptr) table_->closeFile(table_->userData);
    qv::core::setCaptureCallbacks(nullptr);
    ShippedLibrary::TearDown();
  }
  // Installs the built-in writer with these settings.
  void install(int fileCount, int32_t sizeKilobytes, bool rewrite) {
    ASSERT_EQ(QV_Set_Int_Config_Value(NUMBER_OF_CAP_FILES, fileCount), 1);
    ASSERT_EQ(QV_Set_Long_Config_Value(CAPTURE_FILE_SIZE, sizeKilobytes), 1);
    ASSERT_EQ(QV_Set_Bool_Config_Value(REWRITE_CAPTURE_FILES, rewrite ? 1 : 0), 1);
    // Registering nullptr is how these tests install the built-in writer. The table it then
    // reports is the one every Connection drives.
    ASSERT_EQ(QV_Register_Network_Capture_Callbacks(nullptr), 1);
    table_ = qv::core::captureCallbacks();
    ASSERT_NE(table_, nullptr);
  }

  // One connection from a (the connecting side) to b.
  struct Connection {
    // Borrowed from the fixture; Connection never frees it.
    CaptureCallbacks* table;
    sockaddr_in a, b;
    // Returned by openRecord and passed to every later callback. close() releases it and clears
    // it.
    void* record = nullptr;
    void open() {
      record = table->openRecord(table->userData, as(a), as(b));
      // Each callback returns 0 here when it succeeds; the tests treat 1 as a refusal.
      EXPECT_EQ(table->connect(table->userData, record, as(a), as(b)), 0);
    }
    // The direction picks which address is the source and which is the destination. The result of
    // the data callback is returned so the caller can check it.
    int send(bool fromA, const std::vector<uint8_t>& bytes) {
      return table->data(table->userData, record, fromA ? as(a) : as(b), fromA ? as(b) : as(a),
                         bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    void close() {
      EXPECT_EQ(table->disconnect(table->userData, record, as(a), as(b)), 0);
      // disconnect comes before freeRecord, so the closing packets are written while the record
      // still exists.
      table->freeRecord(table->userData, record);
      record = nullptr;
    }
  };
  Connection connection(uint16_t port) {
    return Connection{table_, ipv4("127.0.0.1", port), ipv4("10.1.2.3", 104)};
  }

  qv::test::TempFolder folder_;
  std::string name_;
  CaptureCallbacks* table_ = nullptr;
};

TEST_F(CaptureWriter, PacketsOfOneConnection) {
  install(1, 0, false);
  Connection c = connection(40001);
  c.open();
  // A position-based byte pattern shows any reordering, loss or duplication once the captured
  // segments are joined again.
  std::vector<uint8_t> block(70000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(c.send(true, block), 0);
  ASSERT_EQ(c.send(false, {1, 2, 3}), 0);
  c.close();
  // Closes the file so its header words are final before reading it; TearDown closes it again.
  table_->closeFile(table_->userData);

  const cap::File f = cap::read(name_);
  ASSERT_TRUE(f.complete);
  EXPECT_EQ(f.magic, "XCP");
  EXPECT_EQ(f.version, "001.100");
  EXPECT_EQ(f.firstRecord, 128u);
  EXPECT_EQ(f.endOffset, f.size);
  EXPECT_EQ(f.lineSpeed, 10000000u);
  // Checks that the header start time is within a minute of now.
  EXPECT_NEAR(static_cast<double>(f.startTime), static_cast<double>(std::time(nullptr)), 60);
  ASSERT_EQ(f.packetCount, f.packets.size());
  struct stat info {};
  ASSERT_EQ(stat(name_.c_str(), &info), 0);
  // Checks that the capture file is readable and writable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // SYN, SYN+ACK, ACK; 32000, 32000, 6000 and 3 bytes; FIN+ACK, ACK,
  // FIN+ACK, ACK.
  ASSERT_EQ(f.packets.size(), 11u);
  // The two initial sequence numbers are taken from the capture; every expected value below is
  // relative to them.
  const uint32_t a = f.packets[0].sequence;
  const uint32_t b = f.packets[1].sequence;
  EXPECT_EQ(b, a + 1);  // the next initial sequence number
  struct Row {
    uint8_t flags;
    bool fromA;
    std::size_t length;
    uint32_t sequence, acknowledgement;
  };
  // Flags use the TCP bits SYN 0x02, ACK 0x10, PSH 0x08 and FIN 0x01. Each data segment advances
  // its side's sequence by its length: a + 1 + 32000 = a + 32001, then a + 64001, then a + 70001.
  // Each FIN consumes one number, so a's FIN is acknowledged as a + 70002. On b's side, its 3
  // bytes take b + 1 to b + 4 and its FIN to b + 5. The 70000 bytes are cut into segments of at
  // most 32000.
  const Row rows[] = {
      {0x02, true, 0, a, 0},
      {0x12, false, 0, b, a + 1},
      {0x10, true, 0, a + 1, b + 1},
      {0x18, true, 32000, a + 1, b + 1},
      {0x18, true, 32000, a + 32001, b + 1},
      {0x18, true, 6000, a + 64001, b + 1},
      {0x18, false, 3, b + 1, a + 70001},
      {0x11, true, 0, a + 70001, b + 4},
      {0x10, false, 0, b + 4, a + 70002},
      {0x11, false, 0, b + 4, a + 70002},
      {0x10, true, 0, a + 70002, b + 5},
  };
  std::vector<uint8_t> carried;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const cap::Packet& p = f.packets[i];
    const Row& r = rows[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(p.flags, r.flags);
    EXPECT_EQ(p.sequence, r.sequence);
    EXPECT_EQ(p.acknowledgement, r.acknowledgement);
    EXPECT_EQ(p.data.size(), r.length);
    // The frame length counts 54 header bytes, while the IPv4 total length counts only the 20-byte
    // IP and 20-byte TCP headers on top of the data.
    EXPECT_EQ(p.originalLength, 54 + r.length);
    EXPECT_EQ(p.includedLength, 54 + r.length);
    EXPECT_EQ(p.ipTotalLength, 40 + r.length);
    EXPECT_EQ(p.sourcePort, r.fromA ? 40001 : 104);
    EXPECT_EQ(p.destinationPort, r.fromA ? 104 : 40001);
    EXPECT_EQ(p.source, r.fromA ? c.a.sin_addr.s_addr : c.b.sin_addr.s_addr);
    EXPECT_TRUE(p.ipChecksumGood);
    EXPECT_TRUE(p.tcpChecksumGood);
    // Joins a's data in capture order so it can be compared with the block that was sent.
    if (r.fromA) carried.insert(carried.end(), p.data.begin(), p.data.end());
  }
  EXPECT_EQ(carried, block);
  // Timestamps never go back.
  for (std::size_t i = 1; i < f.packets.size(); ++i) {
    // Each timestamp is the high word shifted above the low word. Each packet must be strictly
    // later than the one before.
    const uint64_t before = uint64_t{f.packets[i - 1].timeHigh} << 32 | f.packets[i - 1].timeLow;
    const uint64_t now = uint64_t{f.packets[i].timeHigh} << 32 | f.packets[i].timeLow;
    EXPECT_LT(before, now) << i;
  }
}

TEST_F(CaptureWriter, SizeLimitDropsLaterPackets) {
  struct Row {
    int32_t kilobytes;
    uint64_t limit;
  };
  // The 10-kilobyte setting is expected to give a limit of 32768 bytes, not 10240, while 100
  // kilobytes gives 102400.
  for (const Row& row : {Row{10, 32768}, Row{100, 102400}}) {
    SCOPED_TRACE(row.kilobytes);
    // Each row gets its own base name so their files never mix. With a file count of 2 the first
    // file is named base + "001.cap".
    const std::string base = "limit" + std::to_string(row.kilobytes);
    ASSERT_EQ(QV_Set_String_Config_Value(CAPTURE_FILE, folder_.file(base + ".cap").c_str()), 1);
    install(2, row.kilobytes, false);
    Connection c = connection(static_cast<uint16_t>(41000 + row.kilobytes));
    c.open();
    // 200 blocks of 1000 bytes is far more than either limit.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(c.send(true, std::vector<uint8_t>(1000, 'x')), 0);
    c.close();
    const cap::File f = cap::read(folder_.file(base + "001.cap"));
    ASSERT_TRUE(f.complete);
    EXPECT_EQ(f.packetCount, f.packets.size());
    // The 128-byte header is not counted.
    const uint64_t written = f.size - 128;
    const uint64_t last = 82 + f.packets.back().data.size();
    // Together these checks mean the last record kept is the one that crossed the limit. Every
    // later packet was left out, and the file still holds whole records matching its packet count.
    EXPECT_GT(written, row.limit);
    EXPECT_LE(written - last, row.limit);
  }
}

// Three numbered files; a fourth connection, with connection 1 still open
// or not, with and without rewriting.
struct RotationRow {
  // Used both for printing and for the test names in the instantiation.
  const char* name;
  bool rewrite;
  bool firstStillOpen;
  // File number -> the connection (1-4) whose bytes it holds, 0: none.
  int holder[3];
};
// Lets gtest print a row by its name rather than as raw bytes.
void PrintTo(const RotationRow& r, std::ostream* os) {
  *os << r.name;
}
class CaptureRotation : public CaptureWriter, public ::testing::WithParamInterface<RotationRow> {};

// Connection n sends n bytes, so the data size of packet 3, the first after the three-packet open,
// tells which connection a file holds.
TEST_P(CaptureRotation, NumberedFiles) {
  const RotationRow& row = GetParam();
  // Three files of 100 kilobytes.
  install(3, 100, row.rewrite);
  Connection first = connection(42001);
  first.open();
  ASSERT_EQ(first.send(true, std::vector<uint8_t>(1, 1)), 0);
  // Connection 1 either ends before the other three start, or stays open until after connection 4
  // has closed.
  if (!row.firstStillOpen) first.close();
  for (int n = 2; n <= 4; ++n) {
    Connection c = connection(static_cast<uint16_t>(42000 + n));
    c.open();
    ASSERT_EQ(c.send(true, std::vector<uint8_t>(n, static_cast<uint8_t>(n))), 0);
    c.close();
  }
  if (row.firstStillOpen) first.close();
  for (int number = 1; number <= 3; ++number) {
    SCOPED_TRACE(number);
    const cap::File f = cap::read(folder_.file("net00" + std::to_string(number) + ".cap"));
    ASSERT_TRUE(f.complete);
    // Three opening packets, one data packet, and FIN+ACK, ACK, FIN+ACK, ACK when closing.
    ASSERT_EQ(f.packets.size(), 8u);  // open, one block, close
    EXPECT_EQ(f.packets[3].data.size(), static_cast<std::size_t>(row.holder[number - 1]));
  }
  // No row ever makes a fourth file. Without rewriting, connection 4 goes to no file. With
  // rewriting, it replaces file 1, or file 2 when connection 1 still holds file 1 open.
  EXPECT_FALSE(std::filesystem::exists(folder_.file("net004.cap")));
}

// The instantiation's name generator turns each row's name into its test name.
INSTANTIATE_TEST_SUITE_P(Capture, CaptureRotation,
                         ::testing::Values(RotationRow{"WithoutRewrite", false, false, {1, 2, 3}},
                                           RotationRow{"WithRewrite", true, false, {4, 2, 3}},
                                           RotationRow{
                                               "RewriteSkipsAFileInUse", true, true, {1, 4, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureWriter, RegistrationAndAddressesNotCaptured) {
  install(1, 0, false);
  // A copy of the installed table with one callback missing must be refused.
  CaptureCallbacks partial = *table_;
  partial.disconnect = nullptr;
  EXPECT_EQ(QV_Register_Network_Capture_Callbacks(&partial), QV_NULL_POINTER_PARAMETER);
  EXPECT_EQ(qv::core::captureCallbacks(), table_);  // the previous table stays

  // IPv6 connections are passed over; IPv4-mapped addresses are IPv4.
  sockaddr_in6 v6a{}, v6b{}, mapped{};
  v6a.sin6_family = v6b.sin6_family = mapped.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "::1", &v6a.sin6_addr);
  inet_pton(AF_INET6, "fe80::1", &v6b.sin6_addr);
  inet_pton(AF_INET6, "::ffff:10.1.2.3", &mapped.sin6_addr);
  mapped.sin6_port = htons(104);
  const auto* a6 = reinterpret_cast<const sockaddr*>(&v6a);
  const auto* b6 = reinterpret_cast<const sockaddr*>(&v6b);
  // For an IPv6 pair every callback still returns 0, but no packet is written and the file is
  // never created.
  void* record = table_->openRecord(table_->userData, a6, b6);
  EXPECT_EQ(table_->connect(table_->userData, record, a6, b6), 0);
  EXPECT_EQ(table_->data(table_->userData, record, a6, b6, "ab", 2), 0);
  EXPECT_EQ(table_->disconnect(table_->userData, record, a6, b6), 0);
  table_->freeRecord(table_->userData, record);
  EXPECT_FALSE(std::filesystem::exists(name_));

  const sockaddr_in local = ipv4("127.0.0.1", 43000);
  const auto* m = reinterpret_cast<const sockaddr*>(&mapped);
  record = table_->openRecord(table_->userData, as(local), m);
  EXPECT_EQ(table_->connect(table_->userData, record, as(local), m), 0);
  EXPECT_EQ(table_->data(table_->userData, record, m, as(local), "ab", 2), 0);
  // A negative length is refused with 1 and adds no packet. That leaves four: three for the open
  // and one for "ab".
  EXPECT_EQ(table_->data(table_->userData, record, m, as(local), "ab", -1), 1);
  // No disconnect is made here, so the file has no closing packets.
  table_->freeRecord(table_->userData, record);
  table_->closeFile(table_->userData);
  const cap::File f = cap::read(name_);
  ASSERT_EQ(f.packets.size(), 4u);
  EXPECT_EQ(f.packets[3].sourcePort, 104);
  EXPECT_EQ(f.packets[3].source, ipv4("10.1.2.3", 0).sin_addr.s_addr);
  EXPECT_EQ(table_->init(table_->userData, 0, nullptr, 1, 0), 1);
}

// --- user identity hidden ---------------------------------------------------

std::vector<uint8_t> readBytes(const std::string& path) {
  // A missing file gives an empty vector.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// bytes holds all output joined in order. starts keeps the address of each block handed out, to
// tell input passed through from copies.
struct Collected {
  std::vector<uint8_t> bytes;
  std::vector<const uint8_t*> starts;
};
// The output callback given to IdentityMask::feed and finish; context is the Collected being
// filled.
void collect(void* context, const uint8_t* data, std::size_t length) {
  auto* c = static_cast<Collected*>(context);
  c->starts.push_back(data);
  c->bytes.insert(c->bytes.end(), data, data + length);
}

bool contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(CaptureMask, IdentityFieldsHiddenWhereverTheBytesAreCut) {
  // storescu's A-ASSOCIATE-RQ with user "trace-user-name", passcode
  // "trace-pass-word"; then a P-DATA-TF.
  const std::vector<uint8_t> request =
      readBytes(std::string(QV_TEST_SOURCE_DIR) + "/network/data/storescu_identity_rq.bin");
  ASSERT_GT(request.size(), 100u);
  // A P-DATA-TF (type 04H, length 6) holding one PDV item of length 2, with context 1 and control
  // byte 3.
  const std::vector<uint8_t> data{4, 0, 0, 0, 0, 6, 0, 0, 0, 2, 1, 3};
  std::vector<uint8_t> stream = request;
  stream.insert(stream.end(), data.begin(), data.end());
  std::vector<uint8_t> expected = request;
  // The reference result is made by masking the body in place, skipping the 6-byte PDU header.
  qv::network::hideIdentityFields(expected.data() + 6, expected.size() - 6);
  EXPECT_FALSE(contains(expected, "trace-user-name"));
  EXPECT_FALSE(contains(expected, "trace-pass-word"));
  // Each 15-character value becomes 15 asterisks, so the length does not change.
  EXPECT_TRUE(contains(expected, "***************"));
  EXPECT_EQ(expected.size(), request.size());
  EXPECT_TRUE(contains(expected, "OFFIS_DCMTK_367"));  // other sub-items unchanged
  expected.insert(expected.end(), data.begin(), data.end());

  // Splits the stream into two feeds at every cut from 0 to 19, then at every 97th byte (20, 117,
  // 214 and so on). The output must match the reference whatever the split, so the mask must carry
  // a partly fed PDU across calls.
  for (std::size_t cut = 0; cut <= stream.size(); cut += cut < 20 ? 1 : 97) {
    qv::network::IdentityMask mask;
    Collected out;
    mask.feed(stream.data(), cut, collect, &out);
    mask.feed(stream.data() + cut, stream.size() - cut, collect, &out);
    ASSERT_EQ(out.bytes, expected) << cut;
  }
  // P-DATA passes uncopied, in the block it came in.
  qv::network::IdentityMask mask;
  Collected out;
  mask.feed(data.data(), data.size(), collect, &out);
  ASSERT_EQ(out.starts.size(), 1u);
  // The single block handed out is the caller's own buffer.
  EXPECT_EQ(out.starts[0], data.data());
}

TEST(CaptureMask, CutOffAndMalformedAssociationPdusHidden) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    bool finish;
    std::size_t keptPlain;  // leading bytes that stay as sent
  };
  // The 68-byte fixed part of an A-ASSOCIATE-RQ body, filled with 'F', ahead of the variable
  // items.
  std::vector<uint8_t> fixed(68, 'F');
  // Builds a type 01H PDU with a big-endian four-byte length. A nonzero declared value replaces
  // the true body length.
  auto rq = [&](std::vector<uint8_t> items, uint32_t declared = 0) {
    std::vector<uint8_t> body = fixed;
    body.insert(body.end(), items.begin(), items.end());
    const uint32_t length = declared != 0 ? declared : static_cast<uint32_t>(body.size());
    std::vector<uint8_t> pdu;
    pdu.reserve(6 + body.size());
    for (uint8_t b : {uint8_t{1}, uint8_t{0}, static_cast<uint8_t>(length >> 24),
                      static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8),
                      static_cast<uint8_t>(length)}) {
      pdu.push_back(b);
    }
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
  };
  // keptPlain is counted from the start of the PDU: 6 header bytes plus 68 fixed bytes make 74,
  // and the 50H item header brings it to 78. The 58H sub-item header and its type, response and
  // primary-length bytes bring it to 86. The 59H header and its two length bytes bring it to 84.
  // CutOff keeps only the 6-byte header, since its body of 80 bytes never reaches the declared
  // 400.
  const std::vector<Row> rows{
      // Declared longer than sent: the connection ends with it held.
      {"CutOff", rq({0x50, 0, 0, 8, 0x58, 0, 0, 4, 1, 0, 0, 1}, 400), true, 6},
      // A user-information item longer than the body: its value hidden.
      {"ItemPastTheEnd", rq({0x50, 0, 0, 40, 0x58, 0, 0, 6, 1, 0, 0, 2, 's', 'e'}), false, 78},
      // A 58H whose primary length runs past it.
      {"PrimaryPastTheSubItem", rq({0x50, 0, 0, 10, 0x58, 0, 0, 6, 1, 0, 0, 9, 's', 'e'}), false,
       86},
      // A 59H response.
      {"ServerResponse", rq({0x50, 0, 0, 8, 0x59, 0, 0, 4, 0, 2, 's', 'e'}), false, 84},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    qv::network::IdentityMask mask;
    Collected out;
    mask.feed(row.bytes.data(), row.bytes.size(), collect, &out);
    // finish hands out what is still held at the end of the connection; without it, the cut-off
    // body would never appear.
    if (row.finish) mask.finish(collect, &out);
    // Hiding replaces bytes and never drops them, so the output length always equals the input
    // length.
    ASSERT_EQ(out.bytes.size(), row.bytes.size());
    EXPECT_TRUE(
        std::equal(row.bytes.begin(), row.bytes.begin() + row.keptPlain, out.bytes.begin()));
    EXPECT_TRUE(std::all_of(out.bytes.begin() + row.keptPlain, out.bytes.end(),
                            [](uint8_t b) { return b == '*'; }));
  }
  // A body over the holding limit goes out hidden as it comes.
  std::vector<uint8_t> huge{2, 0, 0, 0x20, 0, 0};
  // Type 02H with a declared length of 0x200000 (2097152 bytes), matched by the bytes that follow.
  huge.resize(6 + 0x200000, 's');
  qv::network::IdentityMask mask;
  Collected out;
  mask.feed(huge.data(), huge.size(), collect, &out);
  ASSERT_EQ(out.bytes.size(), huge.size());
  EXPECT_FALSE(contains(out.bytes, "ss"));
}

// --- one association to storescp, read back by tshark -----------------------

constexpr const char* kApplications =
    "[SCP]\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = SCP_LIST\n"
    "[IMPLICIT_ONLY]\nSYNTAXES_SUPPORTED = 1\nSYNTAX_1 = IMPLICIT_LITTLE_ENDIAN\n"
    "[SCP_LIST]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_ECHO\nSYNTAX_LIST_1 = IMPLICIT_ONLY\n"
    "SERVICE_2 = STANDARD_MR\nSYNTAX_LIST_2 = IMPLICIT_ONLY\n";
// storeRequest reads this file; when it is not present, the buffer is empty.
constexpr const char* kMrSmall =
    "/usr/lib/python3/dist-packages/pydicom/data/test_files/MR_small.dcm";

using qv::test::Open;

struct CapturedRow {
  const char* name;
  Open open;
  // Runs after the association has ended and the capture has been turned off, with the capture
  // path, the storescp port and the temporary folder.
  std::function<void(const std::string& capture, int port, const std::string& folder)> check;
};
void PrintTo(const CapturedRow& r, std::ostream* os) {
  *os << r.name;
}

class CapturedAssociation : public qv::test::RequesterFixture,
                            public ::testing::WithParamInterface<CapturedRow> {
 protected:
  // Gives the SCP echo and MR storage, both with implicit little endian only.
  const char* applications() const override { return kApplications; }
  void TearDown() override {
    QV_Set_Bool_Config_Value(NETWORK_CAPTURE, 0);
    qv::core::setCaptureCallbacks(nullptr);
    RequesterFixture::TearDown();
  }

  // MR_small as a C-STORE-RQ message.
  int storeRequest() {
    // Static so the callback below, which captures nothing, can reach it; it is refilled on each
    // call.
    static std::vector<char> bytes;
    std::ifstream in(kMrSmall, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    int id = -1;
    EXPECT_EQ(QV_Create_Empty_File(&id, "MR_small.dcm"), 1);
    bool given = false;
    EXPECT_EQ(QV_Open_File(app_, id, &given,
                           [](char*, void* user, uint32_t* length, void** data, int, int* last) {
                             auto* g = static_cast<bool*>(user);
                             *length = *g ? 0 : static_cast<uint32_t>(bytes.size());
                             *data = bytes.data();
                             *last = 1;
                             *g = true;
                             return 1;
                           }),
              1);
    EXPECT_EQ(QV_File_To_Message(id), 1);
    // Command 0x0001 is C-STORE-RQ. The SOP Instance UID (0008,0018) is then copied into Affected
    // SOP Instance UID (0000,1000).
    EXPECT_EQ(QV_Set_Service_Command(id, "STANDARD_MR", 0x0001), 1);
    char uid[65] = "";
    EXPECT_EQ(QV_Get_Value_To_String(id, 0x00080018, sizeof uid, uid), 1);
    EXPECT_EQ(QV_Set_Value_From_String(id, 0x00001000, uid), 1);
    return id;
  }
};

TEST_P(CapturedAssociation, EchoThreeStoresAndRelease) {
  const CapturedRow& row = GetParam();
  const std::string capture = folder_.file("assoc.cap");
  ASSERT_EQ(QV_Set_String_Config_Value(CAPTURE_FILE, capture.c_str()), 1);
  ASSERT_EQ(QV_Set_Int_Config_Value(NUMBER_OF_CAP_FILES, 1), 1);
  // Capture is on before the association opens, so its first packets are in the file.
  ASSERT_EQ(QV_Set_Bool_Config_Value(NETWORK_CAPTURE, 1), 1);

  qv::test::tls::KeySet keys;
  qv::test::tls::Endpoint client;
  std::vector<std::string> argv{"storescp", "-od", folder_.path()};
  if (row.open == Open::Tls) {
    // In TLS mode, prepareTls fills the keys and client endpoint and adds storescp's TLS
    // arguments.
    ASSERT_TRUE(qv::test::prepareTls(folder_.path(), keys, client, argv));
  }
  const int port = qv::test::freeLoopbackPort();
  argv.push_back(std::to_string(port));
  PeerProcess scp;
  // Starts storescp with TCP_NODELAY=1 in its environment and waits up to 10 for its port to
  // accept.
  ASSERT_TRUE(scp.start(argv, folder_.file("scp.out"), {"TCP_NODELAY=1"}));
  ASSERT_TRUE(qv::test::waitForPort(port, 10));
  int id = -1;
  SecureSocketFunctions functions = qv::test::tls::functions();
  // The port is passed by address into openAs.
  const StatusCode status = qv::test::openAs(row.open, app_, &id, &port, functions, client);
  ASSERT_EQ(status, 1) << allLogged() << scp.output();

  int echo = -1;
  ASSERT_EQ(QV_Open_Message(&echo, "STANDARD_ECHO", 0x0030), 1);
  ASSERT_EQ(QV_Send_Request_Message(id, echo), 1) << allLogged();
  QV_Free_Message(&echo);
  int response = -1;
  char* service = nullptr;
  uint16_t command = 0;
  ASSERT_EQ(QV_Read_Message(id, 10, &response, &service, &command), 1) << allLogged();
  QV_Free_Message(&response);
  for (int i = 0; i < 3; ++i) {
    int store = storeRequest();
    ASSERT_EQ(QV_Send_Request_Message(id, store), 1) << allLogged();
    QV_Free_Message(&store);
    ASSERT_EQ(QV_Read_Message(id, 10, &response, &service, &command), 1) << allLogged();
    // 0x8001 is C-STORE-RSP.
    EXPECT_EQ(command, 0x8001);
    QV_Free_Message(&response);
  }
  ASSERT_EQ(QV_Close_Association(&id), 1) << allLogged();
  ASSERT_EQ(QV_Set_Bool_Config_Value(NETWORK_CAPTURE, 0), 1);  // closes the file
  scp.stop();
  qv::test::tls::freeEndpoint(client);
  // Runs after storescp has stopped and the TLS endpoint has been freed, so the capture is
  // complete when checked.
  row.check(capture, port, folder_.path());
}

// tshark's view of a capture: per frame its length, TCP length, checksum
// statuses, DICOM PDU types and the severities of its expert notes.
struct TsharkFrame {
  int frameLength = 0, tcpLength = 0;
  std::string tcpChecksum, ipChecksum, pduTypes, malformed;
  // The largest value among the frame's expert severities; 0 when it has none.
  unsigned long worstSeverity = 0;
};
// Reads the capture with the storescp port decoded as DICOM and both checksum checks on. It prints
// one line of ';'-separated fields per frame.
std::vector<TsharkFrame> tshark(const std::string& capture, int port, const std::string& folder) {
  const qv::test::ToolRun run =
      qv::test::runTool(folder, "tshark", {"-r", capture,
                                           "-d", "tcp.port==" + std::to_string(port) + ",dicom",
                                           "-o", "tcp.check_checksum:TRUE",
                                           "-o", "ip.check_checksum:TRUE",
                                           "-T", "fields",
                                           "-E", "separator=;",
                                           "-e", "frame.len",
                                           "-e", "tcp.len",
                                           "-e", "tcp.checksum.status",
                                           "-e", "ip.checksum.status",
                                           "-e", "dicom.pdu.type",
                                           "-e", "_ws.malformed",
                                           "-e", "_ws.expert.severity"});
  std::vector<TsharkFrame> frames;
  std::istringstream in(run.output);
  for (std::string line; std::getline(in, line);) {
    if (line.find(';') == std::string::npos) continue;  // tshark's own notes
    std::vector<std::string> parts;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ';');) parts.push_back(cell);
    // getline drops trailing empty fields, so this pads the row to seven, and any missing field
    // reads as an empty string.
    parts.resize(7);
    TsharkFrame f;
    f.frameLength = std::atoi(parts[0].c_str());
    f.tcpLength = std::atoi(parts[1].c_str());
    f.tcpChecksum = parts[2];
    f.ipChecksum = parts[3];
    f.pduTypes = parts[4];
    f.malformed = parts[5];
    std::istringstream severities(parts[6]);
    // Severities are comma-separated. Base 0 lets stoul accept them in hexadecimal as well as
    // decimal.
    for (std::string v; std::getline(severities, v, ',');) {
      if (!v.empty()) f.worstSeverity = std::max(f.worstSeverity, std::stoul(v, nullptr, 0));
    }
    frames.push_back(f);
  }
  return frames;
}

void checkDecoded(const std::string& capture, int port, const std::string& folder) {
  const cap::File file = cap::read(capture);
  ASSERT_TRUE(file.complete);
  const std::vector<TsharkFrame> frames = tshark(capture, port, folder);
  // tshark must see exactly as many frames as the header's packet count.
  ASSERT_EQ(frames.size(), file.packetCount);
  std::string pdus;
  int dataPdus = 0;
  for (const TsharkFrame& f : frames) {
    // A checksum status of "1" means tshark found the checksum good.
    EXPECT_EQ(f.tcpChecksum, "1") << f.pduTypes;  // good
    EXPECT_EQ(f.ipChecksum, "1");
    // Every frame is 54 header bytes plus its TCP data, as the writer builds them.
    EXPECT_EQ(f.frameLength, 54 + f.tcpLength);
    EXPECT_EQ(f.malformed, "");
    EXPECT_LT(f.worstSeverity, 0x600000u) << f.pduTypes;  // nothing above a note
    if (!f.pduTypes.empty()) pdus += f.pduTypes + ",";
    std::istringstream types(f.pduTypes);
    // A frame may hold several PDU types, so each 0x04 is counted.
    for (std::string t; std::getline(types, t, ',');) dataPdus += t == "0x04" ? 1 : 0;
  }
  // Association, echo request and response, three stores with responses,
  // release.
  EXPECT_EQ(pdus.rfind("0x01,0x02,", 0), 0u) << pdus;
  // The release request (0x05) must be followed directly by its reply (0x06).
  EXPECT_NE(pdus.find("0x05,0x06,"), std::string::npos) << pdus;
  // At least 11 P-DATA PDUs: two for the echo, and three for each store.
  EXPECT_GE(dataPdus, 2 + 3 * 3) << pdus;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Capture, CapturedAssociation, ::testing::Values(
  CapturedRow{"Plain", Open::Plain, checkDecoded},
  CapturedRow{"IdentityHidden", Open::Identity,
    [](const std::string& capture, int port, const std::string& folder) {
      // Beyond the decoding checks, neither string may appear anywhere in the raw capture file.
      checkDecoded(capture, port, folder);
      const std::vector<uint8_t> bytes = readBytes(capture);
      EXPECT_FALSE(contains(bytes, "secret"));
      EXPECT_FALSE(contains(bytes, "alice"));
    }},
  CapturedRow{"TlsNotCaptured", Open::Tls,
    [](const std::string& capture, int, const std::string&) {
      // A TLS association puts no packets in the capture file.
      EXPECT_EQ(cap::read(capture).packets.size(), 0u);
    }}
), [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
