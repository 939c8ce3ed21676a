// The tray program's stand-in server, for the smoke tests on a virtual display
// (the Qt window on Linux, the Win32 window under Wine). Files in the program
// folder steer the server:
//   "fake-error.txt"  its text is the start error of every server built meanwhile
//   "fake-fault.txt"  a reader is faulty; its text is the state text
// and "fake-events.log" there records "create n" and "destroy n" of each server.
#pragma once

#include "app/UTrayProgram.h"

// The program with the stand-in server, named "korterm-tray-fake".
TTrayProgram FakeTrayProgram();
