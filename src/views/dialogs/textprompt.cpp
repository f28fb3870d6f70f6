/*
 * Asks for one line of text in a frameless modal dialog with its own painted card. name() runs the
 * prompt and returns the text, or nothing when it was cancelled. The confirm button leads to
 * confirm(), which runs the optional check: a problem is shown under the field and the prompt
 * stays open, otherwise m_accepted is set and answer() yields the text. Children sit at fixed
 * positions, so size, geometry and painted lines must be changed together.
 */
#include "views/dialogs/textprompt.h"

#include "shared/namecomponent.h"
#include "shared/nativelocalization.h"
#include "views/look/palette.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>

namespace tarnwick::views {

namespace {

QString text(const QString& english)
{
    return shared::NativeLocalization::text(english);
}

// Translucent, so the same line colour tints both the card and the well beneath it.
QColor separatorColor(bool dark)
{
    return dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 28);
}

// The field's rounded well.
class Well : public QWidget {
public:
    Well(bool dark, QWidget* parent)
        : QWidget(parent)
        , m_dark(dark)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(path, m_dark ? QColor::fromRgbF(0.153f, 0.153f, 0.153f) : QColor(Qt::white));
        painter.setPen(QPen(separatorColor(m_dark), 1));
        painter.drawPath(path);
    }

private:
    bool m_dark;
};

} // namespace

TextPrompt::TextPrompt(const QString& title, const QString& value, const QString& action, QWidget* parent, Check check)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_check(std::move(check))
    , m_dark(Palette::isDark(parent))
{
    setWindowTitle(text(title));
    setAccessibleName(text(title));
    // Keeps the corners outside the rounded card see-through; paintEvent() fills the card itself.
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(width, height);
    setLayoutDirection(shared::NativeLocalization::isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);

    QPalette look = palette();
    look.setColor(QPalette::Window, m_dark ? QColor::fromRgbF(0.125f, 0.125f, 0.125f) : QColor::fromRgbF(0.953f, 0.953f, 0.953f));
    look.setColor(QPalette::WindowText, Palette::primary(m_dark));
    look.setColor(QPalette::Text, Palette::primary(m_dark));
    look.setColor(QPalette::Base, m_dark ? QColor::fromRgbF(0.153f, 0.153f, 0.153f) : QColor(Qt::white));
    look.setColor(QPalette::Button, m_dark ? QColor::fromRgbF(0.25f, 0.25f, 0.25f) : QColor(Qt::white));
    look.setColor(QPalette::ButtonText, Palette::primary(m_dark));
    // setColor() without a group writes all groups, so the disabled colour has to be set after the
    // general ButtonText.
    look.setColor(QPalette::Disabled, QPalette::ButtonText, Palette::tertiary(m_dark));
    setPalette(look);

    // Positions are those of a 488 × 220 card, measured from its top edge.
    auto* heading = new QLabel(text(title), this);
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    // Fonts are sized in pixels because the frames around them are fixed in pixels.
    QFont headingFont = font();
    headingFont.setPixelSize(22);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setGeometry(24, 20, 440, 44);

    m_well = new Well(m_dark, this);
    m_well->setGeometry(24, 76, 440, 52);
    m_field = new QLineEdit(value, m_well);
    // Relative to the well and centred in it: 12 + 416 + 12 = 440 and 11 + 30 + 11 = 52. Equal
    // side margins also spare the field from mirroring.
    m_field->setGeometry(12, 11, 416, 30);
    QFont fieldFont = font();
    fieldFont.setPixelSize(14);
    m_field->setFont(fieldFont);
    m_field->setAccessibleName(text(title));

    m_problem = new QLabel(this);
    m_problem->setTextFormat(Qt::PlainText);
    // Fits between the well, which ends at 76 + 52 = 128, and the footer line at 157: the label
    // covers 131 to 153.
    m_problem->setGeometry(24, 131, 440, 22);
    QFont problemFont = font();
    problemFont.setPixelSize(12);
    m_problem->setFont(problemFont);
    QPalette problemLook = m_problem->palette();
    problemLook.setColor(QPalette::WindowText, m_dark ? QColor(255, 105, 97) : QColor(200, 30, 30));
    m_problem->setPalette(problemLook);
    m_problem->hide();

    m_confirm = new QPushButton(text(action), this);
    m_confirm->setGeometry(260, 172, 96, 32);
    m_confirm->setDefault(true);
    m_confirm->setAutoDefault(true);
    // The initial value emits no textChanged to the connection made below, so the first state is
    // set here.
    m_confirm->setEnabled(!value.isEmpty());
    m_cancel = new QPushButton(text(QStringLiteral("Cancel")), this);
    m_cancel->setGeometry(368, 172, 96, 32);
    // Focus on Cancel does not make it the default button; that role stays with the confirm
    // button.
    m_cancel->setAutoDefault(false);
    if (layoutDirection() == Qt::RightToLeft) {
        // Mirror the fixed frames.
        for (QWidget* child : { static_cast<QWidget*>(heading), m_well, static_cast<QWidget*>(m_problem),
                 static_cast<QWidget*>(m_confirm), static_cast<QWidget*>(m_cancel) }) {
            QRect frame = child->geometry();
            // QRect::right() is left + width - 1, hence the extra 1. The confirm button at 260 has
            // right 355 and moves to 488 - 355 - 1 = 132; Cancel moves from 368 to 24.
            frame.moveLeft(width - frame.right() - 1);
            child->setGeometry(frame);
        }
    }

    connect(m_field, &QLineEdit::textChanged, this, [this](const QString& current) {
        m_confirm->setEnabled(!current.isEmpty());
        // The message was about the text before this edit, so it goes until the next confirm().
        m_problem->hide();
    });
    connect(m_confirm, &QPushButton::clicked, this, &TextPrompt::confirm);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(m_field, m_confirm);
    setTabOrder(m_confirm, m_cancel);

    if (parent) {
        const QRect frame = parent->window()->frameGeometry();
        // Centres on the parent's top-level window: a frame centre of (500, 400) puts the 488 ×
        // 220 prompt at (256, 290).
        move(frame.center().x() - width / 2, frame.center().y() - height / 2);
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(width / 2, height / 2));
    }
}

void TextPrompt::confirm()
{
    const QString current = m_field->text();
    if (current.isEmpty())
        return;
    if (m_check) {
        // An empty result means the text passed. The emptiness test above keeps empty input from
        // reaching the check.
        if (const std::optional<QString> problem = m_check(current)) {
            m_problem->setText(text(*problem));
            m_problem->show();
            m_field->setFocus();
            return;
        }
    }
    // answer() relies on this flag, so cancelling, which skips this line, yields no value even
    // though the field still holds text.
    m_accepted = true;
    accept();
}

std::optional<QString> TextPrompt::answer() const
{
    if (!m_accepted)
        return std::nullopt;
    return m_field->text();
}

void TextPrompt::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(card, palette().color(QPalette::Window));
    painter.setPen(QPen(separatorColor(m_dark), 1));
    painter.drawPath(card);
    // The line lies at 220 - 63 = 157 and leaves a 62-high footer for the buttons at 172.
    painter.fillRect(QRect(0, height - 62 - 1, width, 1), separatorColor(m_dark));
}

void TextPrompt::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Selecting the suggested value lets typing replace it at once.
    m_field->setFocus(Qt::OtherFocusReason);
    m_field->selectAll();
}

std::optional<QString> TextPrompt::name(const QString& title, const QString& value, const QString& action, Check check)
{
    // Read before the prompt opens, since the prompt then becomes the active window. It serves as
    // parent and gets the activation back after exec() returns.
    QWidget* window = QApplication::activeWindow();
    TextPrompt prompt(title, value, action, window, std::move(check));
    prompt.exec();
    if (window)
        window->activateWindow();
    return prompt.answer();
}

std::optional<QString> TextPrompt::nameComponent(const QString& title, const QString& value, const QString& action)
{
    // The shared check makes confirm() refuse a name it reports a problem for, so a returned value
    // has passed it.
    return name(title, value, action, &shared::nameComponentProblem);
}

} // namespace tarnwick::views
