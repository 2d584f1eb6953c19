// Runs the engine in a process of its own, so a benchmark can set its memory beside another program's:
// proxy_start with the text of the given configuration file, until the process is ended.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "veskel/veskel.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <configuration file>\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return proxy_start(666, text.c_str()) == 0 ? 0 : 1;
}
