// The configured services and the prompt that picks a service-command pair
// from them.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace qv::qv3valid {

struct ServiceCommand {
  std::string service;
  std::string command;
};

// The configured spelling of a service (meta services included), matched
// without regard to case; none when it is not configured.
std::optional<std::string> configuredService(const std::string& name);

// Lists every base service with each command of its command set, 20 lines a
// page, and reads the choice from `input`: the pair picked, or none for "q"
// or the end of input.
std::optional<ServiceCommand> choosePair(std::FILE* input = stdin);

}  // namespace qv::qv3valid
