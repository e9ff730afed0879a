// The registry group that the recording program reads: load at start, save on request.
#include "avititler/AviFont.h"

#include "platform/registry/registry.h"

#include <optional>

namespace avititler {

namespace {

using zel::reg::Key;

// Numeric values must be there and be DWORDs; the registry class's own texts name the value.
int32_t readInteger(const Key& key, const char* name) {
    // An absent value leaves this empty and gets the same message as a failed read.
    std::optional<uint32_t> v;
    try {
        v = key.readDword(name);
    } catch (const zel::reg::Error& e) {
        if (e.code() == zel::reg::Errc::TypeMismatch)
            throw ERegistryException(std::string("Invalid data type for '") + name + "'");
        throw ERegistryException(std::string("Failed to get data for '") + name + "'");
    }
    if (!v)
        throw ERegistryException(std::string("Failed to get data for '") + name + "'");
    // The bits are kept and read as signed, so a stored 0xFFFFFFFF becomes -1; SaveParameters
    // converts the other way.
    return int32_t(*v);
}

// A missing string reads as empty; one of another type is refused.
std::string readText(const Key& key, const char* name) {
    try {
        return key.readString(name).value_or(std::string());
    } catch (const zel::reg::Error& e) {
        if (e.code() == zel::reg::Errc::TypeMismatch)
            throw ERegistryException(std::string("Invalid data type for '") + name + "'");
        throw ERegistryException(std::string("Failed to get data for '") + name + "'");
    }
}

// Flags the window produces are 0 or 1; a hand-edited other value counts as set.
int32_t flag(int32_t v) {
    return v != 0 ? 1 : 0;
}
// Places outside 1..6 come only from a hand-edited registry; they are held to the nearest place.
int32_t place(int32_t v) {
    return v < 1 ? 1 : v > 6 ? 6 : v;
}

// Plain opening may yield nothing, which callers test for; registry errors pass through to them.
std::optional<Key> openUserKey(bool create) {
    if (!create)
        return Key::open(kUserKey);
    return Key::create(kUserKey);
}

} // namespace

void TForm1::ReadNamesFromReester() {
    ProfileNames.clear();
    try {
        // Creates the key if it is absent. The names serve Button4Click only as a sign that some
        // subkey exists.
        if (std::optional<Key> user = openUserKey(true))
            ProfileNames = user->subKeyNames();
    } catch (const zel::reg::Error&) {
        // Without access to the key nothing is loaded and the defaults stay.
    }
}

// Loads the Current subkey into Settings and the window. Without it the defaults stay and nothing
// is drawn. Values are applied as they are read, so a missing or wrongly typed one throws with the
// earlier ones already in place.
void TForm1::Button4Click(TObject*) {
    if (ProfileNames.empty())
        return;
    std::optional<Key> current;
    try {
        if (std::optional<Key> user = openUserKey(false))
            current = user->openSubKey(kCurrent);
    } catch (const zel::reg::Error&) {
        return;
    }
    if (!current)
        return;
    const Key& key = *current;

    Settings.KeyDate = flag(readInteger(key, "KeyDate"));
    Settings.KeyTime = flag(readInteger(key, "KeyTime"));
    // The setting is stored before its group is selected. If the handler then finds a clash, the
    // old place it restores is this same one, so the loaded place stands.
    Settings.PlaceDate = place(readInteger(key, "PlaceDate"));
    const int32_t placeDate = Settings.PlaceDate;
    Select(RadioGroup6, Settings.KeyDate != 0 ? 0 : 1);
    if (Settings.KeyDate != 0) {
        Select(RadioGroup2, placeDate - 1);
        RadioGroup2->Show();
    }
    Select(RadioGroup8, Settings.KeyTime != 0 ? 0 : 1);
    if (Settings.KeyTime != 0) {
        Select(RadioGroup2, placeDate - 1);
        RadioGroup2->Show();
    }
    if (Settings.KeyDate + Settings.KeyTime == 0) {
        // The place is still selected in the hidden group, ready for when date or time is switched
        // on.
        Select(RadioGroup2, placeDate - 1);
        RadioGroup2->Hide();
        RadioGroup4->Hide();
    }

    Settings.KeyText = flag(readInteger(key, "KeyText"));
    Settings.LinkTextDate = readInteger(key, "LinkTextDate");
    Settings.TextPlace = readInteger(key, "TextPlace");
    Settings.PlaceText = place(readInteger(key, "PlaceText"));
    const int32_t placeText = Settings.PlaceText;
    if (Settings.KeyText != 0) {
        Select(RadioGroup3, 0);
        if (Settings.LinkTextDate == 1) {
            // Visibility is set outright because Select skips the handler when the index does not
            // change.
            RadioGroup4->Show();
            RadioGroup5->Hide();
            const int32_t side = Settings.TextPlace;
            // An unknown side selects item 0, above, in line with the default branch of
            // groupLayout.
            Select(RadioGroup4, side == 16 ? 1 : side == 32 ? 2 : side == 64 ? 3 : 0);
        } else {
            Select(RadioGroup4, 4);
            RadioGroup4->Show();
            RadioGroup5->Show();
        }
        Select(RadioGroup5, placeText - 1);
        // With no date/time to link to, this overrides the visibility chosen above.
        if (Settings.KeyDate + Settings.KeyTime == 0) {
            RadioGroup4->Hide();
            RadioGroup5->Show();
        }
    } else {
        Select(RadioGroup3, 1);
        RadioGroup4->Hide();
        RadioGroup5->Hide();
    }

    Settings.Text = readText(key, "Text");
    Edit1->Text = Settings.Text;
    Settings.FontName = readText(key, "FontName");
    // SelectMainFont reads the face from this box, so the text must be set first. A face missing
    // from the list is still used.
    ComboBox2->Text = Settings.FontName;
    SelectMainFont();
    Settings.FontSize = readInteger(key, "FontSize");
    // Settings.FontSize keeps the stored number; the preview and the next save use the held value
    // in the box.
    CSpinEdit1->Value = CSpinEdit1->clamp(Settings.FontSize);
    Settings.FontStyle = readInteger(key, "FontStyle");
    // Holds the style to the two items: 5 selects Bold, -3 selects Normal.
    Select(RadioGroup1, Settings.FontStyle > 1 ? 1 : Settings.FontStyle < 0 ? 0 : Settings.FontStyle);
    Settings.FontColor = TColor(readInteger(key, "FontColor"));
    ColorBox1->setSelected(Settings.FontColor);
    Settings.BorderColor = TColor(readInteger(key, "BorderColor"));
    ColorBox2->setSelected(Settings.BorderColor);
    // Carried from load to save unchanged; the painter does not use it.
    Settings.BorderWidth = readInteger(key, "BorderWidth");

    Settings.DrawBorder = flag(readInteger(key, "DrawBorder"));
    Select(RadioGroup9, 1 - Settings.DrawBorder);
    ColorBox2->Visible = Label5->Visible = Settings.DrawBorder != 0;

    // Most handlers did not paint while RedrawEnabled was 0, and colours and size were set after
    // the earlier draws.
    DrawPreview();
}

// Rewrites the Current subkey from Settings and the window, throwing ERegistryException at the
// first failure. Values written before that failure remain.
void TForm1::SaveParameters() {
    std::optional<Key> current;
    try {
        const Key user = Key::create(kUserKey);
        try {
            // Removing the subkey first keeps values from an earlier save from lingering.
            user.deleteSubKey(kCurrent);
        } catch (const zel::reg::Error&) {
            // The values are written into the subkey as it stands.
        }
        current = user.createSubKey(kCurrent);
    } catch (const zel::reg::Error& e) {
        throw ERegistryException(std::string("Failed to create key '") + kUserKey + "\\" + kCurrent +
                                 "': " + e.what());
    }
    const Key& key = *current;
    // These four are taken from the controls now, because no handler stores them in Settings.
    Settings.FontName = ComboBox2->Text;
    Settings.FontSize = CSpinEdit1->Value;
    Settings.FontStyle = RadioGroup1->ItemIndex;
    // The whole text is stored, though the preview shows only its first characters.
    Settings.Text = Edit1->Text;

    auto dword = [&key](const char* name, int32_t v) {
        try {
            key.writeDword(name, uint32_t(v));
        } catch (const zel::reg::Error&) {
            throw ERegistryException(std::string("Failed to set data for '") + name + "'");
        }
    };
    auto text = [&key](const char* name, const std::string& v) {
        try {
            key.writeString(name, v);
        } catch (const zel::reg::Error&) {
            throw ERegistryException(std::string("Failed to set data for '") + name + "'");
        }
    };
    // Button4Click throws on a missing number, so each DWORD it reads must be written here under
    // the same name.
    dword("KeyDate", Settings.KeyDate);
    dword("KeyTime", Settings.KeyTime);
    dword("KeyText", Settings.KeyText);
    dword("LinkTextDate", Settings.LinkTextDate);
    dword("TextPlace", Settings.TextPlace);
    dword("PlaceDate", Settings.PlaceDate);
    dword("PlaceText", Settings.PlaceText);
    text("FontName", Settings.FontName);
    dword("FontSize", Settings.FontSize);
    dword("FontStyle", Settings.FontStyle);
    dword("FontColor", int32_t(Settings.FontColor));
    dword("BorderColor", int32_t(Settings.BorderColor));
    dword("BorderWidth", Settings.BorderWidth);
    text("Text", Settings.Text);
    dword("DrawBorder", Settings.DrawBorder);
    // Written as 0 and not read back by Button4Click.
    dword("Reserved1", 0);
    dword("Reserved2", 0);
}

} // namespace avititler
