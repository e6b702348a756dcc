// A remote application entity as the requester connects to it: from its
// section of the applications file, or from the caller's values.  Records
// live in the process-wide list until library release; sessions point to
// them without owning them.
#pragma once

struct RemAppObj {
  char title[20];  // at most 16 characters: the section name
  char host[40];
  int port;
  char serviceListName[130];
  int fromConfiguration;  // 1 when filled from the applications file alone
};
