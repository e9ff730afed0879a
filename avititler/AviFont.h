#pragma once
// The overlay settings window: font, colours, outline, places and caption of the date, time and
// text that the recording program lays over its video, with a preview and the registry store.
#include "avititler/VclExtras.h"
#include "platform/ui/bitmap.h"
#include "platform/ui/vcl/forms.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace avititler {

using namespace zel::ui::vcl;

// The stored settings; every field bears the name of its registry value.
struct OverlaySettings {
    int32_t KeyDate = 0;
    int32_t KeyTime = 0;
    int32_t KeyText = 0;
    int32_t LinkTextDate = 0;
    int32_t TextPlace = 0; // 8 above, 16 below, 32 left, 64 right of the date/time
    int32_t PlaceDate = 0; // 1..6: top left, top centre, top right, bottom left, centre, right
    int32_t PlaceText = 0;
    std::string FontName;
    int32_t FontSize = 0;
    int32_t FontStyle = 0; // 0 normal, 1 bold
    TColor FontColor = 0;
    TColor BorderColor = 0;
    int32_t BorderWidth = 0;
    std::string Text;
    int32_t DrawBorder = 0;
};

// What the registry class raises ("Failed to get data for 'KeyDate'" and the like).
class ERegistryException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The unit's state: the settings and the preview-only state, for the life of the process.
extern OverlaySettings Settings;
extern TColor FillColor;
extern int ShowPicture;
extern bool FontBold;            // the style the painter uses
extern std::string DrawFontName; // the face the painter uses, kept equal to ComboBox2's text
extern int RedrawEnabled;

class TForm1 : public TForm {
  public:
    TForm1();

    // Controls, as the window bears them.
    TImage* Image1;
    TLabel* Label1;
    TComboBox* ComboBox2;
    TLabel* Label2;
    TComboBox* ComboBox1;
    TRadioGroup* RadioGroup1;
    TLabel* Label3;
    TCSpinEdit* CSpinEdit1;
    TLabel* Label4;
    TColorBox* ColorBox1;
    TRadioGroup* RadioGroup9;
    TLabel* Label5;
    TColorBox* ColorBox2;
    TRadioGroup* RadioGroup6;
    TRadioGroup* RadioGroup8;
    TRadioGroup* RadioGroup2;
    TRadioGroup* RadioGroup3;
    TRadioGroup* RadioGroup4;
    TRadioGroup* RadioGroup5;
    TLabel* Label6;
    TEdit* Edit1;
    TButton* Button1;
    TEdit* Edit2;
    TRadioGroup* RadioGroup7;
    TLabel* Label7;
    TColorBox* ColorBox3;
    TButton* Button3;
    TButton* Button7;
    TButton* Button2;
    TOpenPictureDialog OpenPictureDialog1;

    // Ends the process for "ВЫХОД"; tests replace it.
    std::function<void(int code)> ExitProcess;

    // Event handlers.
    void ColorBox1Change(TObject* Sender);
    void ColorBox2Change(TObject* Sender);
    void ColorBox3Change(TObject* Sender);
    void ComboBox1Change(TObject* Sender);
    void ComboBox1Click(TObject* Sender);
    void ComboBox2Change(TObject* Sender);
    void RadioGroup1Click(TObject* Sender);
    void RadioGroup2Click(TObject* Sender);
    void RadioGroup3Click(TObject* Sender);
    void RadioGroup4Click(TObject* Sender);
    void RadioGroup5Click(TObject* Sender);
    void RadioGroup6Click(TObject* Sender);
    void RadioGroup7Click(TObject* Sender);
    void RadioGroup8Click(TObject* Sender);
    void RadioGroup9Click(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Button4Click(TObject* Sender);
    void Button7Click(TObject* Sender);

    void SelectMainFont();

    // The preview.
    void DrawPreview();
    struct Extent {
        int cx = 0, cy = 0;
    };
    Extent DrawTextItem(const std::string& text, int draw, int x, int y, int drawn);
    void CopyKeyedPixels(zel::ui::Canvas& src, zel::ui::Canvas& dst, int width, int height, int dx, int dy,
                         int recolour, TColor color);
    int CheckPlacementConflict();

    // The store.
    void ReadNamesFromReester();
    void SaveParameters();

    zel::ui::Bitmap Picture;      // the loaded picture
    zel::ui::Bitmap DrawnPicture; // the copy the painter draws
    zel::ui::Bitmap BackgroundBuffer;
    std::string PicturePath;
    std::vector<std::string> ProfileNames;

    // A selection made by code: runs the group's handler only when the selection changes.
    static void Select(TRadioGroup* group, int index);

  private:
    void buildControls();
    void applyDateTimeVisibility();
    void placeWithCollisionTest(TRadioGroup* group, int32_t& place);
    void paintBackground(zel::ui::Canvas& target);
    TColor KeyColor = 0;
    int lastHeight_ = 0;
};

extern TForm1* Form1;

// The platform's standard error box.
void ShowErrorBox(const std::string& text);

// The registry group the recording program reads.
inline constexpr const char* kUserKey = "HKEY_LOCAL_MACHINE\\Software\\qx\\ZiruDidu\\User";
inline constexpr const char* kCurrent = "Current";

} // namespace avititler
