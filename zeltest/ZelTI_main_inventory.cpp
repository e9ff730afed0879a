// The board inventory: one board per CapHub capture device in channel order, then the IP camera
// pseudo-board; Bt878 chips grouped into physical boards by their Plug and Play entries.
#include <algorithm>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

#include "caphub/CapHub.h"
#include "platform/os/windows_path.h"
#include "platform/registry/registry.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

const char* const kReportFile = "c:\\ZelBtConfig.txt";
const char* const kEnumKey = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\Bt878cap\\Enum";
// Ends in a backslash because the device path taken from an Enum value is appended to it directly.
const char* const kPciKey = "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Enum\\PCI\\";

// ChipTable columns.
enum { kRowBoard = 0, kRowOrdinal = 1, kRowGroup = 2, kRowChipModel = 3, kRowGroupModel = 4 };

// Characters [from, from + count) of a text, as far as the text goes.
std::string part(const std::string& s, size_t from, size_t count) {
    // The range check comes first because substr throws when the start lies past the end; a short
    // or empty path gives an empty text instead.
    return from < s.size() ? s.substr(from, count) : std::string();
}

// Pads on the left to five places, so 12 becomes three spaces and "12"; a longer number is kept
// whole and widens its column.
std::string field5(int v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 5 ? 5 - s.size() : 0, ' ') + s;
}

} // namespace

// Rebuilds BoardKind, BoardModel and ChipTable from the counts in DevCounts. Bt878 boards come
// first, so a board's index equals its chip ordinal in ChipTable. ReadRegistryCheckQ may then
// replace the model of chips that share a physical board, so it has to run after the table is
// filled.
void TMainFormT::ReadBtType() {
    std::fill(std::begin(BoardModel), std::end(BoardModel), 0);
    std::fill(std::begin(BoardKind), std::end(BoardKind), 0);
    // Counts from CapHub: never more capture boards than the window has places for beside the
    // IP pseudo-board.
    const int32_t found[4] = {DevCounts->BtFound, DevCounts->P7134Found, DevCounts->TW6801Found,
                              DevCounts->P7134nbFound};
    int b = 0;
    // The kinds are consecutive values from dfBt878 on, in the order of found. A negative count
    // adds nothing, and stopping at kMaxBoards - 1 leaves a place for the IP entry written after
    // the loop.
    for (int f = 0; f < 4; ++f)
        for (int k = 0; k < std::max(found[f], 0) && b < kMaxBoards - 1; ++k)
            BoardKind[b++] = dfBt878 + f;
    BoardKind[b] = dfIpCam;
    DevCounts->IpCamFound = 1;
    BoardCount = b + 1;
    // Each capture board counts as one channel and the IP pseudo-board as IpGroupCount: two
    // capture boards with IpGroupCount 4 give BoardCount 3 and 6 channels.
    CapChannelCount = BoardCount + IpGroupCount - 1;

    for (int i = 0; i < BoardCount; ++i) {
        switch (BoardKind[i]) {
        case dfBt878:
            // A negative result is stored as model 0.
            BoardModel[i] = std::max(DDLLGetModel(i), 0);
            break;
        case dfP7134:
            BoardModel[i] = kModelP7134;
            break;
        case dfTW6801:
            BoardModel[i] = kModelTW6801;
            break;
        case dfP7134nb:
            BoardModel[i] = kModelP7134nb;
            break;
        default:
            BoardModel[i] = kModelIpBoard;
            break;
        }
    }

    std::memset(ChipTable, 0, sizeof ChipTable);
    int chips = 0;
    for (int i = 0; i < BoardCount && chips < 32; ++i)
        if (BoardKind[i] == dfBt878) {
            ChipTable[chips][kRowBoard] = i;
            ChipTable[chips][kRowOrdinal] = chips;
            ChipTable[chips][kRowChipModel] = BoardModel[i];
            ++chips;
        }
    // With fewer than four chips the registry is not consulted: the group columns stay 0 and each
    // board keeps the model read for its own chip.
    if (chips >= 4) {
        const int32_t r = ReadRegistryCheckQ();
        if (r != 0)
            Application->MessageBox(std::to_string(r), "Ошибка", 0);
    }
}

// Returns 0, or a negative code: -4 when the Enum key can't be opened or another registry error
// gets through, -3 when its value names can't be listed, -5 when an entry has no path or no device
// key. ChipTable and BoardModel are changed only after the last of these exits, so a failure
// leaves them as ReadBtType filled them.
int32_t TMainFormT::ReadRegistryCheckQ() {
    Conf_Clear();
    int chips = 0;
    for (int i = 0; i < BoardCount; ++i)
        chips += BoardKind[i] == dfBt878;
    // ChipTable has 32 rows, the same limit ReadBtType keeps when filling it.
    chips = std::min(chips, 32);

    std::vector<std::string> X, P;
    std::vector<int> N;
    try {
        const std::optional<zel::reg::Key> en = zel::reg::Key::open(kEnumKey);
        if (!en)
            return -4;
        Conf_Write(std::string("1------ ") + kEnumKey);
        std::vector<std::string> names;
        try {
            names = en->valueNames();
        } catch (const zel::reg::Error&) {
            return -3;
        }
        // The numbered entries "0", "1", ...
        std::erase_if(names, [](const std::string& s) { return s.size() >= 3; });
        Conf_Write("asT asT4");
        for (const std::string& p : names) {
            std::string path;
            try {
                path = en->readString(p).value_or("");
            } catch (const zel::reg::Error&) {
            }
            // Drops the four characters "PCI\", which kPciKey already supplies. A value that could
            // not be read becomes an empty entry, which the loop over X turns into -5.
            X.push_back(part(path, 4, std::string::npos));
            Conf_Write(X.back());
        }
        Conf_Write(std::string("2------ ") + kPciKey);
        for (const std::string& x : X) {
            const std::optional<zel::reg::Key> dev = zel::reg::Key::open(std::string(kPciKey) + x);
            // The empty test matters because an empty x would name the PCI key itself, which can
            // open successfully.
            if (x.empty() || !dev)
                return -5;
            std::string driver;
            try {
                driver = dev->readString("Driver").value_or("");
            } catch (const zel::reg::Error&) {
            }
            // The Driver value ends in a four-digit instance number: a tail of "0003" gives 3.
            // Characters other than digits are skipped, and a missing value gives 0.
            const std::string d = driver.size() >= 4 ? driver.substr(driver.size() - 4) : driver;
            int n = 0;
            for (char ch : d)
                n = ch >= '0' && ch <= '9' ? n * 10 + (ch - '0') : n;
            N.push_back(n);
            // In a standard PCI device path the part up to and including the second
            // backslash-separated field's start takes 41 characters, so this is the beginning of
            // the instance identifier. Entries differing only after its twelfth character compare
            // equal.
            P.push_back(part(x, 41, 12));
            Conf_Write(P.back() + "  " + d);
        }
    } catch (const zel::reg::Error&) {
        return -4;
    }

    // Entries in the order of their driver instance numbers; a repeated number is passed over.
    const int t = static_cast<int>(X.size());
    // Holds indexes into X, N and P. For N = 3, 1, 3, 0 it becomes 3, 1, 0: the first of the two
    // entries numbered 3 is taken, and the second is never above previous again.
    std::vector<int> order;
    int previous = -1;
    for (int q = 0; q < t; ++q) {
        int best = -1;
        for (int p = 0; p < t; ++p)
            if (N[p] > previous && (best < 0 || N[p] < N[best]))
                best = p;
        if (best < 0)
            break;
        order.push_back(best);
        previous = N[best];
    }
    Conf_Write("3------ ");
    std::string line;
    for (int o : order)
        line += field5(o);
    Conf_Write(line);

    Conf_Write("4------ ");
    const int positions = static_cast<int>(order.size());
    std::vector<std::string> A(positions), B(positions);
    for (int q = 0; q < positions; ++q) {
        A[q] = P[order[q]];
        B[q] = part(X[order[q]], 24, 4);
        Conf_Write(A[q] + "  " + B[q]);
    }

    Conf_Write("5------ ");
    // Positions with equal A and B get the same number. Later passes overwrite earlier ones, so it
    // is the last matching position plus one: keys a, a, b give 2, 2, 3. No position keeps 0.
    std::vector<int> group(positions, 0);
    for (int q = 0; q < positions; ++q)
        for (int p = 0; p < positions; ++p)
            if (A[p] == A[q] && B[p] == B[q])
                group[p] = q + 1;
    line.clear();
    for (int g : group)
        line += field5(g);
    Conf_Write(line);

    // Only positions that stand for a chip found by CapHub have a row.
    const int rows = std::min(positions, chips);
    for (int q = 0; q < rows; ++q)
        ChipTable[q][kRowGroup] = group[q];
    // One chip reporting kModelKappa4 marks its whole group, including chips that reported another
    // model; the loop below carries that into BoardModel.
    for (int q = 0; q < rows; ++q)
        if (ChipTable[q][kRowChipModel] == kModelKappa4)
            for (int p = 0; p < rows; ++p)
                if (ChipTable[p][kRowGroup] == ChipTable[q][kRowGroup])
                    ChipTable[p][kRowGroupModel] = kModelKappa4;
    Conf_Write("6------ ");
    for (int q = 0; q < rows; ++q) {
        if (ChipTable[q][kRowGroupModel] == kModelKappa4)
            BoardModel[ChipTable[q][kRowBoard]] = kModelKappa4;
        Conf_Write(field5(ChipTable[q][kRowBoard]) + field5(ChipTable[q][kRowGroup]) +
                   field5(ChipTable[q][kRowChipModel]) + field5(ChipTable[q][kRowGroupModel]));
    }
    return 0;
}

// Does not look at ReportSwitch, so the report is emptied even when Conf_Write will add nothing to
// it.
void TMainFormT::Conf_Clear() {
    if (const auto file = zel::os::driveEntry(kReportFile, true))
        file->folder.writeFile(file->name, "");
}

// Here n is the index of the last character, not a length: n = 4 on "abcdefg" writes "abcde" and a
// newline. The one-argument form passes the full size, and the limit to text.size() absorbs the
// extra one.
void TMainFormT::Conf_Write(const std::string& text, int n) {
    if (!ReportSwitch)
        return;
    // Nothing is written unless the report already exists as a regular file, so Conf_Clear has to
    // come before the first line.
    const auto file = zel::os::driveEntry(kReportFile);
    if (!file || !file->folder.isRegularFile(file->name))
        return;
    // At most 255 bytes a line, never past the text.
    const size_t count = std::min({static_cast<size_t>(std::max(n + 1, 0)), text.size(), size_t(255)});
    const int fd = file->folder.openShared(file->name, 0644, true);
    if (fd < 0)
        return;
    zel::os::writeAll(fd, (text.substr(0, count) + '\n').data(), count + 1);
    ::close(fd);
}

} // namespace zeltest
