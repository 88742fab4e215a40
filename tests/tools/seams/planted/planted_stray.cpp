// A stand-in that does not live in a seams file.
__attribute__((weak)) void planted_stray_service() {}
