#include "WindowApp.h"

#include <cstdio>

int runWindow(int, char **)
{
    std::fprintf(stderr, "kestruneftp: the window is not built yet; use --headless\n");
    return 1;
}
