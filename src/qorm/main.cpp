#include <cstdio>
#include <cstring>

// Placeholder entry until the command line lands.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::puts("qorm 0.1.0");
        return 0;
    }
    std::fputs("qorm: the command line is not built yet\n", stderr);
    return 2;
}
