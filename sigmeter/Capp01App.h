#pragma once
// The meter's application: makes the parts that live for the whole run, then shows the main dialog
// modally and ends when it closes.
#include "platform/ui/mfc/afxwin.h"
#include "sigmeter/CDDrawView.h"
#include "sigmeter/CFrameStore.h"
#include "sigmeter/CGraphWnd.h"
#include "sigmeter/CGraphWnd2.h"
#include "sigmeter/CInfoWnd.h"
#include "sigmeter/CInfoWnd2.h"
#include "sigmeter/CLiveView.h"
#include "sigmeter/CMeasureCtrl.h"
#include "sigmeter/CMtfSet.h"
#include "sigmeter/Capp01Dlg.h"

// Everything of one run, in the order it is made; the windows outlive the dialog, since the
// measurements hold them until the parts go.
struct CMeterRun {
    CGraphWnd graph;
    CGraphWnd2 graph2;
    CInfoWnd info;
    CInfoWnd2 info2;
    CLiveView view;
    CMtfSet firstSet{&graph2}, secondSet{&graph2};
    CMeasureCtrl measure{&graph, &graph2};
    CDDrawView ddraw;
    CFrameStore store{&measure, &firstSet, &secondSet, &view};
    Capp01Dlg dialog{MeterParts{&view, &firstSet, &secondSet, &measure, &store, &ddraw}, graph, graph2, info, info2};

    CMeterRun() {
        ddraw.Init();
        view.SetDDrawView(&ddraw);
    }
    ~CMeterRun() { view.SetDDrawView(nullptr); }
};

class Capp01App : public zel::ui::mfc::CWinApp {
  public:
    Capp01App() : CWinApp("ZEL_SGM") {}
    bool InitInstance() override;
};
