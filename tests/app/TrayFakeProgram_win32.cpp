// The Win32 tray program with a stand-in server (tests/app/TrayFakeServer.h), for
// the smoke test under Wine on a virtual display.
#include "tests/app/TrayFakeServer.h"

int main(int argc, char** argv) { return RunTrayProgram(argc, argv, FakeTrayProgram()); }
