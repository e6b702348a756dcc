// A remote application entity as the requester connects to it: from its
// section of the applications file, or from the caller's values.  Records
// live in the process-wide list until library release; sessions point to
// them without owning them, so a record, once listed, never changes.
#pragma once

struct RemAppObj {
  char title[20];  // at most 16 characters: the section name
  char host[40];
  int port;
  char serviceListName[130];
  int fromConfiguration;  // 1 when filled from the applications file alone
};

// The record for a remote title and the caller's values (NULL: take the
// applications file's).  A record matches on its title and on every value
// the caller gave; without values, only a record filled from the file
// alone matches.  No match: a new record, listed only when it could be
// filled.  1; 4025 bad title; 4013 not configured; 4079 no memory.
int LookupRemoteApplication(const char* title, const int* port, const char* host,
                            const char* serviceList, RemAppObj** out);
