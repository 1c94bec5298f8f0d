/*
 * Shows a modal single-line entry dialog at a given screen point and keeps its outcome in a
 * PromptInputModel that needs no screen. ShowPrompt loads the model and widgets, widens the dialog
 * to fit its caption, stacks label, edit and button with LayOutPromptInput, then runs the dialog
 * modally. On the program's own show, FormShow moves the dialog to the point and fits its height.
 * OK and Enter reach the model through ButtonAcceptClick, and Esc through Edit1KeyPress; any other
 * end counts as a cancel, so Finish copies the text back only after Accept.
 */
#include "common/gui/moxborpromptinputdlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "common/gui/nestedloop.h"
#include "common/gui/titlewidth.h"

namespace {

// Design geometry in pixels; the three gaps set the vertical spacing that LayOutPromptInput
// applies.
constexpr int LabelLeft = 6;
constexpr int LabelTop = 14;
constexpr int LabelWidth = 210;
constexpr int EditLeft = 4;
constexpr int EditWidth = 205;
constexpr int EditHeight = 21;
constexpr int ButtonLeft = 94;
constexpr int ButtonWidth = 40;
constexpr int ButtonHeight = 20;
constexpr int GapBelowLabel = 20;
constexpr int GapEditToButton = 40;
constexpr int GapBelowButton = 20;

}  // namespace

void PromptInputModel::Begin(int32_t x, int32_t y, const std::string& text)
{
    // Starting cancelled means every close that does not pass through Accept, the window's close
    // button included, yields false.
    Cancelled = 1;
    PosX = x;
    PosY = y;
    // Holds the caller's text until Accept replaces it with the edit's text.
    EnteredText = text;
}

void PromptInputModel::Accept(const std::string& editText)
{
    Cancelled = 0;
    EnteredText = editText;
}

void PromptInputModel::Cancel() { Cancelled = 1; }

bool PromptInputModel::Finish(std::string& text) const
{
    if (Cancelled != 0)
        return false;
    text = EnteredText;
    return true;
}

PromptInputLayout LayOutPromptInput(int labelTop, int labelHeight, int buttonHeight)
{
    // Example: labelTop 14, labelHeight 18 and buttonHeight 20 put the edit at 52 and the button
    // at 92, with a client height of 132.
    const int editTop = labelTop + labelHeight + GapBelowLabel;
    const int buttonTop = editTop + GapEditToButton;
    return {editTop, buttonTop, buttonTop + buttonHeight + GapBelowButton};
}

TMoxBorPromptInputDlg::TMoxBorPromptInputDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName("MoxBorPromptInputDlg");
    // This is the design size; FormShow replaces it once ShowPrompt has laid the dialog out for
    // its texts.
    setFixedSize(ClientWidth, DesignClientHeight);

    LabelPrompt = new QLabel(this);
    LabelPrompt->setObjectName("LabelPrompt");
    LabelPrompt->setWordWrap(true);
    LabelPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Placeholder geometry; ShowPrompt sets the real label height and the edit and button
    // positions once the prompt text is known.
    LabelPrompt->setGeometry(LabelLeft, LabelTop, LabelWidth, LabelPrompt->sizeHint().height());

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(EditLeft, 52, EditWidth, EditHeight);
    // The filter lets the dialog catch Enter and Escape in the edit before QLineEdit and QDialog
    // handle them.
    Edit1->installEventFilter(this);

    ButtonAccept = new QPushButton("OK", this);
    ButtonAccept->setObjectName("ButtonAccept");
    ButtonAccept->setGeometry(ButtonLeft, 91, ButtonWidth, ButtonHeight);
    connect(ButtonAccept, &QPushButton::clicked, this, &TMoxBorPromptInputDlg::ButtonAcceptClick);
}

TMoxBorPromptInputDlg::~TMoxBorPromptInputDlg() = default;

bool TMoxBorPromptInputDlg::ShowPrompt(int32_t x, int32_t y, std::string& text, const std::string& prompt,
                                       const std::string& caption)
{
    model_.Begin(x, y, text);
    // The title must be set before DialogWidth is read, since that width depends on it.
    setWindowTitle(QString::fromStdString(caption));
    LabelPrompt->setText(QString::fromStdString(prompt));
    Edit1->setText(QString::fromStdString(text));

    // The caption names what is asked for and only the title bar shows it: the dialog widens until
    // it reads whole; the label and the edit widen with it and the button stays in the middle.
    const int widening = DialogWidth() - ClientWidth;
    // Example: a caption needing 300 px widens the dialog by 70, so the label becomes 280 wide,
    // the edit 275, and the button moves right by 35.
    const int labelWidth = LabelWidth + widening;
    // The label grows with word wrap and pushes the edit and the button down.
    int labelHeight = LabelPrompt->heightForWidth(labelWidth);
    // heightForWidth returns a negative value when the label reports no height-for-width, so the
    // size hint stands in.
    if (labelHeight < 0)
        labelHeight = LabelPrompt->sizeHint().height();
    LabelPrompt->setGeometry(LabelLeft, LabelTop, labelWidth, labelHeight);
    const PromptInputLayout layout = LayOutPromptInput(LabelTop, labelHeight, ButtonHeight);
    Edit1->setGeometry(EditLeft, layout.EditTop, EditWidth + widening, EditHeight);
    ButtonAccept->move(ButtonLeft + widening / 2, layout.ButtonTop);

    if (ExecModal(*this) != QDialog::Accepted)
        model_.Cancel();   // also a run that a shut-down ended
    return model_.Finish(text);
}

int TMoxBorPromptInputDlg::DialogWidth() const { return std::max(ClientWidth, TitleReadableWidth(windowTitle())); }

void TMoxBorPromptInputDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restore, so only the
    // program's own show moves and resizes the dialog.
    if (!event->spontaneous())
        FormShow();
}

void TMoxBorPromptInputDlg::FormShow()
{
    move(model_.PosX, model_.PosY);
    // The height ends GapBelowButton under the button, the same as LayOutPromptInput's
    // ClientHeight; the width is recomputed from the caption.
    setFixedSize(DialogWidth(), ButtonAccept->y() + ButtonAccept->height() + GapBelowButton);
    Edit1->setFocus();
}

bool TMoxBorPromptInputDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Returning true keeps the key from QLineEdit and from QDialog's own default-button and
        // Escape handling.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Edit1KeyPress(KeyEnter);
            return true;
        }
        if (key == Qt::Key_Escape) {
            Edit1KeyPress(KeyEscape);
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TMoxBorPromptInputDlg::Edit1KeyPress(int key)
{
    // Keys other than these two are ignored.
    if (key == KeyEnter) {
        ButtonAcceptClick();
    } else if (key == KeyEscape) {
        model_.Cancel();
        reject();
    }
}

void TMoxBorPromptInputDlg::ButtonAcceptClick()
{
    // The text is stored before accept() ends the modal run; ShowPrompt then reads it through
    // Finish.
    model_.Accept(Edit1->text().toStdString());
    accept();
}
