// The configuration model: the channel table and the derived fields from the boards, switchers,
// links, camera counts and search results.
#include <algorithm>
#include <cstring>

#include "zeltest/ZelTI_main.h"

namespace zeltest {

namespace {

// The switcher (1..6) behind a link value, 0 when the value names none.
int switcherOf(int32_t link) {
    // The tens of a link are the switcher and the units its output: 31 is output 1 of switcher 3.
    // A value such as 71 names a switcher beyond the sixth and gives 0.
    const int s = link / 10;
    return link > 0 && s >= 1 && s <= kMaxSwitchers ? s : 0;
}

// The board (1..28) behind a link value, 0 when the value names none.
int boardOf(int32_t link) {
    // Same coding seen from the switcher's side: 281 gives board 28, 291 gives 0.
    const int b = link / 10;
    return link > 0 && b >= 1 && b <= kMaxBoards ? b : 0;
}

// Families 2 and 8 share code 5. Code 6 stands for family 3 among the families listed here, and
// Def1part looks for it when it renumbers link chains. Any family not listed passes through as its
// own number, cut to a byte.
uint8_t switcherCode(int family) {
    switch (family) {
    case 2:
        return 5;
    case 3:
        return 6;
    case 8:
        return 5;
    case 9:
        return 21;
    default:
        return static_cast<uint8_t>(family);
    }
}

} // namespace

// Gives 0 for no board, 2 for a board without a switcher, -1 for a board on a switcher output
// other than 1, and otherwise the zero-based switcher times ten plus 1. Link 31 gives 21, so
// callers get the switcher index back as 21 / 10 = 2. The units digit 1 keeps these values apart
// from the plain 2.
int TMainFormT::boardLinkKindNow(int b) const {
    const HwConfigRec& c = *HwConfig;
    if (c.Bls[b].Model == 0)
        return 0;
    const int32_t link = c.Bls[b].Link[0];
    const int s = switcherOf(link);
    if (s == 0)
        return 2;
    return link % 10 == 1 ? (s - 1) * 10 + 1 : -1;
}

// Counts the switchers by the hundreds of their type and refills the selector from the counts.
// Types outside families 2, 3, 4, 8 and 9, such as 100, get no item. With no item the index must
// be -1, otherwise the first item is selected.
void TMainFormT::rebuildSwitcherChoice() {
    HwConfigRec& c = *HwConfig;
    c.KmsFam4 = 0;
    c.KmsCnt2 = c.KmsCnt3 = c.KmsCnt8 = c.KmsCnt9 = 0;
    for (int s = 0; s < kMaxSwitchers; ++s) {
        switch (c.Kms[s].Type / 100) {
        case 2:
            ++c.KmsCnt2;
            break;
        case 3:
            ++c.KmsCnt3;
            break;
        case 4:
            // Holds a switcher number, not a count: with several family-4 entries the last one
            // wins, and KmsShown grows by one at most.
            c.KmsFam4 = s + 1;
            break;
        case 8:
            ++c.KmsCnt8;
            break;
        case 9:
            ++c.KmsCnt9;
            break;
        default:
            break;
        }
    }
    const int counted = c.KmsCnt2 + c.KmsCnt3 + c.KmsCnt8 + c.KmsCnt9;
    c.KmsShown = counted + (c.KmsFam4 != 0 ? 1 : 0);
    rgSelKom->Items.clear();
    if (c.KmsShown == 0) {
        rgSelKom->Columns = 0;
        rgSelKom->ItemIndex = -1;
        return;
    }
    rgSelKom->Columns = c.KmsShown;
    for (int i = 1; i <= counted; ++i)
        rgSelKom->Items.push_back(std::to_string(i));
    if (c.KmsFam4 != 0)
        rgSelKom->Items.push_back(std::to_string(c.KmsFam4));
    rgSelKom->ItemIndex = 0;
}

// Splits the type into hundreds and remainder: 313 becomes family 3, model 13. Type 100 is kept
// whole as model 100, which no remainder can reach, and gets a family of its own per entry: 5, 15,
// up to 55.
void TMainFormT::switcherModelsAndFamilies() {
    HwConfigRec& c = *HwConfig;
    for (int s = 0; s < kMaxSwitchers; ++s) {
        const int32_t type = c.Kms[s].Type;
        c.KmsModel[s] = type == 100 ? 100 : type % 100;
        c.KmsFamily[s] = c.KmsModel[s] == 100 ? s * 10 + 5 : type / 100;
    }
}

// Byte 0 of a record is its COM port, and 0 marks an unused record whose sums stay 0. Bytes 2 to 5
// hold the four group codes. Codes 3, 0, 0, 0 give 3 in DibSumKinds and 8 + 11 + 11 + 11 = 41 in
// DibSumRest, so an empty group still adds 11 to the rest.
void TMainFormT::diBoardSums() {
    HwConfigRec& c = *HwConfig;
    c.DibCount = 0;
    for (int k = 0; k < kMaxDiBoards; ++k) {
        c.DibSumKinds[k] = c.DibSumRest[k] = 0;
        if (c.Dib[k][0] == 0)
            continue;
        ++c.DibCount;
        for (int m = 0; m < 4; ++m) {
            c.DibSumKinds[k] += c.Dib[k][2 + m];
            c.DibSumRest[k] += 11 - c.Dib[k][2 + m];
        }
    }
}

// Resets links, findings and channels while the board models stay. Mode 0 also drops the switcher
// types and what is derived from them; any other mode keeps the types, so their derived fields are
// computed again instead of zeroed.
void TMainFormT::Clear1part(int mode) {
    HwConfigRec& c = *HwConfig;
    // A record is 32 bytes: 8 zero bytes, then 24 bytes of 0xAA. The registry default for "DIBs"
    // has the same pattern, so both must change together.
    auto clearBoard = [](uint8_t* block) {
        std::memset(block, 0, 8);
        std::memset(block + 8, 0xAA, 24);
    };
    for (int k = 0; k < kMaxDiBoards; ++k) {
        clearBoard(c.Dib[k]);
        clearBoard(DibFound[k]);
    }
    clearBoard(c.DibWd);
    c.DibCount = 0;
    std::fill(std::begin(c.DibSumKinds), std::end(c.DibSumKinds), 0);
    std::fill(std::begin(c.DibSumRest), std::end(c.DibSumRest), 0);

    c.WdOn = 0;
    std::memset(c.WdInt, 0, sizeof c.WdInt);
    std::memset(c.WdInt2, 0, sizeof c.WdInt2);
    WdFoundPort = 0;

    for (BlsRec& r : c.Bls)
        std::fill(std::begin(r.Link), std::end(r.Link), 0);
    std::memset(c.KommTable, 0, sizeof c.KommTable);
    for (KmsRec& r : c.Kms) {
        if (mode == 0)
            r.Type = 0;
        std::fill(std::begin(r.Link), std::end(r.Link), 0);
        r.ComPort = 0;
    }

    // Each capture board starts again with one camera. Its entry sits at the board's own index, so
    // a missing board leaves a gap here, unlike the packed table that Def1part builds.
    std::memset(c.Chan, 0, sizeof c.Chan);
    int total = 0;
    for (int b = 0; b < kMaxBoards; ++b) {
        const int32_t model = c.Bls[b].Model;
        if (model != 0 && model != kModelIpBoard) {
            c.Chan[b].Board = static_cast<uint8_t>(b + 1);
            c.Chan[b].Kind = static_cast<uint8_t>(model);
            c.BoardCams[b] = 1;
        } else {
            c.BoardCams[b] = 0;
        }
        total += c.BoardCams[b];
    }
    c.IpCamTotal = 0;
    std::memset(c.IpCamAddr, 0, sizeof c.IpCamAddr);
    // With ChanBNC 1 and three capture boards this is 1 + 3 - 1 = 3. The lower bound keeps it from
    // going negative when both are 0.
    c.ChanLast = std::max(c.ChanBNC + total - 1, 0);

    std::memset(c.KmsOutUsed, 0, sizeof c.KmsOutUsed);
    std::memset(c.KmsOutThird, 0, sizeof c.KmsOutThird);
    if (mode == 0) {
        c.KmsCnt2 = c.KmsCnt3 = c.KmsCnt8 = c.KmsCnt9 = c.KmsFam4 = c.KmsShown = 0;
        rgSelKom->ItemIndex = -1;
        std::memset(c.Rele2e, 0, sizeof c.Rele2e);
        std::fill(std::begin(c.KmsIs100), std::end(c.KmsIs100), 0);
    } else {
        rebuildSwitcherChoice();
        for (int s = 0; s < kMaxSwitchers; ++s)
            c.KmsIs100[s] = c.Kms[s].Type == 100;
    }

    for (int b = 0; b < kMaxBoards; ++b)
        c.BlsModel[b] = c.Bls[b].Model;
    if (mode == 0) {
        std::fill(std::begin(c.KmsModel), std::end(c.KmsModel), 0);
        std::fill(std::begin(c.KmsFamily), std::end(c.KmsFamily), 0);
    } else {
        switcherModelsAndFamilies();
    }
    std::memset(c.Tele, 0, sizeof c.Tele);
}

// Derives the counts from tables that are already filled, so the channel, board and switcher
// records must be in place before the call. The tables themselves are not changed.
void TMainFormT::Init1part() {
    HwConfigRec& c = *HwConfig;
    std::memset(c.IpCamAddr, 0, sizeof c.IpCamAddr);
    c.ChanLast = std::max(c.ChanBNC - 1, 0);
    c.IpCamTotal = 0;
    for (const ChanRec& e : c.Chan) {
        if (e.Board != 0)
            ++c.ChanLast;
        if (e.Kind == kChanKindIpCam) {
            // The count goes on past the limit, but addresses are stored only while there is room
            // in the array.
            if (c.IpCamTotal < kMaxIpCams) {
                // The address is taken as the four raw bytes from offset 3 of the entry, so this
                // depends on the layout of ChanRec.
                const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&e);
                std::memcpy(c.IpCamAddr[c.IpCamTotal], bytes + 3, 4);
            }
            ++c.IpCamTotal;
        }
    }
    for (int b = 0; b < kMaxBoards; ++b) {
        c.BoardCams[b] = 0;
        for (const ChanRec& e : c.Chan)
            c.BoardCams[b] += e.Board == b + 1;
    }
    rebuildSwitcherChoice();
    for (int s = 0; s < kMaxSwitchers; ++s)
        c.KmsIs100[s] = c.Kms[s].Type == 100;
    std::memset(c.KmsOutCams, 0, sizeof c.KmsOutCams);
    std::memset(c.KmsOutUsed, 0, sizeof c.KmsOutUsed);
    std::memset(c.KmsOutThird, 0, sizeof c.KmsOutThird);
    for (int b = 0; b < kMaxBoards; ++b)
        c.BlsModel[b] = c.Bls[b].Model;
    switcherModelsAndFamilies();
    diBoardSums();
}

// Takes over the findings of the search, then builds the channel table in passes that rely on each
// other: packed entries first, then extra boards, switcher data, chain numbers, and IP cameras at
// the end. The links of boards and switchers and the camera counts must be set before, as Search
// does with the links.
void TMainFormT::Def1part() {
    HwConfigRec& c = *HwConfig;
    ValuesFromScr();

    // Six bytes are what ReadComsDIB fills: port, number of groups and four codes. The rest of
    // each stored record keeps its content.
    for (int k = 0; k < kMaxDiBoards; ++k)
        std::memcpy(c.Dib[k], DibFound[k], 6);
    diBoardSums();

    // WdFoundPort counts from 1, with 0 for no board found. A found board gets fresh settings and
    // starts switched off, whatever the check box said; otherwise the check box decides.
    if (WdFoundPort != 0) {
        const uint8_t settings[8] = {static_cast<uint8_t>(WdFoundPort), 1, 8, 0, 0, 0, 8, 0};
        std::memcpy(c.DibWd, settings, 8);
        cbWD->Checked = false;
        c.WdOn = 0;
    } else {
        std::memset(c.DibWd, 0, 8);
        c.WdOn = cbWD->Checked ? 1 : 0;
    }

    for (int b = 0; b < kMaxBoards; ++b)
        if (WdIntFound[b] != 0) {
            // A board without a new mark keeps the one it had. The finding is cleared once used,
            // so a later call does not apply it again.
            WdMark(c, b) = WdIntFound[b];
            WdIntFound[b] = 0;
        }

    for (int s = 0; s < kMaxSwitchers; ++s) {
        // Entries without a finding are overwritten with 0 as well, so a switcher that was not
        // found again leaves the configuration.
        c.Kms[s].Type = KmsFoundType[s];
        c.Kms[s].ComPort = KmsFoundPort[s];
    }
    rebuildSwitcherChoice();

    // The channel table, packed from entry 0; nothing is written past its 128 entries.
    std::memset(c.Chan, 0, sizeof c.Chan);
    int p = 0;
    for (int b = 0; b < kMaxBoards; ++b) {
        const int32_t model = c.Bls[b].Model;
        // Boards without a switcher or on output 1 get entries of their own. Those on output 2 or
        // higher are left out, as their cameras are those of the main board.
        if (model == 0 || model == kModelIpBoard || c.Bls[b].Link[0] % 10 >= 2)
            continue;
        for (int k = 0; k < std::max(c.BoardCams[b], 0) && p < kChanRecCount; ++k, ++p) {
            c.Chan[p].Board = static_cast<uint8_t>(b + 1);
            c.Chan[p].Kind = static_cast<uint8_t>(model);
            c.Chan[p].Input = static_cast<uint8_t>(k);
        }
    }
    // Boards on outputs 2..4 are named in the entries of the switcher's main board.
    for (int b = 0; b < kMaxBoards; ++b) {
        const int32_t link = c.Bls[b].Link[0];
        const int o = link % 10;
        const int s = switcherOf(link);
        if (c.Bls[b].Model == kModelIpBoard || o < 2 || o > 4 || s == 0)
            continue;
        // The main board is the one the switcher's own first link names. If board 5 has link 12
        // and switcher 1 links to 31, all entries of board 3 get OutBoard[0] = 5.
        const int m = boardOf(c.Kms[s - 1].Link[0]);
        if (m >= 1 && c.BoardCams[m - 1] != 0)
            for (ChanRec& e : c.Chan)
                if (e.Board == m)
                    e.OutBoard[o - 2] = static_cast<uint8_t>(b + 1);
    }
    // Entries of a switcher's main board.
    for (ChanRec& e : c.Chan) {
        if (e.Board < 1 || e.Board > kMaxBoards)
            continue;
        const int32_t link = c.Bls[e.Board - 1].Link[0];
        const int s = switcherOf(link);
        if (s == 0 || link % 10 != 1)
            continue;
        const int family = c.Kms[s - 1].Type / 100;
        // For a switched camera the switcher's port replaces the board model written in the first
        // pass.
        e.Kind = static_cast<uint8_t>(c.Kms[s - 1].ComPort);
        e.SwState = switcherCode(family);
        if (family == 2 || family == 3 || family == 8 || family == 9)
            e.SwLink = static_cast<uint8_t>(s);
    }
    // Link chains: each run of family-3 entries is renumbered by its switcher's unit table, and
    // never beyond the run.
    for (int start = 0; start < kChanRecCount;) {
        const ChanRec& head = c.Chan[start];
        if (head.SwState != 6 || head.SwLink < 1 || head.SwLink > kMaxSwitchers) {
            ++start;
            continue;
        }
        int end = start;
        while (end < kChanRecCount && c.Chan[end].SwState == 6 && c.Chan[end].SwLink == head.SwLink)
            ++end;
        // Taken before the renumbering, because model 13 clears SwLink in the entries, the head of
        // the run included.
        const int s = head.SwLink - 1;
        const int model = c.Kms[s].Type % 100;
        int cursor = start;
        // KommTable holds the number of cameras per unit. When the units add up to less than the
        // run, the remaining entries keep their input numbers; a table of zeros changes nothing.
        for (int u = 0; u < 16 && cursor < end; ++u)
            for (int cam = 0; cam < c.KommTable[s][u] && cursor < end; ++cam, ++cursor) {
                ChanRec& e = c.Chan[cursor];
                // The unit goes above the camera number, from bit 4 for model 14 and from bit 3
                // otherwise. Unit 2, camera 5 gives 0x25 for model 14 and 0x15 for the others.
                e.Input =
                    static_cast<uint8_t>(model == 14 ? (((u << 4) & 0x70) | cam) : (((u << 3) & 0x78) | cam));
                if (model == 13)
                    e.SwLink = 0;
            }
        start = end;
    }
    // IP cameras after everything else.
    int ipBoard = -1;
    // If several records carry the IP model, the last one is used.
    for (int b = 0; b < kMaxBoards; ++b)
        if (c.Bls[b].Model == kModelIpBoard)
            ipBoard = b;
    c.IpCamTotal = ipBoard >= 0 ? std::clamp(c.BoardCams[ipBoard], 0, kMaxIpCams) : 0;
    if (ipBoard >= 0 && c.IpCamTotal != 0) {
        int first = 0;
        // The table is packed, so the first entry without a board is the end of the capture
        // cameras.
        while (first < kChanRecCount && c.Chan[first].Board != 0)
            ++first;
        int k = 0;
        for (; k < c.IpCamTotal && first + k < kChanRecCount; ++k) {
            ChanRec& e = c.Chan[first + k];
            e.Board = static_cast<uint8_t>(ipBoard + 1);
            e.Kind = kChanKindIpCam;
            e.Input = static_cast<uint8_t>(k);
        }
        // The total is lowered to what fitted: with 120 entries taken, no more than 8 IP cameras
        // are counted.
        c.IpCamTotal = k;
    }
    for (int b = 0; b < kMaxBoards; ++b)
        c.BlsModel[b] = c.Bls[b].Model;
    switcherModelsAndFamilies();
}

// Sets the camera limits and counts for the present links and records each board's link kind.
// Def2part compares against that record, so this has to run first.
void TMainFormT::Init2part() {
    HwConfigRec& c = *HwConfig;
    for (int s = 0; s < kMaxSwitchers; ++s) {
        const int32_t type = c.Kms[s].Type;
        // Family 3 may carry 128 cameras; for the others the model is the limit, so 824 gives 24.
        // A remainder of 0, as in type 100, means 100.
        if (type == 0)
            c.KmsCamMax[s] = 1;
        else if (type / 100 == 3)
            c.KmsCamMax[s] = 128;
        else
            c.KmsCamMax[s] = type % 100 == 0 ? 100 : type % 100;
        const int m = boardOf(c.Kms[s].Link[0]);
        c.KmsCams[s] = type != 0 && m != 0 ? c.BoardCams[m - 1] : 1;
    }
    for (int b = 0; b < kMaxBoards; ++b) {
        const int kind = boardLinkKindNow(b);
        c.BoardLinkKind[b] = kind;
        if (kind == 0) {
            c.BoardCamMaxOwn[b] = 1, c.BoardCamMax[b] = 1, c.BoardCamSaved[b] = 0, c.BoardCamSpin[b] = 0;
        } else if (kind == 2) {
            c.BoardCamMaxOwn[b] = 4, c.BoardCamMax[b] = 4;
            c.BoardCamSaved[b] = c.BoardCamSpin[b] = c.BoardCams[b];
        } else if (kind > 0) {
            // The board shows the switcher's camera count, and its own count to return to later is
            // set to 1.
            const int s = kind / 10;
            c.BoardCamMax[b] = c.KmsCamMax[s];
            c.BoardCamMaxOwn[b] = 4;
            c.KmsCams[s] = c.BoardCams[b];
            c.BoardCamSpin[b] = c.BoardCams[b];
            c.BoardCamSaved[b] = 1;
        } else {
            c.BoardCamMaxOwn[b] = 4, c.BoardCamMax[b] = 4, c.BoardCamSaved[b] = 0, c.BoardCamSpin[b] = 0;
        }
    }
}

// Moves camera counts when a link has changed since the last call. A board with 2 cameras put on
// output 1 of switcher 1, which has 8, saves its 2 and shows 8. Taken off again, the shown count
// goes back to KmsCams[0] and the 2 returns. Boards whose link kind is unchanged are skipped, so
// their spin boxes are not touched.
void TMainFormT::Def2part() {
    HwConfigRec& c = *HwConfig;
    auto showSpin = [&](int b) {
        // A board that shows a count has at least one camera. The limit is set before the value,
        // so the new count never meets the limit of the former link.
        if (c.BoardCamSpin[b] == 0) {
            c.BoardCamSpin[b] = 1;
            c.BoardCams[b] = 1;
        }
        CSpinBn[b]->MaxValue = c.BoardCamMax[b];
        CSpinBn[b]->Value = c.BoardCamSpin[b];
    };
    for (int b = 0; b < kMaxBoards; ++b) {
        const int kind = boardLinkKindNow(b);
        const int old = c.BoardLinkKind[b];
        if (kind == old)
            continue;
        if (kind == -1) {
            c.BoardCamSaved[b] = c.BoardCamSpin[b];
            c.BoardLinkKind[b] = kind;
            c.BoardCamMax[b] = 1;
            c.BoardCamSpin[b] = 0;
            CSpinBn[b]->Value = 0;
            c.BoardCams[b] = 0;
        } else if (kind > 0 && kind % 10 == 1) {
            const int s = kind / 10;
            c.BoardCamSaved[b] = c.BoardCamSpin[b];
            c.BoardLinkKind[b] = kind;
            c.BoardCamMax[b] = c.KmsCamMax[s];
            c.BoardCamSpin[b] = c.KmsCams[s];
            showSpin(b);
        } else if (kind == 2) {
            // Only a board that sat on output 1 showed the switcher's count; from -1 or 0 there is
            // nothing to hand back.
            if (old > 0 && old % 10 == 1)
                c.KmsCams[old / 10] = c.BoardCamSpin[b];
            c.BoardLinkKind[b] = kind;
            c.BoardCamMax[b] = c.BoardCamMaxOwn[b];
            c.BoardCamSpin[b] = c.BoardCamSaved[b];
            showSpin(b);
        } else {
            // Reached only by kind 0, a board that is gone: the kind is recorded and the counts
            // stay.
            c.BoardLinkKind[b] = kind;
        }
    }
}

// Works from KmsIs100, KmsModel and KmsFamily rather than from the types, so those must be up to
// date before the call.
void TMainFormT::Def3part() {
    HwConfigRec& c = *HwConfig;
    for (int b = 0; b < kMaxBoards; ++b) {
        const int s = switcherOf(c.Bls[b].Link[0]);
        if (c.Bls[b].Model == 0)
            c.BoardState[b] = 0, c.BoardState2[b] = 0;
        else if (s == 0)
            c.BoardState[b] = 2, c.BoardState2[b] = 2;
        else if (c.KmsIs100[s - 1] == 1)
            c.BoardState[b] = 1, c.BoardState2[b] = 2;
        else
            c.BoardState[b] = 2, c.BoardState2[b] = 2;
    }
    for (int s = 0; s < kMaxSwitchers; ++s) {
        if (c.KmsModel[s] == 0)
            c.KmsState[s] = 0;
        else if (c.KmsFamily[s] == 4)
            c.KmsState[s] = c.Kms[s].Link[0] % 10 == 1 ? 2 : 1;
        else if (c.KmsFamily[s] == 1 || c.KmsFamily[s] > 4)
            c.KmsState[s] = 0;
    }
    for (int k = 0; k < kMaxDiBoards; ++k)
        c.DibState[k] = c.Dib[k][0] != 0 ? 2 : 0;
    // Only bit 1 counts: a WdOn of 1 gives state 0, while 2 or 3 gives state 2.
    c.WdState = (c.WdOn & 2) ? 2 : 0;
}

} // namespace zeltest
