// The launcher's system profile and the one way start-up shows a problem to
// the user.
#pragma once

// Writes "title: text" to stderr and, unless the run is headless or its
// window hidden, shows a modal warning box with the same title and text.
void launcher_warning(const char *title, const char *text);
