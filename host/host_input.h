// Host input of the frontend, for the per-VBlank work: devices and events,
// pad sampling into the serial port, mod sources and transforms, key
// bindings and hotkeys, rumble and the local mouse.
#pragma once

#include "host/host_events.h"
#include "host/host_keymap.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/netplay_input.h"
#include "host/pad_ext.h"
#include "host/pad_sampling.h"
