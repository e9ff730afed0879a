#pragma once
// Machine descriptions of many four-chip Bt878 boards, a camera on every input: camera n (1, 2,
// ...) carries its number in the pattern's code band and has its own vertical phase.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace zel::test {

// The description of `chips` chips (rounded up to whole boards of four).
inline nlohmann::json largeMachine(int chips) {
    nlohmann::json cameras = nlohmann::json::array();
    nlohmann::json pci = nlohmann::json::array();
    const int boards = (chips + 3) / 4;
    int number = 0;
    for (int b = 0; b < boards; ++b) {
        nlohmann::json board{{"type", "bt878-quad"}, {"bus", 2 + b}, {"slot", 0}, {"subsystem", "0x1440"}};
        for (int c = 0; c < 4; ++c) {
            nlohmann::json inputs = nlohmann::json::array();
            for (int i = 0; i < 4; ++i) {
                ++number;
                const std::string id = "cam" + std::to_string(number);
                // Phases spread over the frame, so cameras of one chip are out of step.
                cameras.push_back({{"id", id}, {"number", number}, {"phaseLines", (number * 97) % 625}});
                inputs.push_back(id);
            }
            board["chips"].push_back({{"inputs", inputs}});
        }
        pci.push_back(board);
    }
    return {{"comment", "test machine"}, {"cameras", cameras}, {"pci", pci}, {"serial", nlohmann::json::array()}};
}

// The description written to a file of its own, removed when the object goes.
class LargeMachineFile {
public:
    explicit LargeMachineFile(int chips)
        : path_(std::filesystem::temp_directory_path() /
                ("zel-machine-" + std::to_string(getpid()) + "-" + std::to_string(chips) + ".json")) {
        std::ofstream(path_) << largeMachine(chips).dump(1);
    }
    ~LargeMachineFile() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    LargeMachineFile(const LargeMachineFile&) = delete;
    LargeMachineFile& operator=(const LargeMachineFile&) = delete;
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

} // namespace zel::test
