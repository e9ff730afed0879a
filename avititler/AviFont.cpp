/*
 * Builds the settings window in code, gives it defaults, loads the stored settings over them and
 * answers its controls. Handlers copy a control's choice into the shared Settings or the
 * preview-only variables beside it, adjust which groups are visible and redraw the preview.
 * Choices made by code go through Select, which runs the same handlers, so window and settings
 * stay in step. During construction RedrawEnabled is 0 and the handlers that test it skip
 * painting; it becomes 1 once the load is over.
 */
#include "avititler/AviFont.h"

#include "platform/os/message_box.h"
#include "platform/ui/canvas.h"

#include <QFontDatabase>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace avititler {

OverlaySettings Settings;
// FillColor and ShowPicture steer only the preview; SaveParameters does not write them.
TColor FillColor = 0;
int ShowPicture = 0;
bool FontBold = false;
std::string DrawFontName;
int RedrawEnabled = 0;
TForm1* Form1 = nullptr;

namespace {

// The order is the numbering: an item's index plus 1 is the stored place, so the last item, index
// 5, is place 6.
const std::vector<std::string> kPlaces = {"Вверху слева", "Вверху в центре", "Вверху справа",
                                          "Внизу слева",  "Внизу в центре",  "Внизу справа"};
// In this list and the next, index 0 is the positive answer; the handlers turn it into a flag of
// 1.
const std::vector<std::string> kYesNo = {"Да", "Нет"};
const std::vector<std::string> kPresentAbsent = {"Есть", "Нет"};

std::vector<std::string> screenFontNames() {
    // QFontDatabase needs a QGuiApplication to exist, so this must precede the query.
    zel::ui::ensureQtGui();
    std::vector<std::string> names;
    for (const QString& family : QFontDatabase::families())
        names.push_back(family.toStdString());
    return names;
}

// Shows a name in a box even when its list lacks it: the text is set anyway and the index is left
// at -1. Among equal entries the first is selected.
void showText(TComboBox* box, const std::string& text) {
    box->Text = text;
    box->ItemIndex = -1;
    for (size_t i = 0; i < box->Items.size(); ++i)
        if (box->Items[i] == text) {
            box->ItemIndex = int(i);
            break;
        }
}

} // namespace

void ShowErrorBox(const std::string& text) {
    zel::os::messageBox(text, "AviTitler", zel::os::MB_OK | zel::os::MB_ICONERROR);
}

void TForm1::Select(TRadioGroup* group, int index) {
    // Values from the registry reach this: an index outside the group selects nothing.
    if (index < 0 || index >= int(group->Items.size()) || index == group->ItemIndex)
        return;
    // The index is stored before the handler runs, because handlers read the choice back from
    // ItemIndex. An unchanged index has already returned above, which also ends the recursion when
    // placeWithCollisionTest selects from inside a handler.
    group->ItemIndex = index;
    if (group->OnClick)
        group->OnClick(group);
}

void TForm1::buildControls() {
    Caption = "Настройка параметров вывода текстовой информации в видекадре";
    SetBounds(0, 0, 844, 673);
    BorderStyle = TFormBorderStyle::bsSingle;
    BorderIcons = biSystemMenu | biMinimize;
    Position = TPosition::poScreenCenter;
    Font.Name = "MS Sans Serif";
    Font.Size = 8;
    Font.Style = zel::ui::fsBold;

    // Groups in the right-hand column share their left edge and width; RadioGroup7 sits elsewhere
    // and is added directly below.
    auto group = [this](const std::string& name, int t, int h, const std::string& caption,
                        std::vector<std::string> items, int columns, void (TForm1::*handler)(TObject*)) {
        auto* g = add<TRadioGroup>(name, 520, t, 316, h, caption);
        g->Items = std::move(items);
        g->Columns = columns;
        // The member pointer is captured by value, since the closure outlives this helper's
        // parameters.
        g->OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
        return g;
    };
    auto colorBox = [this](const std::string& name, int l, int t, int w, void (TForm1::*handler)(TObject*)) {
        auto* b = add<TColorBox>(name, l, t, w, 22);
        b->OnChange = [this, handler](TObject* s) { (this->*handler)(s); };
        return b;
    };
    auto button = [this](const std::string& name, int l, int t, int w, const std::string& caption,
                         void (TForm1::*handler)(TObject*)) {
        auto* b = add<TButton>(name, l, t, w, 25, caption);
        b->OnClick = [this, handler](TObject* s) { (this->*handler)(s); };
        return b;
    };

    Image1 = add<TImage>("Image1", 8, 8, 500, 450);
    Label1 = add<TLabel>("Label1", 520, 8, 316, 16, "Выбрать фонт из списка всех фонтов");
    ComboBox2 = add<TComboBox>("ComboBox2", 520, 24, 316, 22);
    ComboBox2->OnChange = [this](TObject* s) { ComboBox2Change(s); };
    Label2 = add<TLabel>("Label2", 520, 50, 316, 16, "Выбрать фонт из списка \"вроде ничего\"");
    ComboBox1 = add<TComboBox>("ComboBox1", 520, 66, 316, 22);
    ComboBox1->Items = {"Arial",    "Batang", "Courier", "Default",  "MS Sans Serif",
                        "MS Serif", "System", "Tahoma",  "Terminal", "Verdana"};
    ComboBox1->OnChange = [this](TObject* s) { ComboBox1Change(s); };
    ComboBox1->OnClick = [this](TObject* s) { ComboBox1Click(s); };
    RadioGroup1 =
        group("RadioGroup1", 94, 40, "Тип шрифта", {"Normal", "Bold"}, 2, &TForm1::RadioGroup1Click);
    Label3 = add<TLabel>("Label3", 520, 142, 120, 16, "Размер шрифта");
    CSpinEdit1 = add<TCSpinEdit>("CSpinEdit1", 660, 138, 60, 22);
    CSpinEdit1->MinValue = 2;
    CSpinEdit1->MaxValue = 24;
    CSpinEdit1->Value = 2;
    Label4 = add<TLabel>("Label4", 520, 170, 120, 16, "Цвет фонта");
    ColorBox1 = colorBox("ColorBox1", 660, 166, 176, &TForm1::ColorBox1Change);
    RadioGroup9 = group("RadioGroup9", 194, 56, "Окантовка", kPresentAbsent, 1, &TForm1::RadioGroup9Click);
    Label5 = add<TLabel>("Label5", 520, 260, 120, 16, "Цвет окантовки");
    ColorBox2 = colorBox("ColorBox2", 660, 256, 176, &TForm1::ColorBox2Change);
    RadioGroup6 = group("RadioGroup6", 284, 40, "Выводить дату", kYesNo, 2, &TForm1::RadioGroup6Click);
    RadioGroup8 = group("RadioGroup8", 326, 40, "Выводить время", kYesNo, 2, &TForm1::RadioGroup8Click);
    RadioGroup2 =
        group("RadioGroup2", 368, 76, "Положение дата/время в кадре", kPlaces, 2, &TForm1::RadioGroup2Click);
    RadioGroup3 =
        group("RadioGroup3", 446, 40, "Выводить текст в кадр", kYesNo, 2, &TForm1::RadioGroup3Click);
    // The item order must match kSides in RadioGroup4Click; the fifth item, index 4, unlinks the
    // caption from the date/time.
    RadioGroup4 = group("RadioGroup4", 488, 76, "Текст относительно дата/время",
                        {"Над датой", "Под датой", "Слева от даты", "Справа от даты", "Независимо "}, 2,
                        &TForm1::RadioGroup4Click);
    RadioGroup5 =
        group("RadioGroup5", 566, 76, "Положение текста в кадре", kPlaces, 2, &TForm1::RadioGroup5Click);

    Label6 = add<TLabel>("Label6", 8, 466, 500, 16, "Текст  в кадре (не более 16 символов)");
    // Neither Edit1 nor CSpinEdit1 gets a change handler here; DrawPreview reads both whenever it
    // next runs.
    Edit1 = add<TEdit>("Edit1", 8, 482, 500, 22);
    Button1 = button("Button1", 8, 512, 250, "Загрузить для кадра BMP файл", &TForm1::Button1Click);
    Edit2 = add<TEdit>("Edit2", 266, 514, 242, 22);
    RadioGroup7 = add<TRadioGroup>("RadioGroup7", 8, 544, 500, 40, "Что выводить в кадр");
    RadioGroup7->Items = {"BMP файл", "Заливку кадра"};
    RadioGroup7->Columns = 2;
    RadioGroup7->OnClick = [this](TObject* s) { RadioGroup7Click(s); };
    Label7 = add<TLabel>("Label7", 8, 596, 250, 16, "Цвет сплошной заливки кадра");
    ColorBox3 = colorBox("ColorBox3", 266, 592, 176, &TForm1::ColorBox3Change);
    Button3 = button("Button3", 8, 640, 150, "Перерисовать", &TForm1::Button3Click);
    Button7 = button("Button7", 166, 640, 250, "Сохранить текущие параметры", &TForm1::Button7Click);
    Button2 = button("Button2", 424, 640, 84, "ВЫХОД", &TForm1::Button2Click);
}

TForm1::TForm1() {
    Form1 = this;
    // Settings outlives the form, so a new form starts from zeroes rather than from an earlier
    // one's values.
    Settings = {};
    RedrawEnabled = 0;
    // _Exit skips destructors and atexit handlers and need not flush stdio, so open streams are
    // flushed first.
    ExitProcess = [](int code) {
        std::fflush(nullptr);
        std::_Exit(code);
    };
    buildControls();

    Settings.BorderWidth = 1;
    FillColor = 0;
    Settings.BorderColor = 0xC0DCC0;
    ColorBox2->setSelected(Settings.BorderColor);
    Settings.FontColor = 0;
    ColorBox1->setSelected(Settings.FontColor);
    ColorBox3->setSelected(FillColor);
    ShowPicture = 0;
    // No picture is loaded yet, so its path and the choice between picture and fill stay hidden
    // until Button1Click succeeds.
    Edit2->Hide();
    RadioGroup7->Hide();
    Select(RadioGroup1, 1);
    FontBold = true;

    DrawFontName = "System";
    showText(ComboBox1, "System");
    ComboBox2->Items = screenFontNames();
    showText(ComboBox2, "System");
    CSpinEdit1->Value = 10;
    // Only the edit box gets this default; Settings.Text stays empty until a load or a save fills
    // it.
    Edit1->Text = "Камера 28";

    // While KeyText is still 0 the conflict test cannot fire, so the date's place 6 and the text's
    // place 1 are settled before the text is switched on.
    Select(RadioGroup6, 0);
    Settings.KeyDate = 1;
    Select(RadioGroup8, 0);
    Settings.KeyTime = 1;
    Select(RadioGroup2, 5);
    Settings.PlaceDate = 6;
    Select(RadioGroup5, 0);
    RadioGroup5->Hide();
    Settings.PlaceText = 1;
    Settings.KeyText = 1;
    Select(RadioGroup3, 0);
    // RadioGroup3Click shows RadioGroup5 while LinkTextDate is 0; choosing item 0 of RadioGroup4
    // hides it again and sets TextPlace to 8.
    Settings.LinkTextDate = 1;
    Select(RadioGroup4, 0);

    Picture = zel::ui::Bitmap();
    DrawnPicture = zel::ui::Bitmap();
    Image1->Stretch = true;
    // RadioGroup9Click paints without testing RedrawEnabled, so both bitmaps need their size
    // before that group is selected below.
    Image1->Picture.resize(Image1->Width, Image1->Height, zel::ui::toPixel(zel::ui::clBlack));
    BackgroundBuffer.resize(Image1->Width, Image1->Height, zel::ui::toPixel(zel::ui::clBlack));

    Select(RadioGroup9, 0);
    Settings.DrawBorder = 1;

    // The order matters: Button4Click returns at once unless this call found a subkey. A missing
    // numeric value makes it throw ERegistryException, which this constructor does not catch.
    ReadNamesFromReester();
    Button4Click(this);
    RedrawEnabled = 1;
}

void TForm1::ColorBox1Change(TObject*) {
    Settings.FontColor = ColorBox1->Selected();
    DrawPreview();
}

void TForm1::ColorBox2Change(TObject*) {
    Settings.BorderColor = ColorBox2->Selected();
    DrawPreview();
}

void TForm1::ColorBox3Change(TObject*) {
    FillColor = ColorBox3->Selected();
    DrawPreview();
}

void TForm1::ComboBox1Change(TObject*) {
    DrawFontName = ComboBox1->Text;
    // The choice is mirrored because SaveParameters takes FontName from ComboBox2, not from this
    // box.
    showText(ComboBox2, DrawFontName);
    DrawPreview();
}

void TForm1::ComboBox1Click(TObject*) {}

void TForm1::ComboBox2Change(TObject*) {
    SelectMainFont();
    DrawPreview();
}

// Takes the face from ComboBox2 and looks for it in the short list. If found, it is selected in
// ComboBox1 and painting is left to the caller; otherwise ComboBox1 is emptied and the preview is
// drawn here.
void TForm1::SelectMainFont() {
    DrawFontName = ComboBox2->Text;
    for (const std::string& item : ComboBox1->Items)
        if (item == DrawFontName) {
            showText(ComboBox1, item);
            return;
        }
    showText(ComboBox1, "");
    DrawPreview();
}

void TForm1::RadioGroup1Click(TObject*) {
    // Settings.FontStyle is not touched here; SaveParameters takes it from the group.
    FontBold = RadioGroup1->ItemIndex == 1;
    if (RedrawEnabled)
        DrawPreview();
}

// Decides which placement groups the user sees. With date or time shown the caption can be linked
// to it, so RadioGroup4 appears, and RadioGroup5 only when unlinked. With neither there is nothing
// to link to, and the caption's own place counts even if LinkTextDate is still 1, just as in
// DrawPreview.
void TForm1::applyDateTimeVisibility() {
    if (Settings.KeyDate != 0 || Settings.KeyTime != 0) {
        RadioGroup2->Show();
        if (Settings.KeyText != 0) {
            RadioGroup4->Show();
            RadioGroup5->Visible = Settings.LinkTextDate == 0;
        }
        // The result is dropped: switching date or time on can bring a clash to light, and here
        // that is reported but changes no place.
        CheckPlacementConflict();
    } else {
        RadioGroup2->Hide();
        if (Settings.KeyText != 0) {
            RadioGroup4->Hide();
            RadioGroup5->Show();
        }
    }
}

void TForm1::RadioGroup6Click(TObject*) {
    Settings.KeyDate = RadioGroup6->ItemIndex == 0 ? 1 : 0;
    applyDateTimeVisibility();
    if (RedrawEnabled)
        DrawPreview();
}

void TForm1::RadioGroup8Click(TObject*) {
    Settings.KeyTime = RadioGroup8->ItemIndex == 0 ? 1 : 0;
    applyDateTimeVisibility();
    if (RedrawEnabled)
        DrawPreview();
}

// Tries the chosen place and takes it back on a clash. The reference is to the field in Settings,
// so CheckPlacementConflict sees the trial value. With an unlinked caption at 1 and the date at 6,
// choosing item 0 for the date stores 1, shows the message, restores 6 and selects item 5 again.
void TForm1::placeWithCollisionTest(TRadioGroup* group, int32_t& place) {
    const int32_t old = place;
    place = group->ItemIndex + 1;
    if (CheckPlacementConflict()) {
        place = old;
        Select(group, old - 1); // runs this once more with the old place
    }
    if (RedrawEnabled)
        DrawPreview();
}

void TForm1::RadioGroup2Click(TObject*) {
    placeWithCollisionTest(RadioGroup2, Settings.PlaceDate);
}

void TForm1::RadioGroup5Click(TObject*) {
    placeWithCollisionTest(RadioGroup5, Settings.PlaceText);
}

void TForm1::RadioGroup3Click(TObject*) {
    if (RadioGroup3->ItemIndex == 0) {
        Settings.KeyText = 1;
        RadioGroup4->Show();
        if (Settings.LinkTextDate == 0)
            RadioGroup5->Show();
        CheckPlacementConflict();
    } else {
        // PlaceText and LinkTextDate keep their values, so switching the text on again brings back
        // the former layout.
        Settings.KeyText = 0;
        RadioGroup4->Hide();
        RadioGroup5->Hide();
    }
    if (RedrawEnabled)
        DrawPreview();
}

void TForm1::RadioGroup4Click(TObject*) {
    // Indexed by the item: choosing item 1, below the date, stores 16.
    static constexpr int32_t kSides[] = {8, 16, 32, 64};
    const int item = RadioGroup4->ItemIndex;
    if (item == 4) {
        RadioGroup5->Show();
        // TextPlace keeps its last side. A clash of places is reported here but not undone.
        Settings.LinkTextDate = 0;
        CheckPlacementConflict();
    } else if (item >= 0 && item < 4) {
        RadioGroup5->Hide();
        Settings.LinkTextDate = 1;
        Settings.TextPlace = kSides[item];
    }
    if (RedrawEnabled)
        DrawPreview();
}

void TForm1::RadioGroup9Click(TObject*) {
    // Item 0 is present and item 1 absent, so the subtraction yields the flag: 1 - 0 = 1.
    Settings.DrawBorder = 1 - RadioGroup9->ItemIndex;
    ColorBox2->Visible = Label5->Visible = Settings.DrawBorder != 0;
    DrawPreview();
}

void TForm1::RadioGroup7Click(TObject*) {
    ShowPicture = RadioGroup7->ItemIndex == 0 ? 1 : 0;
    DrawPreview();
}

void TForm1::Button1Click(TObject*) {
    OpenPictureDialog1.Filter = kBitmapFilter;
    if (!OpenPictureDialog1.Execute() || OpenPictureDialog1.Files.empty())
        return;
    const std::string path = OpenPictureDialog1.Files.front();
    // Loading into a local keeps the current picture when the file cannot be read.
    zel::ui::Bitmap loaded;
    try {
        loaded = zel::ui::Bitmap::loadBmp(path);
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
        return;
    }
    Picture = std::move(loaded);
    DrawnPicture = Picture;
    PicturePath = path;
    Edit2->Text = path;
    Edit2->Show();
    // Picture and flag are set before Select because RadioGroup7Click draws at once. If item 0 was
    // already chosen that handler does not run, and the DrawPreview at the end shows the new
    // picture.
    ShowPicture = 1;
    Select(RadioGroup7, 0);
    RadioGroup7->Show();
    DrawPreview();
}

void TForm1::Button2Click(TObject*) {
    // Leaves without saving; changes since the last save are dropped.
    ExitProcess(0);
}

void TForm1::Button3Click(TObject*) {
    // Brings in what has no handler of its own: the typed caption, the chosen size and the current
    // time.
    DrawPreview();
}

void TForm1::Button7Click(TObject*) {
    try {
        // A failed save is reported in a box and the window stays open with its settings.
        SaveParameters();
    } catch (const std::exception& e) {
        ShowErrorBox(e.what());
    }
}

} // namespace avititler
