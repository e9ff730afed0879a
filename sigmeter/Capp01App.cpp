#include "sigmeter/Capp01App.h"

#include <memory>

bool Capp01App::InitInstance() {
    auto run = std::make_unique<CMeterRun>();
    m_pMainWnd = &run->dialog;
    run->dialog.DoModal();
    m_pMainWnd = nullptr;
    return false; // the dialog has closed: the program ends
}
