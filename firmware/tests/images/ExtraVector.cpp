// Must not link: a 57th word in the vector table.
extern "C" {
[[gnu::used, gnu::section(".vectors")]] const unsigned int ExtraVector = 0;
}
