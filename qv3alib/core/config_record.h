// The configuration record: the whole configuration in one record, as the
// library keeps it and as a compiled-in configuration (the source cfgsource
// writes) hands it over.  Its layout is an interface: the generated source
// declares the same record field by field.
#pragma once

#include <cstdint>

#include "qv3msg.h"

struct ConfigStructure {
  char* Version;
  char* A1[90];        // string settings (path ids hold wchar_t text)
  ZUV_BOOLEAN A2[90];  // 1: the library owns the text of A1
  int A3[31];          // int settings
  int A4[12];          // log destination bits per log class
  ZUV_BOOLEAN A5[86];  // boolean settings
  uint32_t A6[4];      // long settings (32 bits wide)
  int I01;             // services
  char** P01;          // service names
  char** P02;          // SOP class UIDs
  uint32_t* P03;       // command masks
  int* P04;            // service numbers
  int* P05;            // 30 BASE, 20 META
  int* P06;            // member count (1 for BASE)
  int** P07;           // member service numbers of META services
  int I02;             // items
  char** P08;          // item names
  int* P09;            // item numbers
  char** P10;          // applications file: "[section]", key, value, ..., NULL
};
