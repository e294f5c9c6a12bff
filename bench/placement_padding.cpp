// Padding before one copy of the routines: the linker lays the sections of
// its inputs out in their order, so this moves the copy that follows it.
// From a page boundary, WEIGHBITS_PAD_BYTES bytes of int3, a multiple of the
// functions' 64-byte alignment: each copy starts at another offset within a
// page, and a page further on. On Windows the linker orders the sections
// named .text$... by name, so the padding of copy N is .text$pN, just before
// that copy's .text$pN_... (see the copy's renaming in CMakeLists.txt).
#define WEIGHBITS_TEXT(x) #x
#define WEIGHBITS_STRING(x) WEIGHBITS_TEXT(x)
#if defined(_WIN32)
#define WEIGHBITS_PAD_SECTION ".text$p" WEIGHBITS_STRING(WEIGHBITS_PLACEMENT) ",\"x\"\n"
#else
#define WEIGHBITS_PAD_SECTION ".text\n"
#endif

asm(".pushsection " WEIGHBITS_PAD_SECTION ".balign 4096, 0xcc\n"
    ".skip " WEIGHBITS_STRING(WEIGHBITS_PAD_BYTES) ", 0xcc\n"
                                                   ".popsection\n");
