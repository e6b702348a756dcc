// The input text scanned where the application's blocks lie: every piece
// the scan takes whole reads the same whatever the block size, the
// measured length bounds it, and the application's failure is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "conversions/blocked_text.h"

namespace {

using qv::conversions::BlockedText;
using qv::conversions::InputBlocks;

// The text in blocks of `block` bytes (0: whole), each a fresh copy freed
// at the next call, so that a view kept past its block is caught under
// ASan.
struct FreshBlocks {
  std::string text;
  std::size_t block;
  std::size_t at = 0;
  int failAtCall = -1;
  int calls = 0;
  std::unique_ptr<char[]> copy;
};

int provideFresh(int, void* user, uint32_t* length, void** data, int first, int* last) {
  auto* s = static_cast<FreshBlocks*>(user);
  if (first) s->at = 0;
  if (s->calls++ == s->failAtCall) return 0;
  const std::size_t left = s->text.size() - s->at;
  const std::size_t n = s->block == 0 ? left : std::min(left, s->block);
  s->copy = std::make_unique<char[]>(n + 1);
  s->text.copy(s->copy.get(), n, s->at);
  *data = s->copy.get();
  *length = static_cast<uint32_t>(n);
  s->at += n;
  *last = s->at == s->text.size() ? 1 : 0;
  return 1;
}

// The markup and the text after each piece of markup, as the XML reader
// takes them, then the text's length.
std::vector<std::string> pieces(BlockedText& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find('<', at);
    if (open == BlockedText::npos) break;
    const std::size_t close = text.find('>', open + 1, open);
    if (close == BlockedText::npos) {
      out.emplace_back(text.span(open, text.length()));
      break;
    }
    out.emplace_back(text.span(open, close + 1));
    const std::size_t next = text.find('<', close + 1, close + 1);
    const std::size_t end = next == BlockedText::npos ? text.length() : next;
    out.emplace_back(text.span(close + 1, end));
    at = end;
  }
  out.push_back(std::to_string(text.length()));
  return out;
}

std::vector<std::string> scanned(const std::string& document, std::size_t block,
                                 std::size_t limit) {
  FreshBlocks source{document, block};
  InputBlocks blocks(1, &source, provideFresh);
  BlockedText text(blocks, limit);
  return pieces(text);
}

TEST(BlockedText, PiecesAreTheSameInBlocksOfAnySize) {
  const std::string documents[] = {
      "<?xml?>\n<A T=\"1\">value one</A>\n<B/><C>" + std::string(300, 'v') + "</C>",
      "lead <a><b>x>y</b>< unterminated",
      "<<>>a<",
      "",
  };
  for (const std::string& document : documents) {
    const std::vector<std::string> whole = scanned(document, 0, document.size());
    for (std::size_t block = 1; block <= document.size(); ++block) {
      EXPECT_EQ(scanned(document, block, document.size()), whole) << document << " " << block;
    }
  }
}

TEST(BlockedText, TakesNoMoreThanTheMeasuredLength) {
  const std::string document = "<a>one</a><b>two</b>";
  for (const std::size_t block : {std::size_t{0}, std::size_t{1}, std::size_t{4}}) {
    std::vector<std::string> got = scanned(document, block, 15);
    EXPECT_EQ(got, (std::vector<std::string>{"<a>", "one", "</a>", "", "<b>", "tw", "15"}))
        << block;
  }
}

TEST(BlockedText, KeepsTheApplicationsFailure) {
  const std::string document = "<a>one</a><b>two</b>";
  for (const int failAt : {0, 2}) {
    FreshBlocks source{document, 4};
    source.failAtCall = failAt;
    InputBlocks blocks(1, &source, provideFresh);
    BlockedText text(blocks, document.size());
    std::size_t at = 0;
    while (at != BlockedText::npos) at = text.find('>', at == 0 ? 0 : at + 1);
    EXPECT_EQ(text.status(), 0) << failAt;
    EXPECT_EQ(text.length(), static_cast<std::size_t>(failAt * 4));
  }
}

}  // namespace
