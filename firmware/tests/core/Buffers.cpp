// The three spectrum buffers the memory map places first in zeroed RAM, for images without the
// application.
[[gnu::section(".bss.XAxisBuffer")]] unsigned int XAxisBuffer[256];
[[gnu::section(".bss.YAxisBuffer")]] unsigned int YAxisBuffer[256];
[[gnu::section(".bss.ZAxisBuffer")]] unsigned int ZAxisBuffer[256];
