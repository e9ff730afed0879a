#pragma once
// The words of a test meter's script: its arguments, or, when ZelTest starts it (by name, without
// arguments), the same words in an environment variable.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> ScriptWords(int argc, char** argv, const char* variable) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        const char* text = std::getenv(variable);
        std::istringstream in(text ? text : "");
        for (std::string w; in >> w;)
            words.push_back(w);
    }
    return words;
}
