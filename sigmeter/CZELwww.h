#pragma once
// The maker's web address as a caption in the main dialog; a click opens it in the user's browser.
#include <string>

#include "platform/ui/mfc/afxcmn.h"

class CZELwww : public zel::ui::mfc::CPaintWnd {
  public:
    static constexpr int kId = 11112;
    CZELwww(std::string caption, std::string link) : caption_(std::move(caption)), link_(std::move(link)) {}
    const std::string& Caption() const { return caption_; }
    const std::string& Link() const { return link_; }
    // The link switch: with it on, a left click opens the link target.
    void SetLink(bool on) { linkOn_ = on; }

  protected:
    void OnPaint() override;
    void OnSize(int, int) override { OnPaint(); }
    void OnLButtonDown(zel::ui::mfc::UINT flags, int x, int y) override;

  private:
    std::string caption_, link_;
    bool linkOn_ = true;
};
