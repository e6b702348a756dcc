/* A small shared library that the run-time loader tests load and bind. */
int qv_test_codec_version(void) {
  return 42;
}
