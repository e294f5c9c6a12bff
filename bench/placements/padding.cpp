// Padding before one copy of the routines: the linker lays the sections of
// its inputs out in their order, so this moves the copy that follows it.
// From a page boundary, WEIGHBITS_PAD_BYTES bytes of int3, a multiple of the
// functions' 64-byte alignment: each copy starts at another offset within a
// page, and a page further on.
//
// Windows: the linker orders the sections named .text$... by name, so the
// padding of copy N is .text$pN and .text$pN.pad, just before that copy's
// .text$pN_... (see cmake/placement_copy.cmake). The assembler pads a PE
// section to a multiple of its alignment, so the page boundary is a section
// of its own, a page long, and the bytes that move the copy another, aligned
// to 64 bytes only.
#define WEIGHBITS_TEXT(x) #x
#define WEIGHBITS_STRING(x) WEIGHBITS_TEXT(x)
#define WEIGHBITS_N WEIGHBITS_STRING(WEIGHBITS_PLACEMENT)
#if defined(_WIN32)
#define WEIGHBITS_PAD_START                                                                                            \
    ".section .text$p" WEIGHBITS_N ",\"x\"\n.balign 4096, 0xcc\n.skip 4096, 0xcc\n"                                    \
    ".section .text$p" WEIGHBITS_N ".pad,\"x\"\n.balign 64, 0xcc\n"
#else
#define WEIGHBITS_PAD_START ".text\n.balign 4096, 0xcc\n"
#endif

// This file holds nothing else, so the section may stay switched: the
// compiler names the section of anything it emits after.
asm(WEIGHBITS_PAD_START ".skip " WEIGHBITS_STRING(WEIGHBITS_PAD_BYTES) ", 0xcc\n");
