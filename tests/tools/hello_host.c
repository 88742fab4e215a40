/* The hello guest program compiled for the host, so the test can confirm
 * that the results it expects are the right ones: on the console, a "FAIL"
 * line must then mean the emulation (or the runtime) went wrong. */
#define main hello_main
#include "../guest/hello/hello.c"
