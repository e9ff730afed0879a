#include "platform/setup/delete_batch.h"

#include "platform/setup/inf_file.h"
#include "platform/setup/machine_files.h"
#include "platform/setup/setup_world.h"

#include <sstream>

namespace zel::setup {
namespace {

// The words of a line; a quoted word keeps its blanks.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if ((c == ' ' || c == '\t' || c == '\r') && !quoted) {
            if (any)
                out.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        out.push_back(word);
    return out;
}

// The files removed; -1 for a line not carried out, with the system's error code in *error and its
// words in *refusal where it refused it.
int deleteMatching(const std::string& windowsPath, uint32_t* error, std::string* refusal) {
    const size_t cut = windowsPath.find_last_of("\\/");
    if (cut == std::string::npos)
        return -1;
    const std::string pattern = windowsPath.substr(cut + 1);
    // Held open from here on: a link swapped in for the folder later changes nothing.
    bool missing = false;
    const auto folder = MachineFolder::open(windowsPath.substr(0, cut), false, &missing);
    if (pattern.empty())
        return -1;
    if (!folder)
        return missing ? 0 : -1; // no such folder: nothing to delete; a link on the way: not carried out
    // The system's folders are closed to a user without rights, and to one whose rights cannot be
    // read.
    if (folder->inWindowsFolder())
        if (const uint32_t refused = administratorRefusal(); refused != ERROR_SUCCESS) {
            *error = refused;
            *refusal = lastSetupDetail();
            return -1;
        }
    int n = 0;
    for (const std::string& name : folder->matchingNames(pattern))
        if (folder->removeFile(name))
            ++n;
    return n;
}

} // namespace

BatchRun runDeleteBatch(const std::string& batchPath) {
    BatchRun run;
    const size_t cut = batchPath.find_last_of("\\/");
    const auto folder =
        cut == std::string::npos ? std::nullopt : MachineFolder::open(batchPath.substr(0, cut));
    const auto text = folder ? folder->readFile(batchPath.substr(cut + 1), size_t(1) << 20) : std::nullopt;
    if (!text)
        return run;
    run.started = true;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto w = words(line);
        if (w.empty())
            continue;
        size_t i = 1;
        while (i < w.size() && (equalsNoCase(w[i], "/q") || equalsNoCase(w[i], "/f")))
            ++i;
        uint32_t error = 0;
        std::string why;
        const int n =
            equalsNoCase(w[0], "del") && i + 1 == w.size() ? deleteMatching(w[i], &error, &why) : -1;
        if (run.error == 0 && error != 0)
            run.error = error, run.refusal = why;
        if (n < 0)
            ++run.skipped;
        else
            run.deleted += n;
    }
    return run;
}

} // namespace zel::setup
