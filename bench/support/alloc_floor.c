/* What the machine allows threads reading files apart, without the library:
 * each thread does, 4 times, what one read of the 50,000-item file does to
 * memory (per item a record of 184 bytes entered in a hash table of its
 * own, two of 96 bytes, a lock record of 64 and 64 bytes of values, all
 * touched), then frees all of it, with the C library's malloc.  Prints the
 * wall seconds of one thread alone and of N threads at once, and the
 * scaling (files per second of N threads over one thread's): the ceiling
 * for BM_ReadThreads's "scaling" on the same machine at the same moment.
 *
 *   cc -O2 -pthread bench/support/alloc_floor.c -o /tmp/alloc_floor
 *   /tmp/alloc_floor 8
 */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { kItems = 50000, kReads = 4, kBuckets = 81920 };

struct Item {
  struct Item* next; /* bucket chain */
  int id;
  char body[184 - sizeof(void*) - sizeof(int)];
};

static void* oneReader(void* unused) {
  (void)unused;
  struct Item** table = calloc(kBuckets, sizeof(struct Item*));
  void** extras = malloc(sizeof(void*) * kItems * 4);
  for (int r = 0; r < kReads; ++r) {
    for (int i = 0; i < kItems; ++i) {
      struct Item* item = calloc(1, sizeof(struct Item));
      item->id = i;
      item->next = table[i % kBuckets];
      table[i % kBuckets] = item;
      static const size_t sizes[4] = {96, 96, 64, 64};
      for (int k = 0; k < 4; ++k) {
        extras[i * 4 + k] = malloc(sizes[k]);
        memset(extras[i * 4 + k], i & 0xFF, sizes[k]);
      }
    }
    for (int b = 0; b < kBuckets; ++b) {
      while (table[b] != NULL) {
        struct Item* item = table[b];
        table[b] = item->next;
        free(item);
      }
    }
    for (int i = 0; i < kItems * 4; ++i) free(extras[i]);
  }
  free(extras);
  free(table);
  return NULL;
}

static double runThreads(int count) {
  pthread_t threads[64];
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (int t = 0; t < count; ++t) pthread_create(&threads[t], NULL, oneReader, NULL);
  for (int t = 0; t < count; ++t) pthread_join(threads[t], NULL);
  clock_gettime(CLOCK_MONOTONIC, &end);
  return (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
}

int main(int argc, char** argv) {
  const int threads = argc > 1 ? atoi(argv[1]) : 8;
  if (threads < 1 || threads > 64) return 2;
  for (int round = 0; round < 3; ++round) {
    const double alone = runThreads(1);
    const double together = runThreads(threads);
    printf("threads=%d alone=%.3fs together=%.3fs scaling=%.2f\n", threads, alone, together,
           threads * alone / together);
  }
  return 0;
}
