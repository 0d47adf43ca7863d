#include "platform/process_arguments.h"

namespace Platform {

namespace {
std::vector<std::string>& StoredWords() {
    static std::vector<std::string> words;
    return words;
}
}  // namespace

void StoreProgramArguments(int argc, char** argv) {
    std::vector<std::string>& words = StoredWords();
    words.clear();
    for (int i = 1; i < argc && argv[i] != nullptr; ++i)
        words.emplace_back(argv[i]);
}

ProcessArguments GetProcessArguments() {
    ProcessArguments arguments;
    arguments.words = StoredWords();
    return arguments;
}

}  // namespace Platform
