// Writes the bash completion of qlnburn, made from the tables of its command
// line, to the file it is given; the build installs that file.
#include "client/Help.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 2) {
        fputs("usage: qlnburn_completion FILE\n", stderr);
        return 2;
    }
    std::ofstream file(argv[1]);
    file << qlnburn::bashCompletion();
    return file.flush() ? 0 : 1;
}
