// Running the program with its window.
#pragma once

// Parses the same options as the headless mode, opens the main window, and returns the exit
// code when the window closes, by the operator or on a stop request from the system. Without a
// display it says so in one line and returns non-zero.
int runWindow(int argc, char **argv);
