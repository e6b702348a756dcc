// The prompt of qv3valid's service-command pair: a numbered listing of the
// configured base services and their commands, 20 lines a page.
#include "pair_choice.h"

#include <cctype>
#include <climits>
#include <vector>

#include "command_line.h"
#include "command_table.h"
#include "qv3util.h"

namespace qv::qv3valid {

namespace {

// Services whose P05 entry equals this value are left out of the listing.
constexpr int kMetaService = 20;
constexpr int kLinesPerPage = 20;
constexpr std::size_t kServiceColumn = 36;

std::vector<ServiceCommand> listedPairs() {
  std::vector<ServiceCommand> pairs;
  const ConfigStructure* config = QVI_ActiveConfiguration();
  if (config == nullptr || config->P01 == nullptr) return pairs;
  // I01 bounds the scan; a null P01 entry is skipped.
  for (int i = 0; i < config->I01; ++i) {
    if (config->P01[i] == nullptr) continue;
    if (config->P05 != nullptr && config->P05[i] == kMetaService) continue;
    const uint32_t commands = config->P03 != nullptr ? config->P03[i] : 0;
    // Bit n of P03[i] selects kCommandTable[n]. For example, 0x3 lists C_STORE_RQ and C_STORE_RSP,
    // and 0 lists nothing for that service.
    for (int row = 0; row < kCommandRows; ++row) {
      // Pairs are numbered by their position here: service order first, then table order.
      if ((commands >> row) & 1U) pairs.push_back({config->P01[i], kCommandTable[row].name});
    }
  }
  return pairs;
}

void printListing(int number, const ServiceCommand& pair) {
  // Pads the service name to 36 columns; "ABC" gets 33 spaces. A name of 36 characters or more
  // gets none, and the command follows it directly.
  const std::size_t fill =
      pair.service.size() < kServiceColumn ? kServiceColumn - pair.service.size() : 0;
  // %.3d zero-pads the number to three digits, so 7 prints as "007".
  std::printf("%.3d:  %s%*s%s\n", number, pair.service.c_str(), static_cast<int>(fill), "",
              pair.command.c_str());
}

// One answer at a prompt.
enum class AnswerKind { Continue, Quit, Number };
// number is meaningful only when kind is Number.
struct Answer {
  AnswerKind kind;
  long number;
};

// Everything but digits and "q" is passed over; the first digit starts the
// number, whose end ends the answer.  The end of input is "q".
Answer readAnswer(std::FILE* input) {
  // No line (end of input) is taken as quitting.
  const std::optional<std::string> line = util::readPromptLine(input);
  if (!line) return {AnswerKind::Quit, 0};
  for (std::size_t i = 0; i < line->size(); ++i) {
    const unsigned char c = static_cast<unsigned char>((*line)[i]);
    // "q" counts only before the first digit: "5q" selects 5, and an uppercase "Q" is passed over.
    if (c == 'q') return {AnswerKind::Quit, 0};
    if (!std::isdigit(c)) continue;
    long number = 0;
    // Digits are gathered up to the first non-digit: "ab12x7" gives 12. Once the value exceeds
    // (LONG_MAX - 9) / 10 it sticks at LONG_MAX, so a very long number cannot overflow.
    for (; i < line->size() && std::isdigit(static_cast<unsigned char>((*line)[i])); ++i)
      number = number > (LONG_MAX - 9) / 10 ? LONG_MAX : number * 10 + ((*line)[i] - '0');
    return {AnswerKind::Number, number};
  }
  // An empty line or one without digits or "q" continues the listing.
  return {AnswerKind::Continue, 0};
}

// Asks until the answer goes on with the listing (false) or settles the
// choice (true, with *chosen set for a number, left empty for "q").
bool ask(const char* prompt, const std::vector<ServiceCommand>& pairs, bool listingComplete,
         std::optional<ServiceCommand>* chosen, std::FILE* input) {
  for (;;) {
    std::fputs(prompt, stdout);
    const Answer answer = readAnswer(input);
    if (answer.kind == AnswerKind::Quit) return true;
    if (answer.kind == AnswerKind::Continue) {
      // Mid-listing, <cr> hands control back to print the next page.
      if (!listingComplete) return false;
      // On the final prompt there is nothing more to show, so the prompt is asked again.
      std::fputs("The listing is complete.", stdout);
      continue;
    }
    // Numbers are 1-based. Zero, or anything past the last pair, is rejected and asked again.
    if (answer.number >= 1 && answer.number <= static_cast<long>(pairs.size())) {
      const ServiceCommand& pair = pairs[static_cast<std::size_t>(answer.number - 1)];
      std::printf("\nValidating (%s, %s) message.\n", pair.service.c_str(), pair.command.c_str());
      *chosen = pair;
      return true;
    }
    // The value is clamped for %d, so a huge number prints as INT_MAX.
    std::printf("    Incorrect service/command number entered (%d)\n",
                answer.number > INT_MAX ? INT_MAX : static_cast<int>(answer.number));
  }
}

}  // namespace

// Unlike the listing, this scans every configured entry, and the first case-insensitive match
// wins.
std::optional<std::string> configuredService(const std::string& name) {
  const ConfigStructure* config = QVI_ActiveConfiguration();
  if (config == nullptr || config->P01 == nullptr) return std::nullopt;
  for (int i = 0; i < config->I01; ++i) {
    if (config->P01[i] != nullptr && util::equalsIgnoringCase(config->P01[i], name.c_str()))
      return std::string(config->P01[i]);
  }
  return std::nullopt;
}

std::optional<ServiceCommand> choosePair(std::FILE* input) {
  const std::vector<ServiceCommand> pairs = listedPairs();
  std::optional<ServiceCommand> chosen;
  std::printf("\n      Service Name:                       Command Name:\n");
  // With no configured pairs only the header prints, and any number at the final prompt is
  // rejected.
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    printListing(static_cast<int>(i + 1), pairs[i]);
    if ((i + 1) % kLinesPerPage == 0 &&
        ask("\nPress <cr> to continue, <q><cr> to quit or <###><cr> to select message type.\n",
            pairs, false, &chosen, input)) {
      return chosen;
    }
  }
  // Its return value is not needed: chosen is set for a number and stays empty for "q".
  ask("\nPress <q><cr> to quit or <###><cr> to select message type.\n", pairs, true, &chosen,
      input);
  return chosen;
}

}  // namespace qv::qv3valid
