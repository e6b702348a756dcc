/*
 * An application's own data dictionary, built with nothing but qv3msg.h and
 * handed to the library at start-up.  Exits 0 when the library answers from
 * it.
 */
#include <stdio.h>
#include <string.h>

#include "qv3msg.h"

static DictEntry patientName = {NULL, 0x00100010, PN, 1, 1, "Name Of The Patient", NULL};
static DictEntry siteElement = {NULL, 0x00090042, LO, 1, 2, "Site Element", "SITE"};
static DictEntry* buckets[QV_DICTIONARY_BUCKETS];
static DictionaryRecord record = {NULL, buckets};

/* Returns the record the library will use as its dictionary, placing each entry in the bucket its
   tag selects modulo QV_DICTIONARY_BUCKETS. */
static void* siteDictionary(void) {
  buckets[patientName.tag % QV_DICTIONARY_BUCKETS] = &patientName;
  buckets[siteElement.tag % QV_DICTIONARY_BUCKETS] = &siteElement;
  return &record;
}

int main(void) {
  char name[64] = "";
  int failures = 0;
  /* The library gets siteDictionary itself, not the record, and obtains the record through it
     during start-up. */
  int status = QV_Library_Initialization(NULL, siteDictionary, NULL);
  if (status != QV_NORMAL_COMPLETION) {
    printf("start-up: %d %s\n", status, QV_Error_Message(status));
    return 1;
  }
  status = QV_Get_Tag_Info(0x00100010, name, (int)sizeof(name));
  if (status != QV_NORMAL_COMPLETION || strcmp(name, "Name Of The Patient") != 0) {
    printf("(0010,0010): %d '%s'\n", status, name);
    ++failures;
  }
  /* The record holds only two tags, so a tag outside it must be refused with QV_INVALID_TAG. */
  status = QV_Get_Tag_Info(0x00080005, name, (int)sizeof(name));
  if (status != QV_INVALID_TAG) {
    printf("(0008,0005) is not in the record: %d\n", status);
    ++failures;
  }
  /* Release runs whatever the lookups returned; the exit code then reports whether any check
     failed. */
  QV_Library_Release();
  return failures == 0 ? 0 : 1;
}
