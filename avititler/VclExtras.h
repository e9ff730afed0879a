#pragma once
// Controls the window needs that the window layer does not offer: the colour box and the
// picture-open dialog. Both are plain objects in the layer's style; the colour box shows as a
// combo box through any backend.
#include "platform/ui/vcl/controls.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace avititler {

using zel::ui::TColor;

// A drop-down list of the platform's named colours. Selected is the colour shown; a colour that
// is none of the named ones leaves the list without a selection but is kept as it is.
class TColorBox : public zel::ui::vcl::TComboBox {
  public:
    TColorBox();
    // The chosen item's colour (a user's choice goes through TComboBox::choose), else the colour
    // last set from code.
    TColor Selected() const;
    // Setting the colour from code runs no handler.
    void setSelected(TColor c);
    const std::vector<std::pair<std::string, TColor>>& colors() const { return colors_; }
    const char* className() const override { return "TComboBox"; }

  private:
    std::vector<std::pair<std::string, TColor>> colors_;
    TColor selected_ = 0;
};

// The file-open dialog with picture preview. Execute asks the installed chooser (a real dialog
// in the program, a script in tests) and answers whether a file was chosen.
class TOpenPictureDialog : public zel::ui::vcl::TComponent {
  public:
    std::string Filter;
    std::vector<std::string> Files;
    std::string FileName;
    // Answers the chosen path, or an empty string when the user cancelled.
    std::function<std::string(const std::string& filter)> chooser;
    bool Execute();
    const char* className() const override { return "TOpenPictureDialog"; }
};

// The platform's filter for the bitmap files a picture dialog offers.
inline constexpr const char* kBitmapFilter = "Bitmaps (*.bmp)|*.bmp";

} // namespace avititler
