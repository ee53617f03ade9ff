#include <cstdio>

// The main window does not exist yet: say so instead of pretending to start.
int main() {
    std::puts("Sundermere: the engine library is being built; the main window is not there yet.");
    return 0;
}
