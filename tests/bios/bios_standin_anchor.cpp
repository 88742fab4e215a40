// The stand-in BIOS backend's library: its sources are the code generator's
// output for the stand-in profile; this file only gives the library a source
// of its own.
namespace bios_standin {
int anchor = 0;
}
