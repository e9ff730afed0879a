// The test launchers of the main window: each writes the test context that its window reads when
// shown and shows the window modally.
#include <string>

#include <algorithm>

#include "platform/os/message_box.h"
#include "platform/ui/vcl/application.h"
#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"
#include "zeltest/ZelTI_TM.h"
#include "zeltest/ZelT_TestDIB.h"

namespace zeltest {

void TMainFormT::BTestBClick(int board) {
    if (board < 1 || board > kMaxBoards)
        return;
    TestButtons(1);
    // A board fed by a switcher is tested through the switcher's window, which is not built yet.
    if (HwConfig->Bls[board - 1].Link[0] == 0)
        BTestBi(board);
    TestButtons(0);
}

void TMainFormT::BTestBi(int board) {
    const int b = board - 1;
    // The IP pseudo-board has its own picture test window, which is not built yet.
    if (BoardModel[b] == kModelIpBoard)
        return;
    TestBoard = board;
    TestDevCode = BoardModel[b];
    TestDigMode = BoardModel[b] == kModelKappa1 ? 2 : 3;
    TestCamBase = 0;
    for (int i = 0; i < b; ++i)
        TestCamBase += HwConfig->BoardCams[i];
    TestForm->Caption = " Тест Видеобластера  " + std::to_string(board);
    TestForm->StatusBar->SimpleText.clear();
    TestForm->ShowModal();
}

void TMainFormT::BTestDBClick(int k) {
    if (k < 0 || k >= kMaxDiBoards)
        return;
    DibIndex = k;
    BTestDIBi();
}

void TMainFormT::BTestWDClick() {
    DibIndex = kWdIndex;
    const int last = HwConfig->DibCount;
    WdNumFirst = last >= 1 && last <= kMaxDiBoards ? DibNumLast[last - 1] + 1 : 1;
    BTestDIBi();
}

void TMainFormT::BTestDIBi() {
    TestButtons(1);
    DibIndex = std::clamp(DibIndex, 0, int(kWdIndex));
    const uint8_t* record = DibIndex == kWdIndex ? HwConfig->DibWd : HwConfig->Dib[DibIndex];
    if (ResetPort(record[0] - 1, 4)) {
        FTestDIB->Caption = "Проверка платы цифровых входов";
        FTestDIB->ShowModal();
        ClosePort();
    } else {
        Application->MessageBox("Ошибка при работе с COM-портом", "Ошибка",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONERROR);
    }
    TestButtons(0);
}

void TMainFormT::Timer7Timer(TObject*) {
    ++WdBlinkTicks;
    if (WdBlinkTicks == 3)
        FTestDIB->buWDR->Font.Color = zel::ui::clRed;
    if (WdBlinkTicks >= 4) {
        WdBlinkTicks = 0;
        FTestDIB->buWDR->Font.Color = zel::ui::clBlack;
        Timer7.Enabled = false;
        WdTestBusy = 0;
        FTestDIB->WdAnswerError = 0;
    }
}

void TMainFormT::TelemClick(TObject*) {
    if (EditMode != 0)
        return;
    if (HwConfig->ChanLast == 0) {
        Application->MessageBox("Нет установленных камер!", "Предупреждение",
                                zel::os::MB_SYSTEMMODAL | zel::os::MB_ICONWARNING);
        return;
    }
    TestButtons(1);
    TestBoard = 0;
    TestDevCode = 0;
    ZelTM->StatusBar1->SimpleText.clear();
    ZelTM->Caption = "Телеметрия";
    ZelTM->ShowModal();
    TestBoard = 0;
    TestButtons(0);
}

} // namespace zeltest
