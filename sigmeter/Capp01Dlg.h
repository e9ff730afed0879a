#pragma once
// The meter's main dialog: chooses the picture source once, holds the result windows and the live
// view, runs the modes "Линии" and "Камеры" from its buttons and three timers, and keeps its
// settings under "software\qx\ZEL_SGM".
#include <filesystem>
#include <memory>
#include <string>

#include "platform/ui/mfc/afxcmn.h"

class CGraphWnd;
class CGraphWnd2;
class CInfoWnd;
class CInfoWnd2;
class CLiveView;
class CMeasureCtrl;
struct MeasureResults;
class CMtfSet;
class CFrameStore;
class CVidDataLink;
class CServerLink;
class CDlgPopup;
class CZELwww;
class CDDrawView;

// The objects that live for the whole run (made before the dialog).
struct MeterParts {
    CLiveView* view;
    CMtfSet* firstSet;
    CMtfSet* secondSet;
    CMeasureCtrl* measure;
    CFrameStore* store;
    CDDrawView* ddraw = nullptr; // the live view's DirectDraw path, when there is one
};

class Capp01Dlg : public zel::ui::mfc::CDialogCmn {
  public:
    Capp01Dlg(MeterParts parts, CGraphWnd& graph, CGraphWnd2& graph2, CInfoWnd& info, CInfoWnd2& info2);
    ~Capp01Dlg() override;

    static const zel::ui::mfc::DialogTemplate& Template();
    bool VidDataActive() const { return link_ != nullptr; }
    CVidDataLink* Link() const { return link_.get(); }
    CServerLink* ServerLink() const { return server_.get(); }
    bool Running() const { return run_; }
    // The layout, for the client area the window has now (a posted WM_SIZE may carry an old size).
    void OnSize(int cx, int cy) override;
    // Where "Печать" prints: a PDF file, or (empty) a printer the user chooses.
    std::filesystem::path printFile;
    const std::filesystem::path& LastSnapshot() const { return lastSnapshot_; }
    CDlgPopup* Popup() const { return popup_.get(); }
    CZELwww* WebLink() const { return www_.get(); }

  protected:
    bool OnInitDialog() override;
    int OnCreate() override;
    void OnSizing(zel::ui::mfc::UINT side, zel::ui::mfc::CRect* rect) override;
    void OnMove(int x, int y) override;
    void OnOK() override {} // Enter does nothing
    void OnCancel() override;
    void OnTimer(zel::ui::mfc::UINT id) override;
    void OnEditChange(int id) override;
    void OnHScroll(zel::ui::mfc::UINT code, int position, int id) override;
    void OnVScroll(zel::ui::mfc::UINT code, int position, int id) override;
    void OnPaint() override;

  private:
    void Lines();
    void Cameras();
    void Pause();
    void DrawTypes(int clicked);
    void PictureSize(int width, int height);
    void LinesPanel(bool graph, bool panel);
    void CamerasPanel(bool hideTypes, bool panel);
    void ShowCorrectionGroup();
    void WatchSource();
    void ShowSilence();
    void ShowLineFigures(const MeasureResults& r);
    void ClearFigures();
    void Close();
    void Snapshot(bool print);
    void ServerList();
    void PlacePopup();
    void RestorePlacement();
    void StorePlacement();
    // The live view's DirectDraw path: the picture window's place on the screen, and its colour key.
    void RenewLiveTarget();
    void RenewLiveView();
    void FillColourKey();
    int Number() const;

    MeterParts parts_;
    CGraphWnd& graph_;
    CGraphWnd2& graph2_;
    CInfoWnd& info_;
    CInfoWnd2& info2_;
    std::unique_ptr<CVidDataLink> link_;
    std::unique_ptr<CServerLink> server_;
    std::unique_ptr<CDlgPopup> popup_;
    std::unique_ptr<CZELwww> www_;
    int32_t first_ = 0, last_ = 0;
    bool run_ = true;
    int lastKind_ = 0;
    int lastWidth_ = 0, lastHeight_ = 0;
    int ticks_ = 0;
    // Turns of the 500 ms timer without a picture before the source is told as silent (the state
    // thread checks the servers every 2 s).
    static constexpr int kSilentTicks = 6;
    uint64_t lastCome_ = 0;
    int quietTicks_ = 0;
    bool silent_ = false;
    bool closing_ = false;
    std::filesystem::path lastSnapshot_;
};
