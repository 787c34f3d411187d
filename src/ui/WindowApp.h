// Running the program with its window.
#pragma once

int runWindow(int argc, char **argv);
