// Must not link: zero-initialised data that pushes the stack past the end of RAM.
extern "C" {
[[gnu::used]] unsigned char TooLargeBuffer[0x1000];
}
