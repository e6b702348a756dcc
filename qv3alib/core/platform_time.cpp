// Local time with hundredths of a second, and the calling thread's identifier.
#include <time.h>
#include <unistd.h>

#include "core/platform.h"

void QVI_GetLocalTime(TimeOfDay* timeOfDay) {
  if (timeOfDay == nullptr || timeOfDay->time == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = now.tv_sec;
  localtime_r(&seconds, timeOfDay->time);
  timeOfDay->hundredths = static_cast<int>(now.tv_nsec / 1000000 / 10);
}

unsigned QVI_GetThreadId() {
  return static_cast<unsigned>(gettid());
}
