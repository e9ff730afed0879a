#include "platform/ui/qt/qt_backend.h"

#include "platform/os/message_box.h"
#include "platform/ui/canvas.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include <stdexcept>

namespace zel::ui::qt {

using namespace zel::ui::vcl;

namespace {

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QColor qcolor(TColor c) {
    const TColor v = zel::ui::resolveColor(c);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QImage qimage(const zel::ui::Bitmap& b) {
    return QImage(reinterpret_cast<const uchar*>(b.data()), b.width(), b.height(), b.width() * 4, QImage::Format_RGB32);
}

QFont qfont(const TFont& f) {
    QFont q(qs(f.Name));
    q.setPixelSize(f.Size > 0 ? (f.Size * 96 + 36) / 72 : 11);
    q.setBold(f.Style & zel::ui::fsBold);
    q.setItalic(f.Style & zel::ui::fsItalic);
    q.setUnderline(f.Style & zel::ui::fsUnderline);
    return q;
}

// A top-level window: draws the form's surface under its controls; closing asks the form.
class FormWidget : public QWidget {
public:
    FormWidget(TForm* form, TApplication& app) : form_(form), app_(app) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), qcolor(form_->Color));
        if (!form_->Surface.empty())
            p.drawImage(0, 0, qimage(form_->Surface));
    }
    void closeEvent(QCloseEvent* e) override {
        e->ignore();
        TForm* f = form_;
        app_.post([f] { f->Close(); });
    }

private:
    TForm* form_;
    TApplication& app_;
};

void setPalette(QWidget* w, const TControl* c, bool background) {
    QPalette pal = w->palette();
    if (background) {
        pal.setColor(QPalette::Window, qcolor(c->Color));
        pal.setColor(QPalette::Base, qcolor(c->Color));
        w->setAutoFillBackground(true);
    }
    pal.setColor(QPalette::WindowText, qcolor(c->Font.Color));
    pal.setColor(QPalette::Text, qcolor(c->Font.Color));
    pal.setColor(QPalette::ButtonText, qcolor(c->Font.Color));
    w->setPalette(pal);
    w->setFont(qfont(c->Font));
}

} // namespace

QtBackend::QtBackend(TApplication& app) : app_(app) {
    zel::ui::ensureQtGui();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::logic_error("the Qt application has no widget support");
    zel::os::setMessageBoxHook([](const std::string& text, const std::string& caption, uint32_t flags) {
        QMessageBox box;
        box.setWindowTitle(qs(caption));
        box.setText(qs(text));
        const uint32_t buttons = flags & 0xF;
        using B = QMessageBox::StandardButton;
        QMessageBox::StandardButtons set = buttons == zel::os::MB_OKCANCEL     ? (B::Ok | B::Cancel)
                                           : buttons == zel::os::MB_YESNO      ? (B::Yes | B::No)
                                           : buttons == zel::os::MB_YESNOCANCEL ? (B::Yes | B::No | B::Cancel)
                                           : buttons == zel::os::MB_RETRYCANCEL ? (B::Retry | B::Cancel)
                                                                                : QMessageBox::StandardButtons(B::Ok);
        box.setStandardButtons(set);
        const uint32_t icon = flags & 0xF0;
        box.setIcon(icon == zel::os::MB_ICONERROR      ? QMessageBox::Critical
                    : icon == zel::os::MB_ICONWARNING  ? QMessageBox::Warning
                    : icon == zel::os::MB_ICONQUESTION ? QMessageBox::Question
                                                       : QMessageBox::Information);
        switch (box.exec()) {
        case B::Ok: return zel::os::IDOK;
        case B::Cancel: return zel::os::IDCANCEL;
        case B::Yes: return zel::os::IDYES;
        case B::No: return zel::os::IDNO;
        case B::Retry: return zel::os::IDRETRY;
        default: return zel::os::IDCANCEL;
        }
    });
    app_.setBackend(this);
}

QtBackend::~QtBackend() {
    app_.setBackend(nullptr);
    zel::os::setMessageBoxHook({});
    // Child widgets go with their window; only the windows are deleted here.
    for (QWidget* window : windows_)
        delete window;
}

bool QtBackend::processEvents(int maxWaitMs) {
    if (maxWaitMs <= 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return true;
    }
    QEventLoop loop;
    QTimer::singleShot(maxWaitMs, &loop, &QEventLoop::quit);
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return true;
}

QWidget* QtBackend::widgetFor(TControl* c, QWidget* parent) {
    if (auto it = widgets_.find(c); it != widgets_.end())
        return it->second;
    QWidget* w = nullptr;
    TApplication& app = app_;
    const std::string kind = c->className();
    if (kind == "TForm") {
        w = new FormWidget(static_cast<TForm*>(c), app);
        windows_.push_back(w);
    } else if (kind == "TButton" || kind == "TBitBtn") {
        auto* b = new QPushButton(parent);
        QObject::connect(b, &QPushButton::clicked, [&app, c] { app.post([c] { c->Click(); }); });
        w = b;
    } else if (kind == "TCheckBox") {
        auto* b = new QCheckBox(parent);
        QObject::connect(b, &QCheckBox::clicked, [&app, c] { app.post([c] { c->Click(); }); });
        w = b;
    } else if (kind == "TRadioButton") {
        auto* b = new QRadioButton(parent);
        b->setAutoExclusive(false);
        QObject::connect(b, &QRadioButton::clicked, [&app, c] { app.post([c] { c->Click(); }); });
        w = b;
    } else if (kind == "TEdit") {
        auto* e = new QLineEdit(parent);
        auto* edit = static_cast<TEdit*>(c);
        QObject::connect(e, &QLineEdit::editingFinished, [&app, edit, e] {
            const std::string text = e->text().toStdString();
            app.post([edit, text] { edit->type(text); });
        });
        w = e;
    } else if (kind == "TCSpinEdit") {
        auto* s = new QSpinBox(parent);
        auto* spin = static_cast<TCSpinEdit*>(c);
        QObject::connect(s, &QSpinBox::valueChanged, [&app, spin](int v) { app.post([spin, v] { spin->enter(v); }); });
        w = s;
    } else if (kind == "TComboBox") {
        auto* b = new QComboBox(parent);
        auto* combo = static_cast<TComboBox*>(c);
        QObject::connect(b, &QComboBox::activated, [&app, combo](int i) { app.post([combo, i] { combo->choose(i); }); });
        b->setEditable(combo->Style == TComboBoxStyle::csDropDown);
        if (b->lineEdit())
            QObject::connect(b->lineEdit(), &QLineEdit::editingFinished, [&app, combo, b] {
                const std::string text = b->currentText().toStdString();
                app.post([combo, text] {
                    if (combo->Text != text)
                        combo->type(text);
                });
            });
        w = b;
    } else if (kind == "TListBox") {
        auto* l = new QListWidget(parent);
        auto* list = static_cast<TListBox*>(c);
        QObject::connect(l, &QListWidget::currentRowChanged, [&app, list](int i) { app.post([list, i] { list->choose(i); }); });
        w = l;
    } else if (kind == "TMemo") {
        auto* m = new QPlainTextEdit(parent);
        m->setReadOnly(true);
        w = m;
    } else if (kind == "TTrackBar") {
        auto* s = new QSlider(Qt::Horizontal, parent);
        auto* bar = static_cast<TTrackBar*>(c);
        QObject::connect(s, &QSlider::valueChanged, [&app, bar](int v) { app.post([bar, v] { bar->slide(v); }); });
        w = s;
    } else if (kind == "TProgressBar") {
        w = new QProgressBar(parent);
    } else if (kind == "TGroupBox" || kind == "TRadioGroup") {
        w = new QGroupBox(parent);
    } else if (kind == "TBevel") {
        auto* f = new QFrame(parent);
        f->setFrameStyle(QFrame::Box | QFrame::Sunken);
        w = f;
    } else {
        // Panels, labels, static texts, images, status bars: a label with a frame as needed.
        auto* l = new QLabel(parent);
        if (kind == "TPanel") {
            l->setFrameStyle(QFrame::Panel | QFrame::Raised);
            l->setAlignment(Qt::AlignCenter);
        } else if (kind == "TStatusBar") {
            l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        }
        w = l;
    }
    widgets_[c] = w;
    return w;
}

void QtBackend::syncControl(TControl* c, QWidget* parent) {
    QWidget* w = widgetFor(c, parent);
    const QSignalBlocker block(w);
    w->setGeometry(c->Left, c->Top, c->Width, c->Height);
    w->setEnabled(c->Enabled);
    w->setToolTip(qs(c->Hint));
    const std::string kind = c->className();
    const QString caption = qs(c->Caption);
    if (auto* b = dynamic_cast<TButton*>(c)) {
        static_cast<QPushButton*>(w)->setText(caption);
        setPalette(w, b, false);
    } else if (auto* cb = dynamic_cast<TCheckBox*>(c)) {
        static_cast<QCheckBox*>(w)->setText(caption);
        static_cast<QCheckBox*>(w)->setChecked(cb->Checked);
        setPalette(w, c, true);
    } else if (auto* rb = dynamic_cast<TRadioButton*>(c)) {
        static_cast<QRadioButton*>(w)->setText(caption);
        static_cast<QRadioButton*>(w)->setChecked(rb->Checked);
        setPalette(w, c, true);
    } else if (auto* e = dynamic_cast<TEdit*>(c)) {
        auto* q = static_cast<QLineEdit*>(w);
        if (!q->hasFocus())
            q->setText(qs(e->Text));
        q->setReadOnly(e->ReadOnly);
        setPalette(w, c, true);
    } else if (auto* s = dynamic_cast<TCSpinEdit*>(c)) {
        auto* q = static_cast<QSpinBox*>(w);
        const bool limited = s->MinValue != 0 || s->MaxValue != 0;
        q->setRange(limited ? s->MinValue : -1000000000, limited ? s->MaxValue : 1000000000);
        q->setValue(s->Value);
        setPalette(w, c, true);
    } else if (auto* cbx = dynamic_cast<TComboBox*>(c)) {
        auto* q = static_cast<QComboBox*>(w);
        QStringList items;
        for (auto& item : cbx->Items)
            items << qs(item);
        bool same = q->count() == items.size();
        for (int i = 0; same && i < q->count(); ++i)
            same = q->itemText(i) == items[i];
        if (!same) {
            q->clear();
            q->addItems(items);
        }
        q->setCurrentIndex(cbx->ItemIndex);
        if (q->isEditable() && !(q->lineEdit() && q->lineEdit()->hasFocus()))
            q->setEditText(qs(cbx->Text));
    } else if (auto* lb = dynamic_cast<TListBox*>(c)) {
        auto* q = static_cast<QListWidget*>(w);
        q->clear();
        for (auto& item : lb->Items)
            q->addItem(qs(item));
        q->setCurrentRow(lb->ItemIndex);
    } else if (auto* m = dynamic_cast<TMemo*>(c)) {
        QStringList lines;
        for (auto& l : m->Lines)
            lines << qs(l);
        static_cast<QPlainTextEdit*>(w)->setPlainText(lines.join('\n'));
    } else if (auto* tb = dynamic_cast<TTrackBar*>(c)) {
        auto* q = static_cast<QSlider*>(w);
        q->setRange(tb->Min, tb->Max);
        q->setValue(tb->Position);
    } else if (auto* pb = dynamic_cast<TProgressBar*>(c)) {
        auto* q = static_cast<QProgressBar*>(w);
        q->setRange(pb->Min, pb->Max);
        q->setValue(pb->Position);
    } else if (auto* img = dynamic_cast<TImage*>(c)) {
        auto* q = static_cast<QLabel*>(w);
        QPixmap pix = QPixmap::fromImage(qimage(img->Picture));
        if (img->Stretch && !pix.isNull())
            pix = pix.scaled(c->Width, c->Height);
        q->setPixmap(pix);
    } else if (auto* sb = dynamic_cast<TStatusBar*>(c)) {
        QString text;
        if (sb->SimplePanel)
            text = qs(sb->SimpleText);
        else
            for (auto& p : sb->Panels)
                text += qs(p.Text) + "   ";
        static_cast<QLabel*>(w)->setText(text);
        setPalette(w, c, true);
    } else if (kind == "TGroupBox" || kind == "TRadioGroup") {
        static_cast<QGroupBox*>(w)->setTitle(caption);
        setPalette(w, c, true);
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(caption);
        const bool transparent = dynamic_cast<TLabel*>(c) && static_cast<TLabel*>(c)->Transparent;
        setPalette(w, c, !transparent);
    }
    if (auto* win = dynamic_cast<TWinControl*>(c))
        for (auto& child : win->children())
            syncControl(child.get(), w);
    // Radio group items are drawn as radio buttons laid out in columns.
    if (auto* rg = dynamic_cast<TRadioGroup*>(c)) {
        auto buttons = w->findChildren<QRadioButton*>(QString(), Qt::FindDirectChildrenOnly);
        while (buttons.size() < qsizetype(rg->Items.size())) {
            auto* b = new QRadioButton(w);
            const int index = int(buttons.size());
            QObject::connect(b, &QRadioButton::clicked, [this, rg, index] { app_.post([rg, index] { rg->choose(index); }); });
            buttons.push_back(b);
        }
        const int columns = std::max(rg->Columns, 1);
        const int rows = (int(rg->Items.size()) + columns - 1) / std::max(columns, 1);
        for (int i = 0; i < int(buttons.size()); ++i) {
            auto* b = buttons[i];
            const QSignalBlocker bb(b);
            if (i >= int(rg->Items.size())) {
                b->hide();
                continue;
            }
            const int col = i / std::max(rows, 1), row = i % std::max(rows, 1);
            const int cw = (c->Width - 16) / columns, rh = std::max((c->Height - 20) / std::max(rows, 1), 16);
            b->setGeometry(8 + col * cw, 16 + row * rh, cw, rh);
            b->setText(qs(rg->Items[size_t(i)]));
            b->setChecked(i == rg->ItemIndex);
            b->setEnabled(c->Enabled);
            b->show();
        }
    }
    w->setVisible(c->Visible);
}

void QtBackend::sync(TApplication& app) {
    for (auto& form : app.forms()) {
        QWidget* w = widgetFor(form.get(), nullptr);
        w->setWindowTitle(qs(form->Caption));
        w->resize(form->Width, form->Height);
        for (auto& child : form->children())
            syncControl(child.get(), w);
        if (form->Visible && !w->isVisible())
            w->show();
        else if (!form->Visible && w->isVisible())
            w->hide();
        w->update();
    }
}

void QtBackend::screenshot(TForm& form, const std::filesystem::path& png) {
    form.Repaint();
    sync(app_);
    QWidget* w = widgetFor(&form, nullptr);
    w->resize(form.Width, form.Height);
    QCoreApplication::processEvents();
    if (!w->grab().save(QString::fromStdString(png.string()), "PNG"))
        throw std::runtime_error("cannot write " + png.string());
}

} // namespace zel::ui::qt
