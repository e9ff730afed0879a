/*
 * Prepares each test with a virtual counter and a hook that records message boxes, and builds the
 * window only when a test calls build. Settings the window should load must be stored before that
 * call. The hook and the exit handler write into the fixture's own vectors, which the tests then
 * read.
 */
#include "avititler/tests/avititler_fixture.h"

#include "platform/os/message_box.h"
#include "platform/os/perf_counter.h"

#include <cstdlib>

namespace avititler::testing {

void AviTitlerTest::SetUp() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    zel::os::setVirtualCounter(true);
    // Answering with the default button lets the code that raised the box go on without a user.
    zel::os::setMessageBoxHook([this](const std::string& text, const std::string& caption, uint32_t flags) {
        boxes.push_back({text, caption, flags});
        return zel::os::defaultButtonResult(flags);
    });
    app = std::make_unique<TApplication>();
}

void AviTitlerTest::TearDown() {
    // The application goes first, so that a box raised while it is destroyed still reaches the
    // recorder.
    app.reset();
    zel::os::setMessageBoxHook({});
    zel::os::setVirtualCounter(false);
}

TForm1& AviTitlerTest::build() {
    app->CreateForm(form);
    // Set after CreateForm, so an exit asked for during construction would not be recorded here.
    form->ExitProcess = [this](int code) { exits.push_back(code); };
    form->Show();
    return *form;
}

void AviTitlerTest::storeCurrent(const std::vector<zel::reg::Value>& changes) {
    using zel::reg::Value;
    std::vector<Value> values = {Value::dword("KeyDate", 1),     Value::dword("KeyTime", 1),
                                 Value::dword("KeyText", 1),     Value::dword("LinkTextDate", 1),
                                 Value::dword("TextPlace", 8),   Value::dword("PlaceDate", 6),
                                 Value::dword("PlaceText", 1),   Value::string("FontName", "System"),
                                 Value::dword("FontSize", 10),   Value::dword("FontStyle", 1),
                                 Value::dword("FontColor", 0),   Value::dword("BorderColor", 0xC0DCC0),
                                 Value::dword("BorderWidth", 1), Value::string("Text", "Камера 28"),
                                 Value::dword("DrawBorder", 1),  Value::dword("Reserved1", 0),
                                 Value::dword("Reserved2", 0)};
    // A change replaces the value of the same name; one whose name is not listed above is dropped
    // silently.
    for (const Value& change : changes)
        for (Value& v : values)
            if (v.name == change.name)
                v = change;
    const zel::reg::Key key = zel::reg::Key::create(std::string(kUserKey) + "\\" + kCurrent);
    key.setValues(values);
}

zel::reg::Key AviTitlerTest::current() {
    auto key = zel::reg::Key::open(std::string(kUserKey) + "\\" + kCurrent);
    if (!key)
        throw std::runtime_error("no Current key");
    return *key;
}

} // namespace avititler::testing
