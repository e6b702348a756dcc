// Base-64: encodings compared with Python's for every length up to 300, the
// line-break rules, and decoding of clean and dirty texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/platform.h"

namespace {

// The test bytes of length n; Python builds the same ones.
std::vector<unsigned char> sample(std::size_t n) {
  // Byte i of length n is (i * 37 + n * 11) & 255, so for n = 2 the bytes are 22 and 59; the n
  // term gives each length different content, and the Python script uses the same formula.
  std::vector<unsigned char> bytes(n);
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<unsigned char>((i * 37 + n * 11) & 255);
  return bytes;
}

// QVI_Base64EncodedSize is an upper bound that the plain form may not reach: for n = 1 it is 6,
// while the plain text "QQ==" takes only 4, so the string is cut back to the count actually
// written.
std::string encode(const std::vector<unsigned char>& bytes, bool lineBreaks) {
  const std::size_t size = QVI_Base64EncodedSize(bytes.size());
  // One guard byte past the promised size shows any overrun.
  std::string out(size + 1, '#');
  const std::size_t written = QVI_Base64Encode(bytes.data(), bytes.size(), out.data(), lineBreaks);
  EXPECT_EQ(out[size], '#') << "overrun at n=" << bytes.size();
  EXPECT_LE(written, size);
  out.resize(written);
  return out;
}

// The byte at index capacity is a 0xEE guard that catches writes past the room given; when the
// result is negative, all capacity bytes are kept so the caller can see what was delivered before
// the shortfall.
std::vector<unsigned char> decode(const std::string& text, std::size_t capacity,
                                  std::ptrdiff_t* result) {
  std::vector<unsigned char> out(capacity + 1, 0xEE);
  *result = QVI_Base64Decode(text.data(), text.size(), out.data(), capacity);
  EXPECT_EQ(out[capacity], 0xEE) << "overrun decoding " << text;
  std::size_t kept = *result < 0 ? capacity : static_cast<std::size_t>(*result);
  out.resize(kept);
  return out;
}

// Lowercase hex, high nibble first, matching Python's bytes.hex(); "\r\n" becomes "0d0a".
std::string hex(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Lines "n:plain:hex of encodebytes with CR LF" from Python for n = 0..300.
std::map<std::size_t, std::pair<std::string, std::string>> pythonEncodings() {
  // The line-broken form is printed as hex because it contains '\n' itself, which would otherwise
  // split one record across the line-by-line parse below.
  static const char kScript[] =
      "import base64\n"
      "for n in range(301):\n"
      "    data = bytes((i * 37 + n * 11) & 255 for i in range(n))\n"
      "    plain = base64.b64encode(data).decode()\n"
      "    broken = base64.encodebytes(data).replace(b'\\n', b'\\r\\n')\n"
      "    print('%d:%s:%s' % (n, plain, broken.hex()))\n";
  std::map<std::size_t, std::pair<std::string, std::string>> result;
  std::string command = "/usr/bin/python3 -c \"";
  // The script is passed inside shell double quotes, where only ", \, $ and ` are special, so
  // those four get a backslash; newlines stay literal inside the quotes.
  for (const char* c = kScript; *c != 0; ++c) {
    if (*c == '"' || *c == '\\' || *c == '$' || *c == '`') command.push_back('\\');
    command.push_back(*c);
  }
  command += "\"";
  FILE* pipe = popen(command.c_str(), "r");
  // An empty map makes the size check of 301 entries fail rather than skip.
  if (pipe == nullptr) return result;
  std::string line;
  // A record is parsed only when its '\n' arrives, which every Python print supplies.
  for (int c = std::fgetc(pipe); c != EOF; c = std::fgetc(pipe)) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    // Neither base-64 nor hex text contains ':', so the first two colons separate n, the plain
    // text and the hex; lines without both colons are dropped.
    const std::size_t first = line.find(':');
    const std::size_t second = line.find(':', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      result[std::stoul(line.substr(0, first))] = {line.substr(first + 1, second - first - 1),
                                                   line.substr(second + 1)};
    }
    line.clear();
  }
  pclose(pipe);
  return result;
}

TEST(Base64, EncodingsMatchPythonForEveryLengthUpTo300) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "/usr/bin/python3 not available";
  const auto expected = pythonEncodings();
  ASSERT_EQ(expected.size(), 301u);
  for (std::size_t n = 0; n <= 300; ++n) {
    const auto bytes = sample(n);
    EXPECT_EQ(encode(bytes, false), expected.at(n).first) << "plain, n=" << n;
    EXPECT_EQ(hex(encode(bytes, true)), expected.at(n).second) << "line breaks, n=" << n;
  }
}

TEST(Base64, LineBreakRules) {
  for (std::size_t n = 0; n <= 300; ++n) {
    const std::string text = encode(sample(n), true);
    // With line breaks the output fills exactly the promised size.
    EXPECT_EQ(text.size(), QVI_Base64EncodedSize(n)) << n;
    if (n == 0) {
      EXPECT_TRUE(text.empty());
      continue;
    }
    // Lines of 76 characters, the last one shorter or equal, each ending
    // with CR LF; exactly one CR LF at the end.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << n;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find("\r\n", start);
      ASSERT_NE(end, std::string::npos) << n;
      const std::size_t length = end - start;
      EXPECT_GT(length, 0u) << "empty line, n=" << n;
      // Another line follows only when text remains after this CR LF, so only the last line may be
      // shorter than 76.
      if (end + 2 < text.size()) {
        EXPECT_EQ(length, 76u) << n;
      } else {
        EXPECT_LE(length, 76u) << n;
      }
      start = end + 2;
    }
  }
  // The sizes of the edge cases.
  EXPECT_EQ(QVI_Base64EncodedSize(0), 0u);
  EXPECT_EQ(QVI_Base64EncodedSize(1), 6u);
  EXPECT_EQ(QVI_Base64EncodedSize(57), 78u);
  EXPECT_EQ(QVI_Base64EncodedSize(58), 84u);
  // 57 bytes encode to exactly 76 characters, so the first CR LF sits at index 76.
  EXPECT_EQ(encode(sample(57), true).find("\r\n"), 76u);
  EXPECT_EQ(encode({0x41}, true), "QQ==\r\n");
  // Sizes too large to represent saturate at SIZE_MAX instead of wrapping.
  EXPECT_EQ(QVI_Base64EncodedSize(SIZE_MAX), SIZE_MAX);
  EXPECT_EQ(QVI_Base64EncodedSize(SIZE_MAX / 4 * 3), SIZE_MAX);
}

TEST(Base64, DecodingRoundTrips) {
  for (std::size_t n = 0; n <= 300; ++n) {
    const auto bytes = sample(n);
    for (bool lineBreaks : {false, true}) {
      const std::string text = encode(bytes, lineBreaks);
      std::ptrdiff_t result = 0;
      // count / 4 * 3 always suffices.
      const auto decoded = decode(text, text.size() / 4 * 3, &result);
      EXPECT_EQ(result, static_cast<std::ptrdiff_t>(n)) << n;
      EXPECT_EQ(decoded, bytes) << "n=" << n << " lineBreaks=" << lineBreaks;
      // Exactly n bytes of room is enough too.
      EXPECT_EQ(decode(text, n, &result), bytes);
      EXPECT_EQ(result, static_cast<std::ptrdiff_t>(n));
    }
  }
}

struct DecodeCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(Base64, DecodingSkipsStrangersAndStopsAtThePad) {
  // Characters outside the alphabet, including NUL and bytes above 127, are skipped; the first '='
  // ends decoding; an unpadded trailing partial group adds nothing; a pad in the third place
  // yields one byte and a pad earlier yields none.
  const DecodeCase cases[] = {
      {"padded group then more groups", "QQ==QUJD", "A"},
      {"two-byte pad then more", "QUI=QUJD", "AB"},
      {"line breaks and blanks inside", "QU\r\nJD \tRE VG\n", "ABCDEF"},
      {"every other stranger", "Q!U@J#D$\x80\xff", "ABC"},
      {"NUL inside the count", std::string("QU\0JD", 5), "ABC"},
      {"incomplete group at the end", "QUJDRA", "ABC"},
      {"pad as the third character", "QU=D", "A"},
      {"pad as the second character", "Q=JD", ""},
      {"pad first", "=QUJD", ""},
      {"pad after a complete group", "QUJD=QUJD", "ABC"},
      {"nothing but strangers", "!!\r\n", ""},
      {"empty", "", ""},
  };
  for (const DecodeCase& c : cases) {
    std::ptrdiff_t result = 0;
    // 16 bytes exceed every expected output here, so -1 never arises.
    const auto decoded = decode(c.text, 16, &result);
    EXPECT_EQ(result, static_cast<std::ptrdiff_t>(c.expected.size())) << c.name;
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.expected) << c.name;
  }
}

TEST(Base64, DecodingReportsAnOutputTooSmall) {
  std::ptrdiff_t result = 0;
  // "ABCDEF" into 4 bytes: the first 4 are delivered, -1 says the rest is missing.
  auto decoded = decode("QUJDREVG", 4, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "ABCD");
  decoded = decode("QUI=", 1, &result);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), "A");
  // A full group with no room reports -1, but text holding no alphabet characters, or no text at
  // all, gives 0 without touching the output.
  EXPECT_EQ(QVI_Base64Decode("QUJD", 4, nullptr, 0), -1);
  EXPECT_EQ(QVI_Base64Decode("\r\n", 2, nullptr, 0), 0);
  EXPECT_EQ(QVI_Base64Decode(nullptr, 4, nullptr, 0), 0);
}

TEST(Base64, EveryByteValueDecodesSafely) {
  // Each byte value as the fourth character of a group: alphabet characters
  // give a third byte, '=' ends with two, anything else is skipped.
  for (int value = 0; value < 256; ++value) {
    std::string text = "QUJ";
    text.push_back(static_cast<char>(value));
    std::ptrdiff_t result = 0;
    decode(text, 3, &result);
    // Bytes above 127 are kept out of the alphabet whatever isalnum reports for them.
    const bool inAlphabet = std::isalnum(value) != 0 || value == '+' || value == '/';
    // "QUJ=" decodes to "AB", hence 2 for '='.
    const std::ptrdiff_t expected = value < 128 && inAlphabet ? 3 : value == '=' ? 2 : 0;
    EXPECT_EQ(result, expected) << "byte " << value;
  }
}

}  // namespace
