// Running the program with its window.
#pragma once

// Parses the same options as the headless mode, opens the main window, and returns the exit
// code when the window closes. Without a display it says so in one line and returns non-zero.
int runWindow(int argc, char **argv);
