// Resource ids of korterm-tray.exe, shared by the resource script and the window.
#pragma once

#define MCR_ICON_APP 1  // the lowest id: the program file's own icon
#define MCR_ICON_OK 2
#define MCR_ICON_FAULT 3
#define MCR_BITMAP_SPLASH 10
