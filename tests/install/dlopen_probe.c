/*
 * dlopen_probe <library>: loads the toolkit library with dlopen(), as a
 * language binding or a plug-in host does, starts it with the configuration
 * TARN_INI names, registers and releases an application on the loading
 * thread and on a thread made after the load (whose thread-local storage
 * the library gets only then), and stops it.  Prints "loaded with dlopen"
 * and exits 0, or names the step that failed and exits 1.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>

typedef int (*StartFunction)(void*, void*, void*);
typedef int (*StopFunction)(void);
typedef int (*RegisterFunction)(int*, const char*);
typedef int (*ReleaseFunction)(int*);
typedef const char* (*TextFunction)(int);

static RegisterFunction registerApplication;
static ReleaseFunction releaseApplication;

/* Registers and releases an application; 1 on success. */
static int registerAndRelease(const char* title) {
  int id = -1;
  if (registerApplication(&id, title) != 1) return 0;
  return releaseApplication(&id) == 1;
}

static void* onOtherThread(void* unused) {
  (void)unused;
  return registerAndRelease("DLOPEN_THREAD") ? (void*)1 : NULL;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: dlopen_probe <library>\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("dlopen failed: %s\n", dlerror());
    return 1;
  }
  StartFunction start = (StartFunction)dlsym(library, "QV_Library_Initialization");
  StopFunction stop = (StopFunction)dlsym(library, "QV_Library_Release");
  TextFunction text = (TextFunction)dlsym(library, "QV_Error_Message");
  registerApplication = (RegisterFunction)dlsym(library, "QV_Register_Application");
  releaseApplication = (ReleaseFunction)dlsym(library, "QV_Release_Application");
  if (!start || !stop || !text || !registerApplication || !releaseApplication) {
    printf("an export is missing\n");
    return 1;
  }
  const int status = start(NULL, NULL, NULL);
  if (status != 1) {
    printf("start-up failed: %d (%s)\n", status, text(status));
    return 1;
  }
  if (!registerAndRelease("DLOPEN_MAIN")) {
    printf("registering on the loading thread failed\n");
    return 1;
  }
  pthread_t thread;
  void* result = NULL;
  if (pthread_create(&thread, NULL, onOtherThread, NULL) != 0 ||
      pthread_join(thread, &result) != 0 || result == NULL) {
    printf("registering on a new thread failed\n");
    return 1;
  }
  if (stop() != 1) {
    printf("release failed\n");
    return 1;
  }
  printf("loaded with dlopen\n");
  return 0;
}
