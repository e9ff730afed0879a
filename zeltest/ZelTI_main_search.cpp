// The hardware search of the main window ("Поиск нового оборудования"): internal watchdogs and
// switchers on the capture boards' own ports through CapHub, then switchers, digital-input boards
// and the WD board on the COM ports; the findings go into the configuration, which is stored at
// once.
#include <cstring>

#include "caphub/CapHub.h"
#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/Pause.h"
#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

constexpr int kProbeFlagsWord = 31;
constexpr int kMaxComSwitchers = 4; // COM switchers are recorded in switcher entries 1..4 only
constexpr int kMarkedPorts = 16;
constexpr int kDiPorts = 8;
constexpr int kWdPorts = 28;

} // namespace

void TMainFormT::setStatusText(const std::string& text) {
    // Once the user closed the window during the search, the bar keeps saying why it stays.
    StatusBar->SimpleText = CloseAfterSearch ? kCloseAfterSearchText : text;
    // The loop serves the window only in the search's pauses: each step shows at once.
    StatusBar->Update();
}

bool TMainFormT::probeCandidate(int board) const {
    return board >= 0 && board < BoardCount && BoardModel[board] != kModelIpBoard &&
           BoardI2cState[board] == 1;
}

// ---- board probes -------------------------------------------------------------------------------

void TMainFormT::StateProbe() {
    for (int b = 0; b < BoardCount && b < kMaxBoards; ++b) {
        // Only Bt878 boards have an I2C bus and report what did not acknowledge; the other
        // families' status has no such word, so they are never candidates.
        if (BoardModel[b] == kModelIpBoard || BoardKind[b] != dfBt878)
            continue;
        DDLLDigInit(b, 2, 0, 4, 0, 0);
        ClockPause(100);
        ProbeStatus[kProbeFlagsWord] = -1;
        const int32_t r = DDLLGetStatus(b, ProbeStatus);
        DDLLDigInit(b, 0, 0, 0, 0, 0);
        // A status that did not come tells nothing about the board.
        BoardI2cState[b] = r == 0 ? ProbeStatus[kProbeFlagsWord] : -1;
    }
}

void TMainFormT::InternalWdProbe() {
    for (int b = 0; b < BoardCount && b < kMaxBoards; ++b) {
        if (!probeCandidate(b))
            continue;
        int32_t line = -1;
        if (DDLLI2C_OFF(b, &line) == 0 && line == 0)
            WdIntFound[b] = static_cast<uint8_t>(((b + 1) & 0x1F) | 0x80);
    }
}

void TMainFormT::PreFind(int board) {
    static const uint8_t low[4] = {0, 0, 0, 1}, high[4] = {0, 0, 0, 3};
    for (int i = 0; i < 16; ++i) {
        int32_t word = 0;
        DDLLI2C(board, 4, low, &word);
        ClockPause(1);
        DDLLI2C(board, 4, high, &word);
        ClockPause(1);
    }
}

int TMainFormT::boardSwitcherProbe(int entry, int mode, std::initializer_list<ProbeDecision> decisions) {
    for (int b = 0; b < BoardCount && b < kMaxBoards; ++b) {
        if (!probeCandidate(b))
            continue;
        PreFind(b);
        DDLLDigInit(b, mode, 0, 4, 0, 0);
        ClockPause(100);
        ProbeStatus[kProbeFlagsWord] = -1;
        const int32_t r = DDLLGetStatus(b, ProbeStatus);
        DDLLDigInit(b, 0, 0, 0, 0, 0);
        if (r != 0)
            continue;
        const int32_t w = ProbeStatus[kProbeFlagsWord];
        for (const ProbeDecision& d : decisions) {
            if (w != d.flags)
                continue;
            // The switcher table has six entries; a seventh switcher is not recorded.
            if (entry >= 0 && entry < kMaxSwitchers) {
                KmsFoundType[entry] = d.type;
                KmsFoundPort[entry] = b + 1;
                ++entry;
            }
            BoardI2cState[b] = 2;
            break;
        }
    }
    return entry;
}

int TMainFormT::FindN2e(int entry) {
    return boardSwitcherProbe(entry, 11, {{0, 313}});
}

int TMainFormT::FindN8e(int entry) {
    return boardSwitcherProbe(entry, 17, {{0, 925}});
}

int TMainFormT::FindN2(int entry) {
    return boardSwitcherProbe(entry, 7, {{12, 212}, {14, 206}});
}

int TMainFormT::Find248(int entry) {
    return boardSwitcherProbe(entry, 7, {{0, 824}, {8, 816}});
}

// ---- COM port searches --------------------------------------------------------------------------

bool TMainFormT::ReadComs(int entry) {
    std::fill(std::begin(ComPortMark), std::end(ComPortMark), 0);
    bool any = false;
    for (int p = 0; p < kMarkedPorts; ++p) {
        const std::string searching = "        Поиск коммутатора на Com" + std::to_string(p + 1);
        setStatusText(searching);
        ClockPause(1);
        auto record = [&](int type) {
            ComPortMark[p] = 1;
            if (entry < kMaxComSwitchers) {
                KmsFoundType[entry] = type;
                KmsFoundPort[entry] = p + 1;
                ++entry;
            }
        };
        if (const int type = AskNx4Switcher(p); type > 0)
            record(type);
        if (ComPortMark[p] == 0) {
            setStatusText(searching);
            if (const int type = AskOldSwitcher(p); type > 0)
                record(type);
        }
        // The "H" of "Hа" is a Latin letter, as the program has always shown it.
        setStatusText("        Hа Com" + std::to_string(p + 1) +
                      (ComPortMark[p] ? "  обнаружен коммутатор " : "  коммутатор не обнаружен"));
        any = any || ComPortMark[p] != 0;
        ClockPause(200);
    }
    return any;
}

bool TMainFormT::ReadComsDIB() {
    std::memset(DibFound, 0, sizeof DibFound);
    int d = 0;
    for (int p = 0; p < kDiPorts; ++p) {
        // Four records: once they are full no further port is asked.
        if (d >= kMaxDiBoards)
            break;
        if (ComPortMark[p] != 0)
            continue;
        setStatusText("        Поиск Платы Цифровых Входов  на Сом" + std::to_string(p + 1));
        ClockPause(10);
        uint8_t codes[4];
        const int groups = AskDiBoard(p, codes);
        if (groups < 0)
            continue;
        for (int g = 0; g < 4; ++g) {
            if (codes[g] == 0)
                continue;
            ComPortMark[p] = 2;
            DibFound[d][0] = static_cast<uint8_t>(p + 1);
            ++DibFound[d][1];
            DibFound[d][2 + g] = codes[g];
        }
        if (DibFound[d][0] != 0)
            ++d;
        setStatusText("");
    }
    for (int p = 0; p < kDiPorts; ++p)
        if (ComPortMark[p] == 2)
            return true;
    return false;
}

int TMainFormT::ReadComWD() {
    for (int p = 0; p < kWdPorts; ++p) {
        if (p < kMarkedPorts && ComPortMark[p] != 0)
            continue;
        setStatusText("        Поиск Платы WD  на Сом" + std::to_string(p + 1));
        ClockPause(20);
        if (AskWdBoard(p))
            return p;
        ClockPause(20);
        setStatusText("");
    }
    return -1;
}

// ---- the search ---------------------------------------------------------------------------------

// A close of the window that came after the last pause still waits in the window system's queue;
// the final box would refuse it. Taken now it reaches FormClose during the search, and the window
// closes once the search is done; the user's other input of that moment is dropped.
void TMainFormT::takeQueuedClose() {
    Application->ServeWindows();
}

void TMainFormT::TestBtnClick(TObject* Sender) {
    {
        // The search holds the loop for about half a minute: its pauses serve the window, which
        // takes no input meanwhile.
        const TApplication::Busy busy(*Application);
        SearchRunning = 1;
        Search(Sender);
        SearchRunning = 0;
    }
    if (CloseAfterSearch) {
        CloseAfterSearch = 0;
        Close();
    }
}

void TMainFormT::Search(TObject*) {
    HwConfigRec& c = *HwConfig;
    MainButtons(0, 0, 0, 0, 0, -1, 0, 0, 0);
    std::fill(std::begin(KmsFoundType), std::end(KmsFoundType), 0);
    std::fill(std::begin(KmsFoundPort), std::end(KmsFoundPort), 0);

    // A notebook whose only capture board is the card (beside the IP pseudo-board) has nothing
    // to search: its tables keep what they held.
    const bool notebookOnly = BoardCount == 2 && BoardModel[0] == kModelP7134nb;
    if (!notebookOnly) {
        std::fill(std::begin(BoardI2cState), std::end(BoardI2cState), 0);
        StateProbe();
        setStatusText("        Поиск WD, ждите . . . ");
        Application->ServeWindows();
        ClockPause(2);
        std::fill(std::begin(WdIntFound), std::end(WdIntFound), 0);
        InternalWdProbe();
        setStatusText("        Поиск коммутаторов, ждите . . . ");
        Application->ServeWindows();
        int entry = FindN2e(0);
        entry = FindN8e(entry);
        entry = FindN2(entry);
        entry = Find248(entry);
        ReadComs(entry);
        ReadComsDIB();
        const int wd = ReadComWD();
        WdFoundPort = wd >= 0 ? wd + 1 : 0;
    }

    std::memset(c.KommTable, 0, sizeof c.KommTable);
    for (int i = 0; i < kMaxSwitchers; ++i) {
        const int family = KmsFoundType[i] / 100;
        const int board = KmsFoundPort[i];
        if ((family == 2 || family == 3 || family == 8 || family == 9) && board >= 1 && board <= kMaxBoards) {
            c.Kms[i].Link[0] = board * 10 + 1;
            c.Bls[board - 1].Link[0] = (i + 1) * 10 + 1;
        }
    }
    Def1part();
    std::memset(c.Rele2e, 0, sizeof c.Rele2e);
    Init2part();
    Def3part();
    TestButtons(0);
    StoredKept = 0; // the search's result is the user's new configuration
    WriteRegistry();
    takeQueuedClose();
    initMForm();
    setStatusText("");
    Application->MessageBox("Поиск оборудования закончен", "Сообщение",
                            zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONINFORMATION);
    MainButtons(1, 0, 1, 1, 1, c.KmsShown != 0 ? 1 : -1, 1, 1, 0);
}

} // namespace zeltest
