#pragma once
// A driver package description (INF file): sections of lines, each line an optional key and a list
// of comma-separated values, read the way the system's setup functions read them.
//
// Text: UTF-16 (little or big endian, with its byte-order mark), UTF-8 with or without its mark;
// text that is not UTF-8 is taken as Latin-1. ';' starts a comment outside quotes; a '\'
// at the end of a line continues it; "" inside quotes is one quote character; %name% is replaced
// from [Strings] (%% is one percent sign) and a name that [Strings] lacks stays as it stands.
// Section and key names match without regard to case. A line longer than kMaxLineChars, as read or
// once its strings are substituted, is refused: it is dropped and the file counts as damaged.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zel::setup {

struct InfLine {
    std::string key;                 // empty when the line has no '='
    std::vector<std::string> values; // substituted, unquoted, trimmed
};

struct InfSection {
    std::string name;
    std::vector<InfLine> lines;
};

// One device a package installs: a line of a model section.
struct InfModel {
    std::string description;
    std::string installSection; // as the model line names it (undecorated)
    std::vector<std::string> hardwareIds;
};

struct InfFileCopy {
    std::string targetFolder; // Windows path ("C:\WINDOWS\system32\drivers")
    std::string targetName;
    std::string sourceName;
};

struct InfService {
    std::string name;
    uint32_t type = 1, start = 3, errorControl = 1;
    std::string binary; // Windows path of the module
};

// The longest line the system's setup functions read (their string limit).
inline constexpr size_t kMaxLineChars = 4096;

class InfFile {
  public:
    // Parses a whole file's bytes. Never throws: text that makes no sense yields fewer lines.
    static InfFile parse(std::span<const uint8_t> bytes);
    static InfFile parseText(const std::string& utf8);

    const std::vector<InfSection>& sections() const { return sections_; }
    // Lines refused for their length; the setup functions refuse such a file as a whole.
    size_t refusedLines() const { return refusedLines_; }
    const InfSection* section(const std::string& name) const;
    // The first value of `key` in `section`, substituted; nullopt when either is missing.
    std::optional<std::string> value(const std::string& section, const std::string& key) const;

    // [Version] Provider; empty when absent.
    std::string provider() const;
    // Every model line of every model section [Manufacturer] names, with its decorations
    // ("Models", "Models.NTx86", ...), in file order.
    std::vector<InfModel> models() const;
    // The model that lists this hardware id (without regard to case), if any.
    std::optional<InfModel> modelFor(const std::string& hardwareId) const;
    // The install section that applies on this system: "<s>.NTx86", "<s>.NT" or "<s>", the first
    // that exists; empty when none does.
    std::string installSectionFor(const std::string& undecorated) const;
    // Files the install section copies (CopyFiles, with DestinationDirs), and the services its
    // ".Services" section adds. `windowsFolder` is the system's Windows folder ("C:\WINDOWS").
    // nullopt when a CopyFiles entry names a section the file lacks or a folder this system does
    // not know: the package cannot be installed as it stands.
    std::optional<std::vector<InfFileCopy>> fileCopies(const std::string& installSection,
                                                       const std::string& windowsFolder) const;
    std::vector<InfService> services(const std::string& installSection,
                                     const std::string& windowsFolder) const;

  private:
    std::string destinationFolder(const std::string& copySection, const std::string& windowsFolder) const;

    std::vector<InfSection> sections_;
    std::unordered_map<std::string, size_t> index_; // lower-case name -> position in sections_
    size_t refusedLines_ = 0;
};

// Lower-cases ASCII letters only (names in INF files and device ids are ASCII).
std::string asciiLower(std::string s);
bool equalsNoCase(const std::string& a, const std::string& b);
// Replaces %NN% directory ids (10 Windows, 11 system32, 12 drivers, 17 inf) in a path.
std::string expandDirIds(const std::string& path, const std::string& windowsFolder);

} // namespace zel::setup
