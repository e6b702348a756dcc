/* The floor of the start-up benchmark: a C program that starts and ends,
 * linked as the start-up probe is but without the library. */
int main(void) {
  return 0;
}
