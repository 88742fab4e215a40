// The hand-over between a program that starts its rebuilt self and exits
// (the relaunch after generate and rebuild) and the new process. The old
// process keeps its display connection until the new one has made its
// own: a display server left without clients resets, and a connection
// made while it resets is refused, after which SDL offers only its
// invisible driver and the new process would start without its launcher.
#pragma once

// In the old process, just before it starts the new one: a pipe whose
// write end the new process inherits (its number in the environment
// variable KORVANTEL_RELAUNCH_READY_FD), and an exit handler that closes
// this process's copy and waits, at most 30 seconds, until the new process
// says it is ready or ends. Once per process; no effect when the pipe
// cannot be made.
void relaunch_handshake_offer();

// In the old process after relaunch_handshake_offer: the descriptor the new
// process must inherit (the pipe's write end), or -1.
int relaunch_handshake_fd();

// In the new process, at its start: takes over the pipe the variable names
// (only a pipe open for writing; the variable is removed either way) so
// that no program this one starts inherits it.
void relaunch_handshake_claim();

// In the new process, once its display connection is made (or cannot be):
// tells the old process it may end. Later calls do nothing.
void relaunch_handshake_ready();
