// The test launchers of the main window: each writes the test context that its window reads when
// shown and shows the window modally.
#include <string>

#include "zeltest/ZelTI_TestBt.h"
#include "zeltest/ZelTI_main.h"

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

} // namespace zeltest
