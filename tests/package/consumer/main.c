/* Opens the virtual reader, runs one inventory round and prints the tags it saw. */
#include <stdio.h>
#include <uhflink.h>

int main(void) {
  DeviceHandle reader = NULL;
  unsigned char length = 0;
  unsigned char identity[64];
  char hex[129];
  int tags = 0;

  printf("uhflink %s\n", UhfGetLibraryVersion());
  if (!UhfOpenDevice(&reader, "sim", 6)) {
    fprintf(stderr, "cannot open the virtual reader\n");
    return 1;
  }
  if (UhfStartInventory(reader, 1, 1, 0)) {
    while (UhfReadInventory(reader, &length, identity)) {
      UhfCharToCString(identity, hex, length);
      hex[2 * length] = '\0';
      printf("%s\n", hex);
      ++tags;
    }
  }
  UhfClosePort(&reader);
  return tags > 0 ? 0 : 1;
}
