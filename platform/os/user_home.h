#pragma once
// The folder of the user who runs the program: where the user's own data lives by default.
#include <filesystem>

namespace zel::os {

// $HOME, else the home folder of the effective user's entry in the password database (a service, a
// scheduled job or `env -i` runs without HOME); empty when neither names one. A relative HOME is
// taken from the current folder, as the shell would. *fromPasswordDatabase says where it came from:
// a home the database names is the system's to make, never the program's.
std::filesystem::path userHome(bool* fromPasswordDatabase = nullptr);

} // namespace zel::os
