// Replays the saved fuzzer inputs (veskel/fuzz/regressions/<target>/, client/fuzz/regressions/<target>/) through a
// fuzz target compiled without libFuzzer, so every input that once crashed stays covered by the ordinary test run.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
        std::cerr << "usage: " << argv[0] << " <folder of saved inputs>\n";
        return 2;
    }
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream file(entry.path(), std::ios::binary);
        std::vector<uint8_t> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        LLVMFuzzerTestOneInput(input.data(), input.size());
        ++replayed;
    }
    std::cout << "replayed " << replayed << " inputs from " << argv[1] << "\n";
    return replayed > 0 ? 0 : 1;
}
